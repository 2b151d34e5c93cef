/*
 * Limits log output per kind: admit keeps, per kind, a window start and counts of lines written
 * and refused, and with_held_back appends the refused count to the next admitted line.
 */
#include "sorvane/core/log_throttle.h"

namespace sorvane {

LogThrottle::Verdict LogThrottle::admit(std::string_view kind, std::int64_t now_ms) {
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), Kind{now_ms, 0, 0}).first;
  Kind& k = it->second;
  // A clock that went back starts a new window too.
  if (now_ms - k.window_start >= kWindowMs || now_ms < k.window_start) {
    k.window_start = now_ms;
    k.written = 0;
  }
  if (k.written >= kPerWindow) {
    ++k.held_back;
    return {};
  }
  ++k.written;
  Verdict verdict{true, k.held_back};
  // Clearing after copying reports each refused count once, with the first line admitted after the
  // refusals.
  k.held_back = 0;
  return verdict;
}

std::string with_held_back(std::string text, std::uint64_t held_back) {
  if (held_back == 0) return text;
  return text + " (" + std::to_string(held_back) + " more like it were not logged)";
}

}  // namespace sorvane
