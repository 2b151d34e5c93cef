#pragma once
// Badges and officials: the badge state behind the badges lock and the
// operations the intake, the own card and the erase call on the module.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/official.h"

namespace sorvane {

// Its default value is a new, not-yet-loaded badge state.
struct BadgeState {
  // The own installed credential as verified when the state was loaded.
  std::optional<Badge> own;
  // The installed revocation lists (pref "crls").
  InstalledLists crls;
  // Peer id text to the badge it proved (table "officials").
  std::map<std::string, Badge> official_peers;
  // Peer id text to the challenge sent to it.
  std::map<std::string, PendingProof> pending_proofs;
  // Peer id text to what decided the last sending of revocation lists to it.
  std::map<std::string, std::string> crl_sent;
  // The issuer roots credentials are checked against; none: the pinned root
  // of this build. The one thing an erase carries over.
  std::shared_ptr<const TrustAnchors> roots;
  // Set by the first use in a run, which loads the fields above.
  bool loaded = false;
};

class BadgesFeature : public FeatureModule {
 public:
  // Loads the state (the badges lock held, the store lock taken inside);
  // called by badges_state on first use. Default: nothing to load.
  virtual void load(Messenger& m, BadgeState& state);
  // verify_credential: the badge a peer's card bundle proves for its account
  // key (32 bytes), or the badge component's refusal text; the badges lock
  // held. Default: no verdict (no badge and no refusal text), so the card's
  // bundle is neither challenged nor reported.
  virtual CredentialCheck verify_credential(const BadgeState& state, std::string_view bundle, ByteView account,
                                            const RevokedSet& revoked, std::int64_t now_seconds);
  // store_official: records the peer's proven badge bundle in the table
  // "officials", or deletes its row when there is none. Takes the store lock;
  // errors are ignored (before the module has created the table, nothing is
  // stored).
  virtual void store_official(Messenger& m, std::string peer, std::optional<std::string> bundle);
  // {"mine":null,"officials":{},"lists":0} until built.
  OrderedJson snapshot(Messenger& m) override;
};

// The texts of the installed revocation lists, in the state's order (the
// order crl_digest and revoked_set also walk them in).
std::vector<std::string> crl_texts(const InstalledLists& lists);

}  // namespace sorvane
