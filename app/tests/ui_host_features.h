#pragma once
// The feature modules' part of a test host seed (ui_host_seed.h for the
// rest): board posts and their answers, the own badge and the officials
// (issued by a test root the host's badge module trusts), find-my-friend
// entries, crossed paths and packets carried for others. Applied after
// apply_seed, through each module's own operations.
//
//   posts      [{from, at, life, answers: [{from, ch, at}], <post keys>}]
//              a post signed by `from` ("me" or a peer key); `at` minutes
//              before now (default 0), `life` minutes to live (default 60);
//              the other keys (k, n, e, ti, t, pr, wh, wr, o, c, im) go into
//              the signed post as given
//   badge      {name, role}: the own badge, installed as a pasted one is
//   officials  [{with, name, role}]: peers whose badge proved itself
//   finds      [{with, incoming, asked, allowed, declined, note, until,
//               accepted}]: find entries (until/accepted in minutes)
//   crossed    [{with, at: [minutes, ...]}]: sightings recorded at those
//              instants (more than 30 minutes apart: separate periods)
//   carrying   [{for, from}]: packets held for `for` on behalf of `from`
//   players    [key, ...]: peers whose cards carry the game tags (they can
//              be invited to chess and play it: the host's "chess" line)
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/official.h"
#include "ui_host_seed.h"

namespace sorvane {

// The badge issuer of the test host: a root made at start-up that the host's
// badge module trusts instead of the pinned ones, and one issuer under it.
class HostIssuer {
 public:
  HostIssuer();
  ~HostIssuer();
  const TrustAnchors& anchors() const;
  // A bundle for the account (32 bytes), current around `now_seconds`.
  std::string bundle(ByteView account, const std::string& name, const std::string& role, std::int64_t now_seconds,
                     const std::string& serial) const;
  // The issuer's revocation list: version `ver`, naming the serials in
  // `revoked` (comma-separated). Only after a first bundle.
  std::string revocation(const std::string& ver, const std::string& revoked) const;

 private:
  struct Kit;
  std::unique_ptr<Kit> kit_;
};

// Applies the members above. Runs the badge import on `runtime` and waits
// for it. An official's card is signed again carrying its badge, as an
// official's installation sends it. Throws SeedError on a seed it cannot read.
void apply_feature_seed(Messenger& m, HostTimebase& clock, const nlohmann::json& seed,
                        std::vector<SeededPeer>& peers, const HostIssuer& issuer,
                        boost::asio::any_io_executor runtime);

}  // namespace sorvane
