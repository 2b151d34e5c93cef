#pragma once
// Stand-ins for what the desktop gives the application state: a launcher
// that records the URIs it was asked to open, and the set of paths the
// window handed the page (its file dialogs and drops). Thread-safe.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/platform/launcher.h"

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

class PagePaths {
 public:
  // As if the user chose this path in a dialog (or dropped it) for this use.
  void choose(PagePathUse use, const std::string& path) {
    std::lock_guard lock(mu_);
    chosen_.emplace(use, path);
  }
  bool chosen(PagePathUse use, const std::string& path) const {
    std::lock_guard lock(mu_);
    return chosen_.contains({use, path});
  }

 private:
  mutable std::mutex mu_;
  std::set<std::pair<PagePathUse, std::string>> chosen_;
};

}  // namespace sorvane
