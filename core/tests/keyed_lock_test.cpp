// KeyedAsyncLock: waiters take a key in the order they asked for it, other
// keys are not held up, and a task that ends while it waits (its runtime
// gone) never keeps the key from the others.
#include "sorvane/core/keyed_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace sorvane {
namespace {

namespace asio = boost::asio;
using Strings = std::vector<std::string>;

struct Takers {
  KeyedAsyncLock locks;
  Strings log;
  // Takes the key, notes who has it, and keeps the hold in `keep` (or drops it at once).
  Task<void> take(std::string key, std::string who, KeyedAsyncLock::Hold* keep) {
    auto hold = co_await locks.lock(std::move(key));
    log.push_back(who);
    if (keep) *keep = std::move(hold);
  }
  void spawn(asio::io_context& io, std::string key, std::string who, KeyedAsyncLock::Hold* keep = nullptr) {
    asio::co_spawn(io, take(std::move(key), std::move(who), keep), asio::detached);
  }
};

TEST(KeyedAsyncLock, WaitersTakeTheKeyInTurnAndOtherKeysAreFree) {
  asio::io_context io;
  Takers t;
  KeyedAsyncLock::Hold a, b;
  t.spawn(io, "g", "a", &a);
  io.restart(), io.poll();
  t.spawn(io, "g", "b", &b);
  t.spawn(io, "g", "c");
  t.spawn(io, "h", "d");
  io.restart(), io.poll();
  EXPECT_EQ(t.log, (Strings{"a", "d"}));
  a.release();
  io.restart(), io.poll();
  EXPECT_EQ(t.log, (Strings{"a", "d", "b"}));
  b.release();
  io.restart(), io.poll();
  EXPECT_EQ(t.log, (Strings{"a", "d", "b", "c"}));
  t.spawn(io, "g", "e");
  io.restart(), io.poll();
  EXPECT_EQ(t.log, (Strings{"a", "d", "b", "c", "e"})) << "free again";
}

TEST(KeyedAsyncLock, ATaskEndedWhileWaitingDoesNotKeepTheKey) {
  for (bool handed_over : {false, true}) {
    asio::io_context io;
    Takers t;
    KeyedAsyncLock::Hold a;
    t.spawn(io, "g", "a", &a);
    io.restart(), io.poll();
    {
      // The waiter's runtime goes away with it still waiting (or with the
      // key handed to it but not yet resumed).
      asio::io_context gone;
      t.spawn(gone, "g", "lost");
      gone.restart(), gone.poll();
      if (handed_over) a.release();
    }
    a.release();
    t.spawn(io, "g", "next");
    io.restart(), io.poll();
    EXPECT_EQ(t.log, (Strings{"a", "next"})) << handed_over;
  }
}

TEST(KeyedAsyncLock, HoldersOfOneKeyNeverOverlapAcrossThreads) {
  asio::thread_pool pool(4);
  KeyedAsyncLock locks;
  int inside = 0, most = 0, done = 0;  // touched only while the key is held
  auto worker = [&]() -> Task<void> {
    for (int i = 0; i < 200; ++i) {
      auto hold = co_await locks.lock("g");
      most = std::max(most, ++inside);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      --inside;
      ++done;
    }
  };
  std::vector<std::future<void>> ends;
  for (int w = 0; w < 4; ++w) ends.push_back(asio::co_spawn(pool, worker(), asio::use_future));
  for (auto& e : ends) e.get();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(done, 800);
}

}  // namespace
}  // namespace sorvane
