#pragma once
// File permissions for tests that check them: a file's mode bits, and running
// a step as a user whom permissions stop, even when the tests run as root.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace sorvane {

// The permission bits (with set-id and sticky bits) of the path itself, not
// of what a link names; 0 when it cannot be looked at.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs `f` on this thread as the user "nobody" as far as files go. As root,
// permissions alone stop nothing: the thread's file-system uid becomes 65534
// for the call, which drops root's right to pass over them. As any other user
// the call runs as it is (that user's permissions already apply).
template <class F>
auto as_nobody(F f) {
  const bool root = ::geteuid() == 0;
  if (root && (::setfsuid(65534), ::setfsuid(static_cast<uid_t>(-1))) != 65534)
    throw std::runtime_error("cannot change the file-system uid");
  struct Restore {
    bool root;
    ~Restore() {
      if (root) ::setfsuid(0);
    }
  } restore{root};
  return f();
}

}  // namespace sorvane
