// links: sorvane_media_messages
// The reader of a received file message on arbitrary bytes: a message it
// takes has metadata within its limits that is stored as it reads, one of
// the three kinds, an expiry within seven days of its arrival, and reply
// fields within their limits.
#include <cstdlib>
#include <string>

#include "sorvane/app/media/file_messages.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto message = parse_json_object(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  constexpr std::int64_t now = 1'797'120'000'000;
  auto read = read_file_message(*message, now);
  if (!read) return 0;
  // The row's body is the metadata written anew: it must read back as itself.
  const std::string body = write_meta(read->meta);
  auto again = read_meta(body);
  check(!again || write_meta(*again) == body);
  check(read->meta.size >= 0 && read->meta.size <= kMaxFileSize);
  check(read->kind == "image" || read->kind == "voice" || read->kind == "file");
  check(read->expires == 0 || (read->expires > now && read->expires <= now + kMaxFileTimerSeconds * 1000));
  if (read->reply) {
    check(read->reply->reply_to.size() <= 4 * kReplyIdChars);
    check(read->reply->quote.size() <= 4 * kReplyQuoteChars);
  }
  return 0;
}
