#pragma once
// A bound on real time in a test is there to turn a hang into a failure, not to
// time the code. Sanitized programs run several times slower, and CI runs two
// of them at once on two cores, so there every such bound is four times longer.
#include <chrono>

namespace sorvane {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kTestSlack = 4;
#else
inline constexpr int kTestSlack = 1;
#endif

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> slack(std::chrono::duration<Rep, Period> limit) {
  return limit * kTestSlack;
}

}  // namespace sorvane
