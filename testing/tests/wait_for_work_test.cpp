#include "sorvane/testing/slack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Work on another thread that writes into the test's own object when it ends.
struct Late {
  std::promise<int> done;
  std::future<int> future = done.get_future();
  std::thread worker;
  Late(std::chrono::milliseconds after, std::atomic<int>& target) {
    worker = std::thread([this, after, &target] {
      std::this_thread::sleep_for(after);
      target.store(7);
      done.set_value(7);
    });
  }
  ~Late() { worker.join(); }
};

}  // namespace

TEST(WaitForWork, InTimeItAnswersLateItFailsOnlyOnceTheWorkHasEnded) {
  std::atomic<int> target{0};
  {
    Late in_time(0ms, target);
    EXPECT_EQ(sorvane::wait_for_work(in_time.future, 2s, "quick work"), 7);
  }
  target = 0;
  // Past its limit but within the grace after it: the failure comes only
  // after the work wrote what it writes, so unwinding frees nothing in use.
  Late late(sorvane::slack(std::chrono::milliseconds(300)), target);
  try {
    sorvane::wait_for_work(late.future, 100ms, "slow work");
    ADD_FAILURE() << "late work was taken as in time";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "slow work did not finish in time");
    EXPECT_EQ(target.load(), 7);
  }
}

TEST(WaitForWorkDeathTest, WorkThatNeverEndsStopsTheProgramWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::promise<int> never;
        auto future = never.get_future();
        sorvane::wait_for_work(future, 20ms, "stuck work");
      },
      "stuck work is still running: stopping here");
}
