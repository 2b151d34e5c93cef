#pragma once
// The receive targets read their input as a short script: at most 16 lines,
// each a first byte that picks who sends and where, then the message body.
#include <cstdint>
#include <string_view>

namespace sorvane::fuzzing {

template <class Step>
void for_each_script_line(std::string_view input, Step step) {
  std::size_t at = 0;
  for (int n = 0; n < 16 && at < input.size(); ++n) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    step(static_cast<std::uint8_t>(line[0]), line.substr(1));
  }
}

}  // namespace sorvane::fuzzing
