#pragma once
// What the front end's test host (ui_test_host.cpp) puts into a new
// installation before the page opens: a JSON file of people, conversations
// and Here posts, written into the store through the application's own
// operations, and the clock the host runs on.
//
// The file is one object; every member may be left out (ui/tests/seeds/README.md
// describes each one):
//   now     "2026-06-12T15:30:00Z" or Unix ms: the host's wall clock at start
//   me      the own profile (saved as the profile screen saves it)
//   prefs   preference key to value text
//   peers   [{key, seed, name, emoji, color, status, gender, interests,
//             visible, accepted, blocked, verified, pinned, archived, timer,
//             first_seen, reach: {hops, rssi} | null}]
//   groups  [{key, id, name, emoji, color, admin, members, messages}]
//   chats   [{with, fill: {count, from, to, texts, unread}, messages}]
//   here    [messages]
// A message: {id, from ("me" or a peer key), at, text | sticker | poll | sys |
// photo {w, h, name} | voice {dur, wave} | file {name, mime, size},
// reply, reactions {who: value}, edit, deleted, unread, status}; a photo,
// voice note or file is stored finished in the media folder, or with
// "arriving": true registered as still coming from its sender. Times
// ("at", "first_seen", "from", "to") are minutes relative to "now" (negative:
// before it).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/timebase.h"
#include "sorvane/testing/radio_stand_in.h"

namespace sorvane {

// The start instant of an unseeded host: Friday 12 June 2026, 15:30 UTC.
inline constexpr std::int64_t kHostNowMs = 1'781'278'200'000;

// The host's time: monotonic time and waits are the system's, so the
// background tasks run as in the program; the wall clock starts at a fixed
// instant and runs on from there in real time (new messages still get rising
// times). While seeding it is held at each seeded event's instant.
class HostTimebase final : public Timebase {
 public:
  explicit HostTimebase(std::int64_t start_ms = kHostNowMs) { run_from(start_ms); }
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() const override;
  boost::asio::awaitable<void> wait(const std::shared_ptr<Waker>& waker, Instant deadline) override {
    co_await waker->wait_until(deadline);
  }
  // Holds the wall clock at this instant until run_from.
  void hold(std::int64_t wall_ms);
  // The wall clock is this instant now and runs on.
  void run_from(std::int64_t wall_ms);

 private:
  mutable std::mutex mu_;
  std::optional<std::int64_t> held_;
  std::int64_t start_wall_ = 0;
  Instant start_mono_{};
};

// A bad seed file: what is wrong and where.
struct SeedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A person of the seed, with the keys that let the host speak as them.
struct SeededPeer {
  std::string key;  // the seed's name for them
  std::shared_ptr<const OwnKeys> keys;
  std::string card;
  std::optional<StandInLink> reach;  // in reach at start, and how
};

// The seed's start instant ("now"), the fixed one when it names none.
std::int64_t seed_now(const nlohmann::json& seed);

// Writes the seed into the installation (its folder new, its set-up done)
// with the clock held at each event's instant, and leaves the clock running
// from the seed's "now". Throws SeedError on a seed it cannot read.
std::vector<SeededPeer> apply_seed(Messenger& m, HostTimebase& clock, const nlohmann::json& seed);

}  // namespace sorvane
