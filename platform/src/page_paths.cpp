/*
 * Records, under a mutex, the paths a page may name, in separate sets for sending and saving;
 * add_answer takes a dialog's string or array answer, and allowed checks for an exact match.
 */
#include "sorvane/platform/page_paths.h"

namespace sorvane {

void PagePaths::add(PathUse use, std::string path) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  (use == PathUse::send ? send_ : save_).insert(std::move(path));
}

void PagePaths::add_answer(PathUse use, const nlohmann::json& answer) {
  if (answer.is_string()) {
    add(use, answer.get<std::string>());
  } else if (answer.is_array()) {
    for (const auto& p : answer)
      if (p.is_string()) add(use, p.get<std::string>());
  }
}

bool PagePaths::allowed(PathUse use, std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto& set = use == PathUse::send ? send_ : save_;
  return set.find(path) != set.end();
}

}  // namespace sorvane
