#pragma once
// The proximity extras between people who are near each other:
//   - find my friend: two accepted contacts let each other's devices follow
//     their signal strength for ten minutes (find, findok, findno, findend
//     and the window's actions find-ask, find-answer, find-stop);
//   - carrying: an own text, sticker or poll that has not reached its
//     recipient a minute after it was written is sealed for the recipient
//     and handed to up to two directly linked peers, who hold it (at most a
//     day) and give it to the radio once the recipient is in reach;
//   - crossed paths: the periods during which a peer was linked nearby,
//     recorded once a minute and counted for the window.
//
// Everything runs on the runtime (the intake, the tick, the window's ext
// task). Each step takes one lock at a time (extras, live or store; the
// extras lock's first use takes the store lock inside it to make the tables)
// and none is held across an await. Received data that fails a check is
// dropped silently; the window's actions answer null or one sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/app/extras/carry_body.h"
#include "sorvane/app/messenger/feature_extras.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/random.h"
#include "sorvane/core/task.h"

namespace sorvane {

// Find my friend: the sharing window and the longest refusal note.
inline constexpr std::int64_t kFindWindowMs = 600'000;
inline constexpr std::size_t kFindNoteChars = 80;
inline constexpr const char* kFindNotAccepted = "Only people you've accepted can be found";
inline constexpr const char* kFindNotice = "Wants to find you nearby";

// Carrying (the packet limit and lifetime are with the body's reader).
inline constexpr std::size_t kDeferredLimit = 20;
inline constexpr std::int64_t kCarryMinAgeMs = 60'000;        // offered once a minute old
inline constexpr std::int64_t kCarryRunGapMs = 29'999;        // passes more than this apart
inline constexpr std::int64_t kCarryRefreshGapMs = 60'000;    // refreshes more than this apart
inline constexpr std::size_t kCarriersPerPass = 2;
inline constexpr std::size_t kCarriersPerMessage = 6;
inline constexpr std::size_t kHandedToKeys = 2000;

// Crossed paths.
inline constexpr std::int64_t kEncounterGapMs = 60'000;           // recordings at least this apart
inline constexpr std::int64_t kEncounterJoinMs = 1'800'000;       // sightings this close make one period
inline constexpr std::int64_t kEncounterKeepMs = 7'776'000'000;   // periods kept 90 days after their end
inline constexpr std::int64_t kCrossedWindowMs = 604'800'000;     // the window counts a week

class Extras : public ExtrasFeature {
 public:
  // `random` orders the candidate carriers (the OS source by default).
  explicit Extras(RandomFill random = os_random_fill);

  // find-ask, find-answer, find-stop.
  Task<ExtAnswer> action(Messenger& m, std::string name, OrderedJson args) override;
  Task<void> receive(Messenger& m, Peer sender, OrderedJson message) override;
  // Find expiry, the carried payloads for this installation, the hand-over
  // of own messages to carriers, the refresh and delivery of held packets,
  // then crossed paths; all with one reading of the wall clock.
  Task<void> tick(Messenger& m) override;
  bool find_live(const ExtrasState& state, std::int64_t now) override;
  // {"finds": peer id to its find's status, "crossed": peer id to periods
  // started this week, "met": people_met, "carrying": packets held}.
  using ExtrasFeature::snapshot;
  OrderedJson snapshot(Messenger& m, const PeerMap& stored) override;

 private:
  RandomFill random_;
};

// The steps, for the tick and for tests. Each reads nothing of the clock
// but `now`.
//
// Hands own undelivered texts, stickers and polls between one minute and a
// day old to directly linked peers (at most two new ones per message and
// pass, six over its life); runs when the last pass lies more than 29,999 ms
// back (or after now).
Task<void> produce_carry(Messenger& m, std::int64_t now, const RandomFill& random);
// Held packets: the expired ones dropped and the destinations refreshed (at
// most once a minute unless a delivery asks for it), then every packet for a
// reachable destination given to the radio, unflooded; those it takes go.
Task<void> deliver_carried(Messenger& m, std::int64_t now);
// The crossed-paths switch and the once-a-minute recording.
void record_crossings(Messenger& m, std::int64_t now);

}  // namespace sorvane
