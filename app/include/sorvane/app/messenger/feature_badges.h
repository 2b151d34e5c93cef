#pragma once
// Badges and officials: the badge state behind the badges lock and the
// operations the intake, the own card, the tick and the erase call on the
// module. The module itself is app/badges/badges.h.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/clock.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/official.h"

namespace sorvane {

// An open challenge is forgotten by the tick once it is this old.
inline constexpr std::chrono::seconds kChallengeLifetime{60};
// Lists offered to a peer are offered again, even for the same pair of
// digests, once this long has passed: a lost "crl" would otherwise leave the
// peer trusting a revoked badge for the rest of the run.
inline constexpr std::chrono::minutes kOfferLifetime{10};

// When the own lists were last offered to a peer, and for which digests.
struct ListOffer {
  std::string marker;  // own digest followed directly by the peer's
  Instant at{};        // monotonic
};

// Its default value is a new, not-yet-loaded badge state.
struct BadgeState {
  // The own installed badge, verified against the own account key.
  std::optional<Badge> mine;
  // Peer id text to the badge it proved by answering a challenge (table "officials").
  std::map<std::string, Badge> officials;
  // Peer id text to the challenge last sent to it.
  std::map<std::string, PendingProof> pending;
  // Peer id text to the last offer of the own lists to it.
  std::map<std::string, ListOffer> offered;
  // The installed revocation lists (pref "crls"), one per label.
  InstalledLists crls;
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
  // A message of kind "prove", "proof", "grant" or "crl" from a stored,
  // unblocked peer, after the group checks. Default: dropped.
  virtual Task<void> receive(Messenger& m, Peer sender, OrderedJson message);
  // store_official: records the peer's proven badge bundle in the table
  // "officials", or deletes its row when there is none. Takes the store lock;
  // errors are ignored (before the module has created the table, nothing is
  // stored).
  virtual void store_official(Messenger& m, std::string peer, std::optional<std::string> bundle);
  // {"mine":null,"officials":{},"lists":0} until built.
  OrderedJson snapshot(Messenger& m) override;
};

// The tick's badge step: forgets the challenges sent kChallengeLifetime or
// more ago; one whose age cannot be told (the clock reads earlier) stays.
void prune_challenges(BadgeState& state, Instant now);
// Also the tick's: forgets the offers of the own lists made kOfferLifetime or
// more ago, which count as never made (the next card is offered them
// again), so the offers do not keep one entry for every peer ever heard.
void prune_offers(BadgeState& state, Instant now);
// The same under the badges lock.
void badges_tick(Messenger& m);

// The texts of the installed revocation lists, in the state's order (the
// order crl_digest and revoked_set also walk them in).
std::vector<std::string> crl_texts(const InstalledLists& lists);

}  // namespace sorvane
