#pragma once
// One program per data folder: an advisory lock (flock) on the file
// sorvane.lock in the folder, held as long as its FolderLock lives. The
// system lets the lock go when the process ends, however it ends, so a crash
// never leaves a stale lock behind; the file itself stays and means nothing
// while no process holds it.
#include <filesystem>
#include <memory>
#include <string>

namespace sorvane {

inline constexpr const char* kFolderLockFile = "sorvane.lock";

class FolderLock {
 public:
  FolderLock(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Removes the lock file while still holding the lock, for a start that made
  // the file and then failed; a process that opened it meanwhile finds it
  // gone once it holds the lock and tries again.
  void remove_file();

 private:
  int fd_;
  std::filesystem::path file_;
};

struct LockAttempt {
  std::unique_ptr<FolderLock> lock;  // none when not taken
  bool held_elsewhere = false;       // another process holds it
  int error = 0;                     // else the errno that stopped it
  bool made_file = false;            // this attempt created the lock file
};

// Takes the folder's lock without waiting, creating the lock file (mode 0600)
// when missing.
LockAttempt lock_data_folder(const std::filesystem::path& folder);

// Whether another process holds the folder's lock now. Creates nothing and
// holds nothing: a missing folder or lock file is not in use.
bool data_folder_in_use(const std::filesystem::path& folder);

// "it is already running with the data folder <folder>".
std::string already_running_reason(const std::string& folder);

}  // namespace sorvane
