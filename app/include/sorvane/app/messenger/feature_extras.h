#pragma once
// Proximity extras (find my friend, crossed paths, carrying messages): their
// state behind the extras lock, its first-use tables, and prune_finds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/core/bytes.h"

namespace sorvane {

// One find-my-friend entry; live while `until` lies after now.
struct FindEntry {
  std::string note;              // a refusal note received, at most 80 characters
  std::int64_t until = 0;        // wall ms at which sharing ends; 0: not shared
  std::int64_t accepted_at = 0;  // wall ms the peer's acceptance arrived; 0: none
  bool asked = false;            // this installation asked (or allowed) and takes answers
  bool incoming = false;         // the peer asked this installation
  bool declined = false;         // the peer refused

  bool operator==(const FindEntry&) const = default;
};

// A sealed payload for this installation that arrived inside a carried message.
struct DeferredPayload {
  std::uint64_t carrier = 0;  // 0 when unknown
  Bytes payload;
};

struct ExtrasState {
  // Waiting for the next tick, at most 20.
  std::vector<DeferredPayload> deferred;
  // The three maps an erase empties: find entries by peer id text, the carry
  // producer's destinations, and the last encounter per peer (wall ms).
  std::map<std::string, FindEntry> finds;
  std::map<std::string, std::int64_t> carry_destinations;
  std::map<std::string, std::int64_t> last_encounters;
  // When the carry producer last ran (wall ms).
  std::int64_t last_carry_refresh = 0;
  std::uint16_t crossings_seen = 0;
  // What prune_finds last told the radio about live signal updates; absent: off.
  std::optional<bool> live_rssi;
  // The tables carry and encounters exist (made on first use in a run).
  bool tables_ready = false;
};

// The stored peers that are people met: rows whose id does not begin with
// "g:" and whose public key is 32 bytes (blocked ones too). Takes the store lock.
std::int64_t people_met(Messenger& m);

class ExtrasFeature : public FeatureModule {
 public:
  // Whether a find entry is live at `now` (its `until` after it); while one
  // is, every reachable-peers report redraws the window. The extras lock is
  // held. Default: false.
  virtual bool find_live(const ExtrasState& state, std::int64_t now);
  // {"finds":{},"crossed":{},"met":people_met,"carrying":0} until built.
  OrderedJson snapshot(Messenger& m) override;
};

}  // namespace sorvane
