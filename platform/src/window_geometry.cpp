/*
 * Turns a window's size, maximized flag and optional position into a comma-separated text and
 * back, and carries that text across a restart in an environment variable. format_window_geometry
 * writes "width,height,flag" and appends ",x,y" when both coordinates are set.
 * parse_window_geometry accepts exactly three or five fields and rejects the whole text on any
 * malformed or out-of-range number. restart_environment builds a child's environment carrying the
 * value, and take_restart_geometry reads it once and removes it from this process.
 */
#include "sorvane/platform/window_geometry.h"

#include <cstdlib>
#include <vector>

namespace sorvane {

namespace {

// A plain decimal integer: an optional '-' (when `signed_ok`), then 1 to 5
// digits with no leading zero; none outside [lo, hi].
std::optional<int> plain_int(std::string_view s, bool signed_ok, int lo, int hi) {
  // The sign is stripped first so the length and digit checks apply to the magnitude alone; when
  // `signed_ok` is false a leading '-' fails as a non-digit.
  bool negative = false;
  if (signed_ok && !s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  // Five digits keep the value below 100000, so the accumulation below cannot overflow an int;
  // "007" is refused while "7" passes, so each number has one spelling.
  if (s.empty() || s.size() > 5 || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  // "-0" is refused so zero, like every other value, has a single form.
  if (negative && s == "0") return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  // The range is checked after the sign is applied, so "-5" passes only when lo is at most -5.
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

// Empty fields are kept: "a,,b" gives three parts, "" gives one empty part, and "1,2,3," gives
// four, which the parser then rejects on count.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string format_window_geometry(const WindowGeometry& g) {
  std::string text = std::to_string(g.width) + "," + std::to_string(g.height) + "," + (g.maximized ? "1" : "0");
  // Position is written only when both coordinates are present, so the output always has three or
  // five fields.
  if (g.x && g.y) text += "," + std::to_string(*g.x) + "," + std::to_string(*g.y);
  return text;
}

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
  const auto parts = split(text, ',');
  // "800,600,1" gives 3 parts and "800,600,0,-10,20" gives 5; four or six parts fail here.
  if (parts.size() != 3 && parts.size() != 5) return std::nullopt;
  auto width = plain_int(parts[0], false, kWindowSideMin, kWindowSideMax);
  auto height = plain_int(parts[1], false, kWindowSideMin, kWindowSideMax);
  if (!width || !height || (parts[2] != "0" && parts[2] != "1")) return std::nullopt;
  WindowGeometry g;
  g.width = *width;
  g.height = *height;
  g.maximized = parts[2] == "1";
  if (parts.size() == 5) {
    g.x = plain_int(parts[3], true, -kWindowPlaceMax, kWindowPlaceMax);
    g.y = plain_int(parts[4], true, -kWindowPlaceMax, kWindowPlaceMax);
    // One bad coordinate rejects the whole text rather than keeping only the size.
    if (!g.x || !g.y) return std::nullopt;
  }
  return g;
}

// `env` is a null-terminated array of "NAME=value" strings and may itself be null. Every existing
// entry for the variable is dropped, so the child sees at most one, and none when `g` is empty.
std::vector<std::string> restart_environment(char* const* env, const std::optional<WindowGeometry>& g) {
  const std::string prefix = std::string(kRestartWindowEnv) + "=";
  std::vector<std::string> out;
  for (char* const* e = env; e && *e; ++e) {
    // The prefix includes '=', so a variable whose name merely begins with the same letters is
    // kept.
    if (!std::string_view(*e).starts_with(prefix)) out.emplace_back(*e);
  }
  if (g) out.push_back(prefix + format_window_geometry(*g));
  return out;
}

std::optional<WindowGeometry> take_restart_geometry() {
  const char* value = std::getenv(kRestartWindowEnv);
  // Unset whether or not parsing succeeded, so later children of this process start without it
  // unless restart_environment adds it again.
  std::optional<WindowGeometry> g = value ? parse_window_geometry(value) : std::nullopt;
  ::unsetenv(kRestartWindowEnv);
  return g;
}

}  // namespace sorvane
