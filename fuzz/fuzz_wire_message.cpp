// links: sorvane_app_wire_message
// The readers of a received mesh message on arbitrary bytes: the reply
// preview, string keys and sticker handles of a JSON object, clipping and the
// one-line preview of a body. Each stays within its limits and never splits
// a character.
#include <cstdlib>
#include <string>

#include "sorvane/app/messenger/wire_message.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_prefix(std::string_view part, std::string_view whole) { return whole.substr(0, part.size()) == part; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::size_t n = size == 0 ? 1 : 1 + data[0] % 130;
  const std::string clipped = clip_chars(text, n);
  check(is_prefix(clipped, text) && count_scalars(clipped) <= n);

  if (parse_sticker_handle(text)) check(text.size() <= 4 + 12 + 7 && is_prefix("sor:", text));

  Message stored;
  stored.kind = size > 0 && data[0] % 2 ? "voice" : "text";
  stored.body = std::string(text);
  const std::string line = preview_text(stored);
  if (stored.kind == "text") check(count_scalars(line) <= kPreviewChars && line.find('\n') == std::string::npos);

  auto message = parse_json_object(text);
  if (!message) return 0;
  for (const char* key : {"k", "id", "b", "r", "g", "sk"}) {
    std::string value = json_str_or_empty(*message, key);
    auto it = message->find(key);
    if (it == message->end() || !it->is_string()) check(value.empty());
    if (std::string(key) == "sk" && parse_sticker_handle(value)) check(is_prefix("sor:", value));
  }
  if (auto reply = reply_fields(*message)) {
    check(message->contains("rp"));
    check(count_scalars(reply->reply_to) <= kReplyIdChars && count_scalars(reply->quote) <= kReplyQuoteChars &&
          count_scalars(reply->quote_author) <= kReplyIdChars);
  } else {
    check(!message->contains("rp"));
  }
  return 0;
}
