/*
 * Answers a media request: the path gives an id, the id gives an image or voice message, and the
 * message's ready file is read whole and returned. The database lock and the media lock are taken
 * one after the other, never together. The file is read with no lock held. A usable Range header
 * turns the reply into 206 with one slice, or 416 when the range cannot be met. Any other failure
 * gives a bare 404.
 */
#include "sorvane/app/media/media_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sorvane/app/media/media_range.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

// The whole of a regular file, or none on any failure.
std::optional<std::string> read_whole(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the last path part is a symlink.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // Only a regular file is read, and its fstat size sets the buffer up front.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A read cut off by a signal is simply retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Zero means the file ended early and is kept short; a negative result fails the whole
        // read.
        failed = n < 0;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    // A file cut short while read is served as far as it went.
    if (!failed) {
      bytes.resize(got);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string_view> header(const MediaRequest& request, std::string_view name) {
  // Names compare case-blind in ASCII, as HTTP header names do; the first match wins.
  for (const auto& [key, value] : request.headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(key[i]) == lower(name[i]);
    }
    if (same) return value;
  }
  return std::nullopt;
}

// A status with no headers and no body.
MediaResponse bare(int status) { return MediaResponse{status, {}, {}}; }

}  // namespace

MediaResponse not_found_response() { return bare(404); }

MediaResponse serve_media(Guarded<Db>& store, Guarded<MediaState>& media, const fs::path& data_dir,
                          const MediaRequest& request) {
  const auto id = media_request_id(request.path);
  if (!id) return not_found_response();

  std::optional<Message> message;
  {
    auto db = store.lock();
    message = get_message(*db, *id);
  }
  // Only image and voice rows are served here; file messages give 404.
  if (!message || (message->kind != "image" && message->kind != "voice")) return not_found_response();
  const auto meta = read_meta(message->body);
  if (!meta) return not_found_response();

  fs::path path;
  {
    auto locked = media.lock();
    TransferStore* state = media_state(*locked, data_dir);
    if (state == nullptr || !media_file_ready(state->dir, *id)) return not_found_response();
    path = state->dir / *id;
  }
  // Read with no lock held: a file removed meanwhile is simply not found.
  auto bytes = read_whole(path);
  if (!bytes) return not_found_response();

  MediaResponse r;
  r.status = 200;
  // nosniff stops the browser from guessing another type, and the policy sandboxes the content and
  // lets it load nothing.
  r.headers = {{"Content-Type", media_content_type(message->kind, meta->mime)},
               {"Accept-Ranges", "bytes"},
               {"Cache-Control", "no-cache"},
               {"X-Content-Type-Options", "nosniff"},
               {"Content-Security-Policy", "default-src 'none'; sandbox"}};
  const auto asked = header(request, "Range");
  // With no Range, or one holding unusable bytes, the whole file goes out as 200.
  if (!asked || !range_value_usable(*asked)) {
    r.body = std::move(*bytes);
    return r;
  }
  const std::string length = std::to_string(bytes->size());
  const auto range = parse_range(*asked, bytes->size());
  if (!range) {
    MediaResponse refused = bare(416);
    refused.headers = {{"Content-Range", "bytes */" + length}};
    return refused;
  }
  r.status = 206;
  r.headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" + length);
  // For "bytes=100-199" on a 1000-byte file this takes 100 bytes from offset 100 and reports
  // "bytes 100-199/1000".
  r.body = bytes->substr(range->first, range->last - range->first + 1);
  return r;
}

}  // namespace sorvane
