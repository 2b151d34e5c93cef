#pragma once
// Helpers for tests that drive the simulated air from a plain test body.
#include <chrono>
#include <future>
#include <stdexcept>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "sorvane/ble/ble_central.h"
#include "sorvane/sim/sim_air.h"

namespace sorvane::simtest {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs a coroutine on the pool and waits for it, bounded.
template <class T>
T run(asio::thread_pool& pool, Task<T> task, std::chrono::milliseconds limit = 10s) {
  auto future = asio::co_spawn(pool, std::move(task), asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the operation did not finish");
  return future.get();
}

// The next value of a stream within the limit; throws when nothing came.
template <class T>
Task<std::optional<T>> next_within(Receiver<T>& rx, std::chrono::milliseconds limit = 5s) {
  auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor);
  rx.attach(waker);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::optional<T> out;
    switch (rx.try_receive(out)) {
      case RecvStatus::Value:
        co_return out;
      case RecvStatus::Closed:
        co_return std::nullopt;
      case RecvStatus::Empty:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("nothing arrived in time");
    co_await waker->wait_until(deadline);
  }
}

// Skips events until one of kind E satisfies the predicate; none when the stream ends.
template <class E, class V, class Pred>
Task<std::optional<E>> wait_for(Receiver<V>& rx, Pred pred, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) throw std::runtime_error("the awaited event did not come");
    auto v = co_await next_within(rx, left);
    if (!v) co_return std::nullopt;
    if (auto* e = std::get_if<E>(&*v); e && pred(*e)) co_return *e;
  }
}

inline auto any_event = [](const auto&) { return true; };

// The mesh advertisement of a phone: version 2, the daily tag, its link count.
inline std::map<Uuid, Bytes> mesh_service_data(std::uint32_t tag, std::uint8_t links) {
  Bytes v{2};
  put_u32(v, tag);
  v.push_back(links);
  return {{kMeshServiceUuid, v}};
}

inline const Characteristic kMeshCharacteristic{kMeshServiceUuid, kMeshCharacteristicUuid};

}  // namespace sorvane::simtest
