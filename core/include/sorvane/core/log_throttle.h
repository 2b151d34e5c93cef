#pragma once
// Repeated warnings of one kind, limited, so that a neighbour sending forged
// or broken traffic cannot fill the disk through the log: the first few of a
// kind in each minute are written, the rest only counted, and the count is
// written with the first warning of that kind once the minute is over. Kinds
// are the program's own fixed names, never peer text, so their number is
// bounded. Pure (the time is passed in); not thread-safe: its owner locks it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace sorvane {

class LogThrottle {
 public:
  static constexpr std::int64_t kWindowMs = 60'000;
  static constexpr std::uint32_t kPerWindow = 5;

  struct Verdict {
    bool write = false;
    // Warnings of this kind held back since the last one written; only with write.
    std::uint64_t held_back = 0;
  };

  // One more warning of `kind` at `now_ms` (any monotonic milliseconds).
  Verdict admit(std::string_view kind, std::int64_t now_ms);

 private:
  struct Kind {
    std::int64_t window_start = 0;
    std::uint32_t written = 0;
    std::uint64_t held_back = 0;
  };
  std::map<std::string, Kind, std::less<>> kinds_;
};

// The text of a warning written after others were held back: the warning,
// then " (N more like it were not logged)" when N is above 0.
std::string with_held_back(std::string text, std::uint64_t held_back);

}  // namespace sorvane
