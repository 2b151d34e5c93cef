#pragma once
// The time that the radio task and the connection tasks wait on. The system
// timebase follows the steady clock; a manual one moves only when a test
// advances it, and wakes every task waiting on it, so time-outs of seconds or
// minutes run without sleeping.
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sorvane/core/channel.h"
#include "sorvane/core/clock.h"

namespace sorvane {

class Timebase {
 public:
  virtual ~Timebase() = default;
  virtual Instant now() const = 0;
  virtual std::int64_t wall_ms() const = 0;
  // Returns when the waker is woken, at the deadline, or (manual time) when time moved.
  // The caller re-examines its sources and the time either way.
  virtual boost::asio::awaitable<void> wait(const std::shared_ptr<Waker>& waker, Instant deadline) = 0;
};

class SystemTimebase final : public Timebase {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() const override { return system_clock().wall_ms(); }
  boost::asio::awaitable<void> wait(const std::shared_ptr<Waker>& waker, Instant deadline) override {
    co_await waker->wait_until(deadline);
  }
};

// The one system timebase, shared: tasks keep the timebase they wait on alive.
std::shared_ptr<Timebase> system_timebase();

class ManualTimebase final : public Timebase {
 public:
  explicit ManualTimebase(std::int64_t wall_ms = 1'797'120'000'000) : clock_(wall_ms) {}
  Instant now() const override { return clock_.monotonic(); }
  std::int64_t wall_ms() const override { return clock_.wall_ms(); }
  boost::asio::awaitable<void> wait(const std::shared_ptr<Waker>& waker, Instant deadline) override;
  // Moves time on and wakes every waiting task.
  void advance(Millis d);
  // Moves time on to the earliest deadline a task is waiting for right now,
  // when that deadline is due within `at_most`; false (and time stays) when
  // none is. A test that steps time this way never runs past a deadline while
  // a task is busy elsewhere (in I/O that takes real time), however slow the
  // machine.
  bool advance_to_next_deadline(Millis at_most);

 private:
  ManualClock clock_;
  std::mutex mu_;
  std::vector<std::weak_ptr<Waker>> waiting_;
  std::multiset<Instant> deadlines_;  // of the tasks inside wait()
};

// Sleeps until the deadline of the timebase. Cancellation throws operation_aborted.
boost::asio::awaitable<void> sleep_until(Timebase& tb, Instant deadline);

// Throws operation_aborted when the calling coroutine has been cancelled.
boost::asio::awaitable<void> throw_if_cancelled();

}  // namespace sorvane
