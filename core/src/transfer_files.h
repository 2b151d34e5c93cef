#pragma once
// File helpers shared by the transfer engine and its state file: paths of a
// fid's files, and POSIX reads and writes that repeat interrupted calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "sorvane/core/bytes.h"

namespace sorvane::transfer_files {

inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kGoneSuffix = ".gone";

// The path of the fid's finished file (empty suffix), partial file or gone marker;
// none when the fid is malformed, so an outside fid never reaches the file system.
std::optional<std::filesystem::path> fid_path(const std::filesystem::path& dir, std::string_view fid,
                                              std::string_view suffix = {});

std::error_code errno_code();

// A descriptor closed when it goes out of scope; close() reports the error of an explicit close.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  std::error_code close();

 private:
  int fd_ = -1;
};

Fd open_file(const std::filesystem::path& path, int flags);
// Reads exactly out.size() bytes at the offset; end of file before that is an error.
std::error_code read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
// Writes all bytes at the offset; a write that accepts nothing is an error.
std::error_code write_all_at(int fd, ByteView data, std::uint64_t offset);
// The file's whole content, at most max_len bytes (a longer file is an error).
std::optional<Bytes> read_whole(const std::filesystem::path& path, std::uint64_t max_len);
bool exists(const std::filesystem::path& path);
void remove_quietly(const std::filesystem::path& path);

}  // namespace sorvane::transfer_files
