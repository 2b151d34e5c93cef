#pragma once
// Waiting from a plain test body for coroutines and channels, always bounded,
// so a test that goes wrong fails instead of hanging.
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "sorvane/core/channel.h"
#include "sorvane/core/task.h"
#include "sorvane/testing/slack.h"

namespace sorvane {

// Runs a coroutine on a strand of the pool and waits for it, bounded. The
// strand keeps the branches of an awaitable operator (a || b) from running at
// once on two of the pool's threads.
template <class T>
T run(boost::asio::thread_pool& pool, Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto future = boost::asio::co_spawn(boost::asio::make_strand(pool), std::move(task), boost::asio::use_future);
  return wait_for_work(future, limit, "the operation");
}

// The next value of a stream within the limit, none when the stream ended;
// throws when nothing came in time.
template <class T>
Task<std::optional<T>> next_within(Receiver<T>& rx, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::optional<T> out;
  if (co_await next_until(rx, out, std::chrono::steady_clock::now() + slack(limit)) == RecvStatus::Empty)
    throw std::runtime_error("nothing arrived in time");
  co_return out;
}

// Skips events until one of kind E satisfies the predicate; none when the stream ends.
template <class E, class V, class Pred>
Task<std::optional<E>> wait_for(Receiver<V>& rx, Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + slack(limit);
  for (;;) {
    std::optional<V> v;
    if (co_await next_until(rx, v, deadline) == RecvStatus::Empty)
      throw std::runtime_error("the awaited event did not come");
    if (!v) co_return std::nullopt;
    if (auto* e = std::get_if<E>(&*v); e && pred(*e)) co_return *e;
  }
}

inline auto any_event = [](const auto&) { return true; };

}  // namespace sorvane
