#pragma once
// The files the page may name. A page is outside input: it may only ask the
// program to read a file the user picked or dropped in this window during
// this run, and to write one the user chose in a save dialog. The shell adds
// every path it hands to the page; commands that take a path ask here first
// and refuse anything else with kPathNotChosen. Any thread.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvane {

// Sendable: open-dialog answers and dropped files. Savable: save-dialog answers.
enum class PathUse { send, save };

inline constexpr std::string_view kPathNotChosen = "That file wasn't chosen in this window";

class PagePaths {
 public:
  void add(PathUse use, std::string path);
  // A dialog's answer: a path, a list of paths, or null (nothing to add).
  void add_answer(PathUse use, const nlohmann::json& answer);
  bool allowed(PathUse use, std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> send_;
  std::set<std::string, std::less<>> save_;
};

}  // namespace sorvane
