/*
 * Wraps the POSIX calls the transfer code needs. It builds a fid's paths inside the media folder
 * and opens files through an owning Fd. Its positioned reads and writes retry on EINTR and loop
 * until every byte is done. read_whole builds on these to load a bounded regular file in full.
 */
#include "transfer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sorvane/core/transfer.h"

namespace sorvane::transfer_files {

std::optional<std::filesystem::path> fid_path(const std::filesystem::path& dir, std::string_view fid,
                                              std::string_view suffix) {
  if (!is_fid(fid)) return std::nullopt;
  std::string name(fid);
  name += suffix;
  return dir / name;
}

std::error_code errno_code() { return {errno, std::generic_category()}; }

Fd::~Fd() {
  // The destructor ignores close errors; callers who need them call close() first.
  if (fd_ >= 0) ::close(fd_);
}

std::error_code Fd::close() {
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close fails, so it is never retried.
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? std::error_code{} : errno_code();
}

Fd open_file(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    // What peers send is for this user's eyes only.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

std::error_code read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t r = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    // A return of 0 means end of file came before out was full, so it is reported as an I/O error
    // instead of returning a short buffer.
    if (r == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(r);
  }
  return {};
}

std::error_code write_all_at(int fd, ByteView data, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    if (w == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(w);
  }
  return {};
}

std::optional<Bytes> read_whole(const std::filesystem::path& path, std::uint64_t max_len) {
  Fd fd = open_file(path, O_RDONLY);
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  // Non-regular files, and anything over max_len, are refused before the buffer is allocated.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > max_len)
    return std::nullopt;
  Bytes out(static_cast<std::size_t>(st.st_size));
  if (read_exact_at(fd.get(), out, 0)) return std::nullopt;
  // A file that grew after fstat would otherwise be read short without notice.
  std::uint8_t extra;
  ssize_t r;
  do {
    r = ::pread(fd.get(), &extra, 1, st.st_size);
  } while (r < 0 && errno == EINTR);
  // Reading exactly zero bytes past the old end confirms the size still holds; one more byte or a
  // read error rejects the file.
  if (r != 0) return std::nullopt;
  return out;
}

bool exists(const std::filesystem::path& path) {
  std::error_code ec;
  // Any error while checking counts as not existing.
  return std::filesystem::exists(path, ec);
}

// The result of unlink is ignored, so a missing file is not an error.
void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace sorvane::transfer_files
