#pragma once
// Badges and officials: the badge state behind the badges lock and the
// operations the intake, the own card and the erase call on the module.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sorvane/app/messenger/feature.h"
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
  // The badge exchange when a peer's card is heard (proofs and revocation
  // lists). Default: nothing.
  virtual Task<void> on_peer_card(Messenger& m, Identity peer);
  // {"mine":null,"officials":{},"lists":0} until built.
  OrderedJson snapshot(Messenger& m) override;
};

}  // namespace sorvane
