/*
 * Turns a picked path into a PreparedItem that is ready to send. A photo is read in full, handed
 * to prepare_photo and sent as its WebP output; any other file is sent as its own bytes. Either
 * way a Meta record is built from the bytes that will actually go out. Reading goes through an
 * owning descriptor wrapper and a bounded reader, so an oversized file is caught without being
 * read whole. Failures come back as user-facing text in the Result.
 */
#include "sorvane/app/media/prepare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "sorvane/core/json_read.h"
#include "sorvane/core/media_names.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

// Shared by every failed stat, open or read.
constexpr const char* kCouldNotRead = "Could not read that file";

// Owns one descriptor and closes it on destruction; copying is deleted so it is never closed
// twice, and open_for_reading returns it as a prvalue, which relies on guaranteed copy elision.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    // A negative value is a failed open, with nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Only an interrupted open is retried; any other failure yields an invalid Fd, and callers do not
// look at errno.
Fd open_for_reading(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

// At most `bound` bytes from the start of the file; none when a read fails.
// Only an interrupted read is tried again.
std::optional<Bytes> read_up_to(int fd, std::size_t bound) {
  Bytes out;
  // Starts at 64 KiB and doubles after each read up to 4 MiB (1 << 22), so a small file costs one
  // short read and a large one few calls.
  std::size_t chunk = 1 << 16;
  while (out.size() < bound) {
    const std::size_t at = out.size();
    const std::size_t want = std::min(chunk, bound - at);
    // The buffer grows before the read so read writes into owned storage, then shrinks to what
    // arrived.
    out.resize(at + want);
    const ssize_t got = ::read(fd, out.data() + at, want);
    if (got < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    out.resize(at + static_cast<std::size_t>(got));
    // Zero bytes is end of file; the loop also ends once `bound` bytes are held, so asking for one
    // more than a limit shows whether the file exceeds it.
    if (got == 0) break;
    chunk = std::min<std::size_t>(chunk * 2, 1 << 22);
  }
  return out;
}

}  // namespace

std::string default_file_name() { return "file"; }
std::string file_too_big_text() { return "Files can be up to 4 MB over Bluetooth"; }
std::string photo_format_error() { return "That photo format isn't supported. Send it as a file instead."; }

std::string clip_file_name(std::string_view component) {
  const std::string text = without_format_characters(component);
  return clip_file_name_units(trim_unicode(text), kMaxFileNameUnits);
}

Meta new_outgoing_meta(ByteView bytes, std::string name, std::string mime, std::uint32_t width,
                       std::uint32_t height, std::string thumb) {
  Meta m;
  m.sha = sha256_hex(bytes);
  m.fid = new_transfer_id();
  m.name = std::move(name);
  m.mime = std::move(mime);
  m.size = static_cast<std::int64_t>(bytes.size());
  m.n = chunk_count(m.size);
  // Photos are at most 1280 pixels a side; the record's fields are signed.
  m.w = static_cast<std::int32_t>(width);
  m.h = static_cast<std::int32_t>(height);
  m.thumb = std::move(thumb);
  return m;
}

Result<PreparedPhoto> import_photo(const fs::path& path) {
  Fd fd = open_for_reading(path);
  if (!fd.valid()) return Error{kCouldNotRead};
  // The file's bytes are the decode's first allocation, so they share its budget.
  auto bytes = read_up_to(fd.get(), static_cast<std::size_t>(kDecodeBudget) + 1);
  // One byte over the budget reads as an unsupported photo, the same answer as a failed decode.
  if (!bytes || bytes->size() > kDecodeBudget) return Error{photo_format_error()};
  auto photo = prepare_photo(*bytes, path.filename().native());
  if (!photo) return Error{photo_format_error()};
  return photo;
}

Result<PreparedItem> read_picked_file(const fs::path& path, bool photo) {
  if (photo) {
    auto prepared = import_photo(path);
    if (!prepared) return Error{prepared.error()};
    PreparedPhoto& p = prepared.value();
    // The limit applies to the encoded WebP, not to the picked file.
    if (p.webp.size() > static_cast<std::size_t>(kMaxFileSize)) return Error{file_too_big_text()};
    Meta meta = new_outgoing_meta(p.webp, "photo.webp", "image/webp", p.width, p.height, std::move(p.thumb));
    return PreparedItem{"image", std::move(meta), std::move(p.webp)};
  }

  // A file known to be too large is never opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error{kCouldNotRead};
  if (st.st_size > kMaxFileSize) return Error{file_too_big_text()};
  std::optional<Bytes> bytes;
  {
    Fd fd = open_for_reading(path);
    if (!fd.valid()) return Error{kCouldNotRead};
    bytes = read_up_to(fd.get(), kReadBound);
  }
  if (!bytes) return Error{kCouldNotRead};
  // Checked again on the bytes actually read, since the file can change between the stat and the
  // read.
  if (bytes->size() > static_cast<std::size_t>(kMaxFileSize)) return Error{file_too_big_text()};

  std::string name = clip_file_name(path.filename().native());
  // Clipping may strip the whole name, so an empty result falls back to the default.
  if (name.empty()) name = default_file_name();
  const std::string mime = mime_for_name(name);
  Meta meta = new_outgoing_meta(*bytes, std::move(name), mime, 0, 0, {});
  return PreparedItem{"file", std::move(meta), std::move(*bytes)};
}

}  // namespace sorvane
