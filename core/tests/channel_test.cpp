/*
 * Exercises the channel between many senders and one receiver, the Waker that resumes a coroutine
 * on an executor, and the manual timebase. A channel stays open while any sender copy lives; once
 * the last is reset, queued values still drain and then the receiver reports Closed. Coroutine
 * tests spawn readers on an io_context or strand and drive them from plain threads, bounding each
 * run with a deadline so a lost wake fails rather than hangs.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "sorvane/core/channel.h"
#include "sorvane/core/task.h"
#include "sorvane/core/timebase.h"

namespace sorvane {
namespace {

namespace asio = boost::asio;

TEST(Channel, FifoAndClosedAfterLastSender) {
  auto [tx, rx] = make_channel<std::string>();
  // Copying the sender makes a second handle; the channel closes only when both are gone.
  auto tx2 = tx;
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx2.send("b"));
  tx.reset();
  std::optional<std::string> v;
  ASSERT_EQ(rx.try_receive(v), RecvStatus::Value);
  EXPECT_EQ(*v, "a");
  v.reset();
  ASSERT_EQ(rx.try_receive(v), RecvStatus::Value);
  EXPECT_EQ(*v, "b");
  EXPECT_EQ(rx.try_receive(v), RecvStatus::Empty);  // tx2 still alive
  tx2.reset();
  // Closed appears only now, with the queue drained and no sender left.
  EXPECT_EQ(rx.try_receive(v), RecvStatus::Closed);
}

TEST(Channel, QueuedValuesOutliveSendersAndDieWithReceiver) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(5);
  tx.send(value);
  tx.reset();
  std::optional<std::shared_ptr<int>> v;
  ASSERT_EQ(rx.try_receive(v), RecvStatus::Value);  // queued before the close: still delivered
  EXPECT_EQ(rx.try_receive(v), RecvStatus::Closed);

  auto [tx2, rx2] = make_channel<std::shared_ptr<int>>();
  auto watched = std::make_shared<int>(1);
  std::weak_ptr<int> weak = watched;
  tx2.send(std::move(watched));
  rx2.close();
  EXPECT_TRUE(weak.expired());  // the receiver took queued values with it
  EXPECT_FALSE(tx2.send(std::make_shared<int>(2)));
}

TEST(Channel, NextOfAwaitsValueOrSenderGone) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  auto [reply_tx, reply_rx] = make_channel<bool>();
  std::vector<std::optional<int>> got;
  std::optional<bool> reply = true;
  spawn_logged(
      io.get_executor(), "next-of reader",
      [&, &rx = rx, &reply_rx = reply_rx]() -> asio::awaitable<void> {
        got.push_back(co_await next_of(rx));
        got.push_back(co_await next_of(rx));
        reply = co_await next_of(reply_rx);
      });
  std::thread producer([tx = std::move(tx), reply_tx = std::move(reply_tx)]() mutable {
    // The pause gives the reader time to suspend in next_of first, so the value and the close
    // reach it through a wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx.send(7);
    tx.reset();
    reply_tx.reset();  // dropped without a value
  });
  // A reader left waiting ends the run at five seconds instead of hanging the test.
  io.run_for(std::chrono::seconds(5));
  producer.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 7);
  // After the single value, the dropped sender makes next_of give nullopt; reply starts as true so
  // its nullopt shows the same for the reply channel.
  EXPECT_EQ(got[1], std::nullopt);
  EXPECT_EQ(reply, std::nullopt);
}

TEST(Channel, WakerNeverLosesAWakeFromManyThreads) {
  // Four producer threads push 2,000 values each; the consumer sleeps on the
  // waker with a far deadline, so a lost wake would stall it past the time limit.
  asio::thread_pool pool(2);
  // The consumer and the waker share one strand, so the coroutine never runs on both pool threads
  // at once.
  auto strand = asio::make_strand(pool);
  auto [tx, rx] = make_channel<int>();
  auto waker = std::make_shared<Waker>(strand);
  // With the waker attached, sends resume the consumer; otherwise the hour-long wait below would
  // stall the test.
  rx.attach(waker);
  std::atomic<int> received{0};
  std::promise<void> done;
  spawn_logged(
      strand, "waker consumer",
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        for (;;) {
          std::optional<int> v;
          auto st = rx.try_receive(v);
          if (st == RecvStatus::Value) {
            received++;
            continue;
          }
          if (st == RecvStatus::Closed) break;
          // Every wake leads back to try_receive, so a wake with nothing queued just sleeps again.
          co_await waker->wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
        }
        done.set_value();
      });
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([tx = tx] {
      for (int i = 0; i < 2000; ++i) tx.send(i);
    });
  }
  // Dropping the original leaves the four producer copies as the only senders, so Closed comes
  // once they all finish.
  tx.reset();
  for (auto& p : producers) p.join();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // 8000 is 4 producers times 2000 values, so no value was lost.
  EXPECT_EQ(received.load(), 8000);
  pool.join();
}

TEST(Channel, WaitReturnsAtDeadlineWithoutWake) {
  asio::io_context io;
  auto waker = std::make_shared<Waker>(io.get_executor());
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration took{};
  spawn_logged(
      io.get_executor(), "deadline waiter",
      [&]() -> asio::awaitable<void> {
        co_await waker->wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        took = std::chrono::steady_clock::now() - start;
      });
  io.run();
  EXPECT_GE(took, std::chrono::milliseconds(50));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(ManualTime, StepsOnlyToADeadlineSomeoneWaitsFor) {
  using namespace std::chrono_literals;
  asio::thread_pool pool(1);
  ManualTimebase tb;
  const Instant start = tb.now();
  EXPECT_FALSE(tb.advance_to_next_deadline(1h));  // nobody waits: time stays
  EXPECT_EQ(tb.now(), start);

  // Two sleepers, 250 ms and 10 s away.
  auto short_sleep = asio::co_spawn(pool, sleep_until(tb, start + 250ms), asio::use_future);
  auto long_sleep = asio::co_spawn(pool, sleep_until(tb, start + 10s), asio::use_future);
  // The sleepers start on the pool thread, so the loop retries until their deadlines are
  // registered; a 100 ms step cannot reach the 250 ms deadline and leaves time unchanged, while a
  // 300 ms step lands on it.
  for (int i = 0; i < 500 && !tb.advance_to_next_deadline(100ms) && !tb.advance_to_next_deadline(300ms); ++i)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(tb.now(), start + 250ms);  // not past it: exactly the nearer deadline
  EXPECT_EQ(short_sleep.wait_for(5s), std::future_status::ready);
  // The farther one is out of a short step's reach.
  EXPECT_FALSE(tb.advance_to_next_deadline(1s));
  EXPECT_EQ(long_sleep.wait_for(20ms), std::future_status::timeout);
  // 9.75 s is within a 10 s step, so time jumps to exactly start + 10 s.
  EXPECT_TRUE(tb.advance_to_next_deadline(10s));
  EXPECT_EQ(tb.now(), start + 10s);
  EXPECT_EQ(long_sleep.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(tb.advance_to_next_deadline(1h));  // the sleepers are gone
  pool.join();
}

}  // namespace
}  // namespace sorvane
