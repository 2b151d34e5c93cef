#include "sorvane/platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sorvane {

namespace fs = std::filesystem;

namespace {

// The lock file may be removed by a failed start between our open and our
// lock; a lock on a file no longer at its name locks nothing anyone else sees.
bool still_named(int fd, const fs::path& file) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderLock::remove_file() { ::unlink(file_.c_str()); }

LockAttempt lock_data_folder(const fs::path& folder) {
  const fs::path file = folder / kFolderLockFile;
  LockAttempt attempt;
  // A few rounds are enough: each retry means another start removed the file.
  for (int round = 0; round < 8; ++round) {
    // Close-on-exec: the program started again after an erase takes the lock anew.
    bool made = true;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      // Read access is enough to lock, so a read-only folder still gets as far as saying so.
      fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0 && errno == ENOENT) continue;
    }
    if (fd < 0) {
      attempt.error = errno;
      return attempt;
    }
    int locked;
    do locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      attempt.held_elsewhere = error == EWOULDBLOCK;
      attempt.error = error;
      return attempt;
    }
    if (!still_named(fd, file)) {
      ::close(fd);
      continue;
    }
    attempt.lock = std::make_unique<FolderLock>(fd, file);
    attempt.made_file = made;
    return attempt;
  }
  attempt.error = EAGAIN;
  return attempt;
}

bool data_folder_in_use(const fs::path& folder) {
  const fs::path file = folder / kFolderLockFile;
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int locked;
  do locked = ::flock(fd, LOCK_SH | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  const bool in_use = locked != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // lets go of a shared lock taken here
  return in_use;
}

std::string already_running_reason(const std::string& folder) {
  return "it is already running with the data folder " + folder;
}

}  // namespace sorvane
