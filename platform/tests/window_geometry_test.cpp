/*
 * Checks the text form of a saved window geometry and its hand-over to a restarted process. The
 * geometry is a width, a height, a maximized flag and an optional place. format_window_geometry
 * and parse_window_geometry must round-trip every in-bounds value. The parser must refuse anything
 * other than plain decimal fields within bounds. restart_environment must rebuild an environment
 * that holds exactly one geometry entry, and take_restart_geometry must read that variable once
 * and remove it.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sorvane/platform/window_geometry.h"
#include "sorvane/testing/scoped_env.h"

using namespace sorvane;

namespace sorvane::window_geometry_test {
namespace {

// Leaving x and y at nullopt gives the short three-field form, and the place is written only when
// both are given.
WindowGeometry at(int w, int h, bool max, std::optional<int> x = std::nullopt, std::optional<int> y = std::nullopt) {
  WindowGeometry g;
  g.width = w;
  g.height = h;
  g.maximized = max;
  g.x = x;
  g.y = y;
  return g;
}

// The boundary case fixes the limits as the text shows them: sides from 100 to 16384 and places
// from -16384 to 16384. The last case shows that a place of 0,0 is still written out rather than
// taken as absent.
TEST(WindowGeometry, WhatIsWrittenReadsBackTheSame) {
  const std::vector<std::pair<WindowGeometry, std::string>> cases = {
      {at(1120, 760, false), "1120,760,0"},
      {at(1366, 900, true, 40, 25), "1366,900,1,40,25"},
      {at(760, 560, false, -1200, -30), "760,560,0,-1200,-30"},  // a monitor left of and above the first
      {at(kWindowSideMin, kWindowSideMax, false, -kWindowPlaceMax, kWindowPlaceMax), "100,16384,0,-16384,16384"},
      {at(900, 640, false, 0, 0), "900,640,0,0,0"},
  };
  for (const auto& [g, text] : cases) {
    EXPECT_EQ(format_window_geometry(g), text);
    EXPECT_EQ(parse_window_geometry(text), std::optional<WindowGeometry>(g)) << text;
  }
  // A place needs both of its numbers.
  EXPECT_EQ(format_window_geometry(at(900, 640, false, 10, std::nullopt)), "900,640,0");
}

// Refused here are missing or extra fields, leading zeros, "+", "-0", spaces, sides one below or
// above the bounds, and places one past them. Values too large for an int are refused too:
// 4294968416 is 2^32 + 1120, so it would wrap to an in-range 1120 if cut to 32 bits.
TEST(WindowGeometry, AnythingButThePlainFormOrOutOfBoundsIsRefused) {
  for (const char* text : {
           "", ",", "1120,760", "1120,760,0,40", "1120,760,0,40,25,1", "1120,760,0,,", "1120,760,0,40,",
           "1120x760", "1120,760,2", "1120,760,yes", "1120,760,01", " 1120,760,0", "1120,760,0 ", "1120, 760,0",
           "+1120,760,0", "-1120,760,0", "1120,-760,0", "01120,760,0", "1120,760,0,+40,25", "1120,760,0,-0,25",
           "1120,760,0,040,25", "1120,760,0,4a,25", "1120,760,0,40,--25", "1120.5,760,0",
           "99,760,0", "1120,99,0", "16385,760,0", "1120,16385,0", "1120,760,0,16385,0", "1120,760,0,0,-16385",
           "999999,760,0", "4294968416,760,0", "1120,760,0,99999999999,0",
       }) {
    EXPECT_EQ(parse_window_geometry(text), std::nullopt) << '"' << text << '"';
  }
}

// The stale entry and the empty "SORVANE_RESTART_WINDOW=" entry are both dropped, while
// "SORVANE_RESTART_WINDOWS=1" is kept. So the match is on the whole name before "=", not on a
// prefix, and the new entry comes last.
TEST(WindowGeometry, TheRestartsEnvironmentKeepsEveryOtherEntryAndHoldsOneGeometry) {
  std::string home = "HOME=/home/ada", stale = "SORVANE_RESTART_WINDOW=900,640,0", like = "SORVANE_RESTART_WINDOWS=1",
              data = "SORVANE_DATA_DIR=/tmp/d", empty = "SORVANE_RESTART_WINDOW=";
  char* env[] = {home.data(), stale.data(), like.data(), data.data(), empty.data(), nullptr};
  EXPECT_EQ(restart_environment(env, at(1280, 800, true, -5, 7)),
            (std::vector<std::string>{home, like, data, "SORVANE_RESTART_WINDOW=1280,800,1,-5,7"}));
  EXPECT_EQ(restart_environment(env, std::nullopt), (std::vector<std::string>{home, like, data}));
  EXPECT_EQ(restart_environment(nullptr, at(1120, 760, false)), (std::vector<std::string>{"SORVANE_RESTART_WINDOW=1120,760,0"}));
}

// ScopedEnv sets the variable only for its block. After one take the variable is gone, so a second
// take finds nothing.
TEST(WindowGeometry, TheHandedOverValueIsTakenOnceAndLeavesTheEnvironment) {
  {
    ScopedEnv env(kRestartWindowEnv, "1280,800,1,12,34");
    EXPECT_EQ(take_restart_geometry(), std::optional<WindowGeometry>(at(1280, 800, true, 12, 34)));
    EXPECT_EQ(std::getenv(kRestartWindowEnv), nullptr);
    EXPECT_EQ(take_restart_geometry(), std::nullopt);
  }
  {
    // A malformed value yields nullopt and is still removed, so a later take cannot trip on it
    // again.
    ScopedEnv env(kRestartWindowEnv, "1280;800");
    EXPECT_EQ(take_restart_geometry(), std::nullopt);
    EXPECT_EQ(std::getenv(kRestartWindowEnv), nullptr) << "a value that is refused goes too";
  }
}

}  // namespace
}  // namespace sorvane::window_geometry_test
