#pragma once
// Reading a value that work still under way goes on changing for a moment.
#include <chrono>
#include <thread>
#include <utility>

#include "sorvane/testing/slack.h"

namespace sorvane {

// What `read` gives once it has given the same for `polls` reads in a row,
// `step` apart, or when the limit passes.
template <class Read>
auto once_still(Read read, std::chrono::milliseconds step, int polls,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto seen = read();
  const auto deadline = std::chrono::steady_clock::now() + slack(limit);
  for (int still = 0; still < polls && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(step);
    auto now = read();
    still = now == seen ? still + 1 : 0;
    seen = std::move(now);
  }
  return seen;
}

}  // namespace sorvane
