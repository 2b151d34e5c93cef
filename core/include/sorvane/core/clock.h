#pragma once
// Time sources. Logic takes times as arguments; only the thin shells around it
// read a Clock, and tests hand them a ManualClock.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace sorvane {

using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant monotonic() const = 0;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t wall_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  Instant monotonic() const override { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() const override;
};

// A clock that moves only when told; safe to read from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t wall_ms = 1'700'000'000'000) : wall_(wall_ms) {}
  Instant monotonic() const override {
    std::lock_guard lock(mu_);
    return mono_;
  }
  std::int64_t wall_ms() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  void advance(Millis d) {
    std::lock_guard lock(mu_);
    mono_ += d;
    wall_ += d.count();
  }

 private:
  mutable std::mutex mu_;
  Instant mono_{std::chrono::hours(1)};
  std::int64_t wall_;
};

SystemClock& system_clock();

}  // namespace sorvane
