/*
 * Reads wall-clock milliseconds since the Unix epoch through one process-wide SystemClock
 * instance.
 */
#include "sorvane/core/clock.h"

namespace sorvane {

std::int64_t SystemClock::wall_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

SystemClock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace sorvane
