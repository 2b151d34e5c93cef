/*
 * Saves bytes to a file so that readers see either the old content or the whole new content, never
 * a partial write. replace_file writes into a fresh side file, syncs it, renames it over the
 * target and then syncs the folder. save_json_file and save_json_plain run that path with a side
 * file derived from the target name; the first logs a warning on failure and the second ignores
 * the result. make_private_folder creates missing folders, parents first, with owner-only access,
 * and narrows an existing folder it owns.
 */
#include "sorvane/core/json_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sorvane/core/log.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

// A single write may accept fewer bytes than asked, so this loops until all are written; EINTR is
// retried, and a zero-byte result counts as failure so the loop cannot spin forever.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Makes the rename itself durable. A failure here cannot undo the rename, so it
// does not change the answer: the store already holds the new content.
void fsync_folder(const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_retrying(fd);
  ::close(fd);
}

// The mode passed to open is reduced by the umask, so fchmod afterwards sets exactly the requested
// mode.
int open_tmp(const fs::path& tmp, mode_t mode) {
  // A leftover could carry wider permissions, or be a link to elsewhere: start afresh.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return -1;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return -1;
  }
  return fd;
}

}  // namespace

// For example "state.json" gives "state.json.tmp", and "store" gives "store.json.tmp".
fs::path json_tmp_path(const fs::path& store) {
  fs::path out = store;
  return out.replace_extension("json.tmp");
}

bool replace_file(const fs::path& target, const fs::path& tmp, std::string_view bytes,
                  std::optional<mode_t> private_mode) {
  int fd = open_tmp(tmp, private_mode.value_or(0600));
  if (fd < 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The short-circuit order matters: rename only runs once the bytes are written and synced, so a
  // crash cannot leave the target half-written.
  bool ok = write_all(fd, bytes) && fsync_retrying(fd) && ::rename(tmp.c_str(), target.c_str()) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  fsync_folder(target);
  return true;
}

bool save_json_file(const fs::path& store, std::string_view bytes, const char* log_target) {
  if (replace_file(store, json_tmp_path(store), bytes)) return true;
  logger(log_target)->warn("could not save {}", store.string());
  return false;
}

bool make_private_folder(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    // Made wider by an earlier version: narrowed, as long as it is ours to change.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
    return true;
  }
  const fs::path parent = folder.parent_path();
  // The parent != folder test stops the recursion at a root path, whose parent is itself.
  if (!parent.empty() && parent != folder && !fs::exists(parent, ec)) {
    if (!make_private_folder(parent, ec)) return false;
  }
  // EEXIST is accepted because another process may create the folder between the stat and this
  // mkdir.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  // Success clears ec, which the fs::exists check above may have set.
  ec.clear();
  return true;
}

void save_json_plain(const fs::path& store, std::string_view bytes) {
  (void)replace_file(store, json_tmp_path(store), bytes);
}

}  // namespace sorvane
