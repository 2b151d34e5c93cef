#pragma once
// A bound on real time in a test is there to turn a hang into a failure, not to
// time the code. Sanitized programs run several times slower, and CI runs two
// of them at once on two cores, so there every such bound is four times longer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>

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

// Waits for work started on another thread that may use the test's own
// objects (its captures, its stack). Failing the test while the work still
// runs would unwind and free what it uses, and a busy machine would then end
// the program with a segmentation fault and no word: so past the limit the
// test waits for the work three times as long again and then fails by
// throwing, or, if the work never ends, stops the program here and says so.
template <class T>
T wait_for_work(std::future<T>& future, std::chrono::milliseconds limit, const char* what) {
  if (future.wait_for(slack(limit)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish within %lld ms; waiting for it before failing\n", what,
                 static_cast<long long>(slack(limit).count()));
    if (future.wait_for(3 * slack(limit)) != std::future_status::ready) {
      std::fprintf(stderr, "%s is still running: stopping here rather than freeing what it uses\n", what);
      std::fflush(stderr);
      std::abort();
    }
    throw std::runtime_error(std::string(what) + " did not finish in time");
  }
  return future.get();
}

}  // namespace sorvane
