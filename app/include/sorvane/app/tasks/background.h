#pragma once
// The three background tasks that keep the back end moving without any user
// action, on the runtime, each with a shared reference to the application
// state: the event receiver (every link-layer event to the messaging
// operations, one at a time, in order), the 2-second tick and the 30-second
// sweep. They run until stopped; the receiver also ends when the link
// layer closes its event channel.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>

#include <boost/asio/any_io_executor.hpp>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/task.h"
#include "sorvane/core/timebase.h"

namespace sorvane {

inline constexpr Millis kTickPeriod{2'000};
inline constexpr Millis kSweepPeriod{30'000};
// A typing signal this old (ms) is dropped by the tick (and by the sweep).
inline constexpr std::int64_t kTypingLifetime = 6'000;
// An unsent message handed over less than this long ago is not resent yet.
inline constexpr std::chrono::seconds kResendAfter{60};

// Runs `pass` at once and then every `period` of the timebase, one pass at a
// time: a late pass does not shift the schedule, and periods missed while a
// pass ran (or while time jumped) are caught up, one pass each, at once.
Task<void> run_every(std::shared_ptr<Timebase> time, Millis period, std::function<Task<void>()> pass);

Task<void> ble_event_task(std::shared_ptr<Messenger> m, BleEvents events);
Task<void> tick_task(std::shared_ptr<Messenger> m);
Task<void> sweep_task(std::shared_ptr<Messenger> m);

// One pass of the tick: drops typing signals 6,000 ms old (one "changed"
// when any went, so "typing…" goes within a tick of lapsing), then the
// messaging's tick, then gives back the memory a prune of heard people left
// free (release_memory_after_prune).
Task<void> tick_pass(Messenger& m);

// Drops the typing signals kTypingLifetime old or older at `now` (wall ms);
// whether any went.
bool drop_stale_typing(Messenger& m, std::int64_t now);

// One pass of the sweep: deletes the messages whose expiry has passed (one
// "changed" when rows went), drops typing signals 6,000 ms old, then for
// each reachable peer resends its group cards and group messages and the
// own messages it has not received, each at most once a minute.
Task<void> sweep_pass(Messenger& m);

// The three tasks of one application state, started in their order.
class BackgroundTasks {
 public:
  BackgroundTasks(const std::shared_ptr<Messenger>& m, BleEvents events, const boost::asio::any_io_executor& ex);
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Cancels the tasks and waits until each has ended, at most `limit`; true
  // when all did. A task stops at its next wait, so a pass under way ends first.
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace sorvane
