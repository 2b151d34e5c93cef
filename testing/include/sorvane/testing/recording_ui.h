#pragma once
// A notifier for tests: counts every "changed" (no merging of bursts) and
// keeps every notification, whatever the focus. Any thread.
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/app/messenger/ui.h"
#include "sorvane/testing/once_still.h"

namespace sorvane {

class RecordingUi final : public Ui {
 public:
  struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
  };

  void changed() override {
    std::lock_guard lock(mu_);
    ++changes_;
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
  mutable std::mutex mu_;
  int changes_ = 0;
  std::vector<Notification> notifications_;
};

}  // namespace sorvane
