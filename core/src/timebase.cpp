/*
 * Provides the shared real-clock timebase and a manual one that only advance moves. A waiting
 * coroutine registers a weakly held waker and its deadline. advance wakes every live waker, and
 * sleep_until rechecks the clock after each wake, so a wake ends a sleep only once the deadline is
 * reached.
 */
#include "sorvane/core/timebase.h"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace sorvane {

// One instance serves the process; the language runs this static initialisation once, even across
// threads.
std::shared_ptr<Timebase> system_timebase() {
  static const auto tb = std::make_shared<SystemTimebase>();
  return tb;
}

boost::asio::awaitable<void> ManualTimebase::wait(const std::shared_ptr<Waker>& waker, Instant deadline) {
  {
    std::lock_guard lock(mu_);
    // Wakers whose owners are gone are dropped here, so the list does not grow with every wait.
    std::erase_if(waiting_, [](const auto& w) { return w.expired(); });
    waiting_.push_back(waker);
  }
  // The waker is listed before the clock is read, so an advance landing just after this check
  // still wakes it.
  if (now() >= deadline) co_return;
  // The deadline counts while the task waits, however the wait ends (a wake,
  // a cancellation).
  struct Sleeping {
    ManualTimebase& tb;
    std::multiset<Instant>::iterator at;
    ~Sleeping() {
      std::lock_guard lock(tb.mu_);
      tb.deadlines_.erase(at);
    }
  };
  std::multiset<Instant>::iterator at;
  {
    std::lock_guard lock(mu_);
    at = deadlines_.insert(deadline);
  }
  Sleeping sleeping{*this, at};
  // Real time plays no part: only a wake (from a source or from advance) ends the wait.
  co_await waker->wait_until(std::chrono::steady_clock::now() + std::chrono::hours(24));
}

bool ManualTimebase::advance_to_next_deadline(Millis at_most) {
  Instant next;
  {
    std::lock_guard lock(mu_);
    if (deadlines_.empty()) return false;
    next = *deadlines_.begin();
  }
  const Instant now = this->now();
  if (next <= now || next - now > at_most) return false;
  // Rounding up makes the clock reach the deadline when Instant is finer than Millis: a gap of 1.2
  // ms advances 2 ms.
  advance(std::chrono::ceil<Millis>(next - now));
  return true;
}

void ManualTimebase::advance(Millis d) {
  clock_.advance(d);
  std::vector<std::shared_ptr<Waker>> wake;
  {
    std::lock_guard lock(mu_);
    for (auto& w : waiting_) {
      if (auto s = w.lock()) wake.push_back(std::move(s));
    }
  }
  // Waking happens after the lock is released, so mu_ stays free for whatever the wake sets
  // running.
  for (auto& w : wake) w->wake();
}

boost::asio::awaitable<void> throw_if_cancelled() {
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  if (cs.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

boost::asio::awaitable<void> sleep_until(Timebase& tb, Instant deadline) {
  auto waker = std::make_shared<Waker>(co_await boost::asio::this_coro::executor);
  while (tb.now() < deadline) {
    co_await throw_if_cancelled();
    co_await tb.wait(waker, deadline);
  }
}

}  // namespace sorvane
