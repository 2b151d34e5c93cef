#pragma once
// A notifier for tests: counts every "changed" (no merging of bursts) and
// keeps every notification, whatever the focus. Any thread.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/app/messenger/ui.h"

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
