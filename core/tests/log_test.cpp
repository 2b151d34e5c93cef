#include <gtest/gtest.h>

#include "sorvane/core/log.h"

namespace sorvane {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LevelsByLongestTarget) {
  struct Case { const char* filter; const char* target; level_enum expected; };
  const Case cases[] = {
      {kDefaultLogFilter, "sorvane_ble", level_enum::info},
      {kDefaultLogFilter, "sorvane_radio", level_enum::warn},
      {kDefaultLogFilter, "sorvane_radio::sim", level_enum::warn},
      {"info,sorvane_ble=debug", "sorvane_ble", level_enum::debug},
      {"info,sorvane_ble=debug", "sorvane_bled", level_enum::info},
      {"warn,sorvane_desktop=debug,sorvane_desktop::media=error", "sorvane_desktop::media", level_enum::err},
      {"warn,sorvane_desktop=debug,sorvane_desktop::media=error", "sorvane_desktop::keys", level_enum::debug},
      // A set filter replaces the default entirely: the radio back end is no longer held at warn.
      {"debug", "sorvane_radio", level_enum::debug},
      {"sorvane_ble=trace", "sorvane_desktop::media", level_enum::err},
      {"nonsense=loud,info", "sorvane_ble", level_enum::info},
      {"", "sorvane_ble", level_enum::err},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_for(parse_log_filter(c.filter), c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, StyleIsExactWord) {
  EXPECT_EQ(parse_log_style("always"), LogColour::Always);
  EXPECT_EQ(parse_log_style("never"), LogColour::Never);
  EXPECT_EQ(parse_log_style("Always"), LogColour::Automatic);
  EXPECT_EQ(parse_log_style(nullptr), LogColour::Automatic);
}

TEST(LogFilter, LoggersFollowReconfiguration) {
  // The filter is the process's own: the suites that run after this one in
  // the same process expect the default levels back.
  struct Restore {
    ~Restore() { init_logging(kDefaultLogFilter, LogColour::Never); }
  } restore;
  auto lg = logger("sorvane_test::a");
  init_logging("error,sorvane_test=debug", LogColour::Never);
  EXPECT_EQ(lg->level(), level_enum::debug);
  EXPECT_EQ(logger("sorvane_other")->level(), level_enum::err);
  EXPECT_EQ(logger("sorvane_test::a").get(), lg.get());
}

}  // namespace
}  // namespace sorvane
