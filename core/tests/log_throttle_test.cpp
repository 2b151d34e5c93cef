/*
 * Checks LogThrottle, which lets at most kPerWindow warnings of one kind through in each window of
 * kWindowMs milliseconds. The first warning written in a later window carries the count of those
 * held back meanwhile. with_held_back adds that count to the message text, and leaves the text
 * alone for zero.
 */
#include "sorvane/core/log_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane {
namespace {

// Which of a stream of warnings are written, and the count each carries.
std::vector<std::pair<std::int64_t, std::uint64_t>> written(LogThrottle& t, std::string_view kind,
                                                            const std::vector<std::int64_t>& times) {
  // Collects the time and held-back count of each warning that admit lets through; a warning held
  // back must itself carry a count of 0.
  std::vector<std::pair<std::int64_t, std::uint64_t>> out;
  for (std::int64_t at : times) {
    auto v = t.admit(kind, at);
    if (v.write) out.emplace_back(at, v.held_back);
    else EXPECT_EQ(v.held_back, 0u);
  }
  return out;
}

TEST(LogThrottle, AFewPerMinuteThenTheCountWithTheNextMinutesFirst) {
  LogThrottle t;
  std::vector<std::int64_t> burst;
  // The last time is 1,000 + 1,224 × 16 = 20,584 ms, so all 1,225 warnings fall in the window
  // opened at 1,000.
  for (int i = 0; i < 1'225; ++i) burst.push_back(1'000 + i * 16);  // 1,225 in about 20 s
  const auto first = written(t, "undecryptable", burst);
  ASSERT_EQ(first.size(), LogThrottle::kPerWindow);
  for (const auto& [at, held] : first) EXPECT_EQ(held, 0u) << at;

  // The minute is over: the next is written with what was held back.
  const auto later = written(t, "undecryptable", {1'000 + LogThrottle::kWindowMs, 1'000 + LogThrottle::kWindowMs + 1});
  ASSERT_EQ(later.size(), 2u);
  // The first warning after the window carries everything held back, 1,225 minus those written;
  // the next one carries 0 again.
  EXPECT_EQ(later[0].second, 1'225u - LogThrottle::kPerWindow);
  EXPECT_EQ(later[1].second, 0u);
}

TEST(LogThrottle, KindsAreCountedApartAndAClockGoingBackStartsAgain) {
  LogThrottle t;
  for (std::uint32_t i = 0; i < LogThrottle::kPerWindow; ++i) EXPECT_TRUE(t.admit("a", 100).write);
  // The kPerWindow + 1st warning of kind "a" at the same instant is held back, while kind "b" has
  // its own count.
  EXPECT_FALSE(t.admit("a", 100).write);
  EXPECT_TRUE(t.admit("b", 100).write);
  // A time earlier than the window's start opens a new window, and the first warning in it carries
  // the one held back before.
  const auto back = t.admit("a", 50);
  EXPECT_TRUE(back.write);
  EXPECT_EQ(back.held_back, 1u);
}

TEST(LogThrottle, TheCountIsAddedToTheText) {
  EXPECT_EQ(with_held_back("undecryptable packet from x", 0), "undecryptable packet from x");
  EXPECT_EQ(with_held_back("undecryptable packet from x", 1220),
            "undecryptable packet from x (1220 more like it were not logged)");
}

}  // namespace
}  // namespace sorvane
