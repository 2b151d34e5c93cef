#pragma once
// Proximity extras (find my friend, crossed paths, carrying messages): their
// state behind the extras lock, its first-use tables, and prune_finds.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/app/store/store.h"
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
  // This installation allowed the peer's request (asked is set as well). The
  // peer's acceptances do not apply to such an entry: only the side that
  // asked takes a window from the other.
  bool allowed = false;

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
  // Find entries by peer id text.
  std::map<std::string, FindEntry> finds;
  // Message id followed by recipient id to the carriers that were handed it.
  std::map<std::string, std::set<std::string>> handed_to;
  // The destinations that rows of the table carry are held for.
  std::set<std::string> carry_destinations;
  // Wall ms of the last refresh of carry_destinations (0: refresh next tick),
  // of the last pass that handed own messages to carriers, and of the last
  // recording of encounters. A time after now (the clock was set back) counts
  // as long ago.
  std::int64_t last_carry_refresh = 0;
  std::int64_t last_carry_run = 0;
  std::int64_t last_encounters = 0;
  // The crossed-paths switch as the previous tick read it; none before the first.
  std::optional<bool> crossings_seen;
  // What prune_finds last told the radio about live signal updates (off at start).
  bool live_on = false;
  // The tables carry and encounters exist (made on first use in a run).
  bool tables_ready = false;
};

// The stored peers that are people met: rows whose id does not begin with
// "g:" and whose public key is 32 bytes (blocked ones too).
std::int64_t people_met(const PeerMap& stored);

class ExtrasFeature : public FeatureModule {
 public:
  // Whether a find entry is live at `now` (its `until` after it); while one
  // is, every reachable-peers report redraws the window. The extras lock is
  // held. Default: false.
  virtual bool find_live(const ExtrasState& state, std::int64_t now);
  // One received message of kind carry, find, findok, findno or findend
  // from a stored, unblocked sender (a group message only from a member).
  // Default: dropped.
  virtual Task<void> receive(Messenger& m, Peer sender, OrderedJson message);
  // The extras' share of the 2-second tick. Default: nothing.
  virtual Task<void> tick(Messenger& m);
  // The section with the stored peers the snapshot has read for all its
  // sections ("met" counts them). The store lock is not held. Default:
  // {"finds":{},"crossed":{},"met":people_met,"carrying":0}.
  virtual OrderedJson snapshot(Messenger& m, const PeerMap& stored);
  // The section alone, reading the stored peers for it.
  OrderedJson snapshot(Messenger& m) final;
};

}  // namespace sorvane
