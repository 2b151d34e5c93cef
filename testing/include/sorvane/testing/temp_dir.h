#pragma once
// A fresh private folder (mode 0700) for one test, removed with everything in
// it when the object goes.
#include <filesystem>
#include <string_view>

namespace sorvane {

class TempDir {
 public:
  // "<parent>/<prefix>-XXXXXX"; throws std::runtime_error when it cannot be made.
  // A parent of its own (for example /tmp) keeps paths short where that matters
  // (Unix socket names).
  explicit TempDir(std::string_view prefix = "sorvane-test",
                   const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace sorvane
