#pragma once
// A notifier for tests: counts every "changed" (no merging of bursts) and
// keeps every notification, whatever the focus. Any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/app/messenger/ui.h"
#include "sorvane/testing/once_still.h"

namespace sorvane {

// Rung by every RecordingUi it is given to: one waiter can sleep until any of
// several applications tells its window of a change, instead of polling them.
class ChangeBell {
 public:
  void ring() {
    {
      std::lock_guard lock(mu_);
      ++rings_;
    }
    rung_.notify_all();
  }
  std::uint64_t rings() const {
    std::lock_guard lock(mu_);
    return rings_;
  }
  // True once the count has passed `seen`; false when `until` came first.
  bool wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(mu_);
    return rung_.wait_until(lock, until, [&] { return rings_ > seen; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable rung_;
  std::uint64_t rings_ = 0;
};

class RecordingUi final : public Ui {
 public:
  RecordingUi() = default;
  explicit RecordingUi(std::shared_ptr<ChangeBell> bell) : bell_(std::move(bell)) {}

  struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
  };

  void changed() override {
    {
      std::lock_guard lock(mu_);
      ++changes_;
    }
    if (bell_) bell_->ring();
  }
  void notify(std::string title, std::string body) override {
    std::lock_guard lock(mu_);
    notifications_.push_back({std::move(title), std::move(body)});
  }

  int changes() const {
    std::lock_guard lock(mu_);
    return changes_;
  }
  // The count once no "changed" has come for a fifth of a second (waiting ten
  // seconds at most): starting and meeting go on telling the window for a
  // moment, and a test that counts what one action causes starts after them.
  int settled_changes() const {
    return once_still([this] { return changes(); }, std::chrono::milliseconds(50), 4);
  }
  std::vector<Notification> notifications() const {
    std::lock_guard lock(mu_);
    return notifications_;
  }

 private:
  const std::shared_ptr<ChangeBell> bell_;
  mutable std::mutex mu_;
  int changes_ = 0;
  std::vector<Notification> notifications_;
};

}  // namespace sorvane
