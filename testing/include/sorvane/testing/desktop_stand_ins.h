#pragma once
// A stand-in for the desktop's launcher: it records the URIs it was asked to
// open. Thread-safe. (The paths the window handed the page are the platform's
// own PagePaths, used as they are.)
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/platform/launcher.h"
#include "sorvane/platform/page_paths.h"

namespace sorvane {

class RecordingLauncher final : public Launcher {
 public:
  std::optional<std::string> open_uri(const std::string& uri) override {
    std::lock_guard lock(mu_);
    uris_.push_back(uri);
    return failure_;
  }
  std::vector<std::string> uris() const {
    std::lock_guard lock(mu_);
    return uris_;
  }
  // The next opens fail with this text (none: they succeed).
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> uris_;
  std::optional<std::string> failure_;
};

}  // namespace sorvane
