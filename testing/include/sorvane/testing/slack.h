#pragma once
// A bound on real time in a test is there to turn a hang into a failure, not to
// time the code. Sanitized programs run several times slower, and CI runs two
// of them at once on two cores, so there every such bound is four times longer.
#include <chrono>

// Whether this program runs under the address or thread sanitizer: g++ says
// so with its own macros, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SORVANE_SANITIZED 1
#endif
#endif

namespace sorvane {

#ifdef SORVANE_SANITIZED
inline constexpr int kTestSlack = 4;
#else
inline constexpr int kTestSlack = 1;
#endif

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> slack(std::chrono::duration<Rep, Period> limit) {
  return limit * kTestSlack;
}

}  // namespace sorvane
