/*
 * Manages the program's named loggers on top of spdlog, with all shared state in one mutex-guarded
 * singleton. logger() creates a logger on first request for a target; each writes through its own
 * fan-out sink to a shared stderr sink, at a level chosen from the current filter. The filter is a
 * comma-separated list of directives such as "warn,net=debug", where the longest matching target
 * wins. init_logging replaces the filter and the stderr sink, moving every existing logger onto
 * the new sink and re-leveling it, so loggers made before it still follow its settings.
 */
#include "sorvane/core/log.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace sorvane {

namespace {

// Every field is read and written only while mu is held; the filter starts from the default until
// init_logging replaces it.
struct LogState {
  std::mutex mu;
  bool env_read = false;
  std::vector<LogDirective> filter = parse_log_filter(kDefaultLogFilter);
  spdlog::sink_ptr sink;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

// A function-local static is built on first call, and that construction is thread-safe in C++.
LogState& state() {
  static LogState s;
  return s;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  if (s == "trace") return spdlog::level::trace;
  if (s == "debug") return spdlog::level::debug;
  if (s == "info") return spdlog::level::info;
  if (s == "warn" || s == "warning") return spdlog::level::warn;
  if (s == "error") return spdlog::level::err;
  if (s == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

spdlog::sink_ptr make_sink(LogColour colour) {
  auto mode = colour == LogColour::Always  ? spdlog::color_mode::always
              : colour == LogColour::Never ? spdlog::color_mode::never
                                           : spdlog::color_mode::automatic;
  return std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
}

void apply_locked(LogState& s) {
  for (auto& [name, lg] : s.loggers) lg->set_level(level_for(s.filter, name));
}

}  // namespace

// Unknown levels after "=" drop the item. For example, "warn, net=debug, db, x=loud" gives {"",
// warn}, {"net", debug}, {"db", trace}.
std::vector<LogDirective> parse_log_filter(std::string_view text) {
  std::vector<LogDirective> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto lv = parse_level(item)) {
        out.push_back({"", *lv});
      } else {
        // A bare target name turns everything on for it.
        out.push_back({std::string(item), spdlog::level::trace});
      }
      continue;
    }
    auto target = trim(item.substr(0, eq));
    if (auto lv = parse_level(trim(item.substr(eq + 1)))) out.push_back({std::string(target), *lv});
  }
  return out;
}

// A directive matches its exact target or a target continuing with "::", so "net" matches
// "net::tcp" but not "network". The longest match wins, and because the test is >=, a later
// directive beats an earlier one of equal length. With {"", warn} and {"net", debug}, "net::tcp"
// gets debug and "db" gets warn.
spdlog::level::level_enum level_for(const std::vector<LogDirective>& filter, std::string_view target) {
  // With no default directive only the named targets log, at error and above otherwise.
  spdlog::level::level_enum best = spdlog::level::err;
  std::size_t best_len = 0;
  bool have = false;
  for (const auto& d : filter) {
    bool matches = d.target.empty() ||
                   (target.substr(0, d.target.size()) == d.target &&
                    (target.size() == d.target.size() || target.substr(d.target.size(), 2) == "::"));
    if (!matches) continue;
    if (!have || d.target.size() >= best_len) {
      best = d.level;
      best_len = d.target.size();
      have = true;
    }
  }
  return best;
}

LogColour parse_log_style(const char* value) {
  if (value == nullptr) return LogColour::Automatic;
  std::string_view v(value);
  if (v == "always") return LogColour::Always;
  if (v == "never") return LogColour::Never;
  return LogColour::Automatic;
}

void init_logging() {
  auto& s = state();
  {
    std::lock_guard lock(s.mu);
    // Only the first call reads the environment, and an earlier explicit init_logging also blocks
    // it. The lock is released before calling the overload because std::mutex is not recursive.
    if (s.env_read) return;
  }
  const char* filter = std::getenv("SORVANE_LOG");
  init_logging(filter ? filter : kDefaultLogFilter, parse_log_style(std::getenv("SORVANE_LOG_STYLE")));
}

void init_logging(std::string_view filter, LogColour colour) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.env_read = true;
  s.filter = parse_log_filter(filter);
  auto old = s.sink;
  s.sink = make_sink(colour);
  for (auto& [name, lg] : s.loggers) {
    // The cast relies on logger() giving each logger a dist_sink_mt as its one sink.
    auto& fanout = static_cast<spdlog::sinks::dist_sink_mt&>(*lg->sinks().front());
    if (old) fanout.remove_sink(old);
    fanout.add_sink(s.sink);
  }
  apply_locked(s);
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.loggers.find(std::string(target));
  if (it != s.loggers.end()) return it->second;
  if (!s.sink) s.sink = make_sink(LogColour::Automatic);
  // Each logger writes through its own fan-out, whose sink list is locked, so
  // a sink can join or leave (a test's capture) while other threads log.
  auto fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
  fanout->add_sink(s.sink);
  auto lg = std::make_shared<spdlog::logger>(std::string(target), fanout);
  lg->set_level(level_for(s.filter, target));
  // Stamps each line with a UTC time in milliseconds, the colour-marked level padded to five
  // characters and the logger's target name.
  lg->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc);
  s.loggers.emplace(std::string(target), lg);
  return lg;
}

}  // namespace sorvane
