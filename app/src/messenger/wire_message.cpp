// The common frame of mesh messages and the small text helpers of messaging.
#include "sorvane/app/messenger/wire_message.h"

#include <string>

#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/meta.h"

namespace sorvane {

// Builds a JSON object with the kind under "k", an id under "id" (the given one, or a fresh one
// from new_message_id) and the time under "ts". The body "b" and target "r" are added only when
// non-empty, so a receiver sees absent keys rather than empty strings.
WireMessage new_message(std::int64_t now, std::string_view kind, std::string_view body, std::string_view target,
                        std::optional<std::string_view> id) {
  WireMessage msg = WireMessage::object();
  msg["k"] = std::string(kind);
  msg["id"] = id ? std::string(*id) : new_message_id();
  // A negative time is clamped to 0 before the cast, since casting -5 to an unsigned 64-bit value
  // would wrap to a huge number.
  msg["ts"] = static_cast<std::uint64_t>(now < 0 ? 0 : now);
  if (!body.empty()) msg["b"] = std::string(body);
  if (!target.empty()) msg["r"] = std::string(target);
  return msg;
}

std::string clip_chars(std::string_view text, std::size_t n) { return std::string(first_scalars(text, n)); }

// Returns nothing unless the message is an object with an "rp" key. The id, quote and author are
// each clipped, and a missing or non-string field becomes empty through json_str_or_empty.
std::optional<ReplyFields> reply_fields(const OrderedJson& message) {
  if (!message.is_object() || !message.contains("rp")) return std::nullopt;
  return ReplyFields{clip_chars(json_str_or_empty(message, "rp"), kReplyIdChars),
                     clip_chars(json_str_or_empty(message, "rq"), kReplyQuoteChars),
                     clip_chars(json_str_or_empty(message, "ra"), kReplyIdChars)};
}

// Accepts "sor:" followed by a pose of 1 to 12 lowercase ASCII letters, optionally followed by "@"
// and a remainder that must pass is_lower_hex with 6. For example, "sor:wave" passes, while
// "sor:Wave" (capital letter) and "sor:" (empty pose) fail.
bool parse_sticker_handle(std::string_view text) {
  constexpr std::string_view prefix = "sor:";
  if (text.size() < prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = text.substr(prefix.size());
  const auto at = rest.find('@');
  // With no '@', at is npos and substr takes the whole remainder as the pose.
  std::string_view pose = rest.substr(0, at);
  if (pose.empty() || pose.size() > 12) return false;
  for (char c : pose)
    if (c < 'a' || c > 'z') return false;
  if (at == std::string_view::npos) return true;
  return is_lower_hex(rest.substr(at + 1), 6);
}

// A non-object, a missing key or a non-string value gives an empty string, so callers never throw
// on malformed input.
std::string json_str_or_empty(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

namespace {

std::string voice_preview(const Message& msg) {
  auto meta = read_meta(msg.body);
  if (!meta) return "Voice message";
  // dur is in milliseconds: 125000 gives 2 minutes and 5 seconds, padded to "05", so the preview
  // reads "Voice message (2:05)".
  const std::int64_t minutes = meta->dur / 60'000;
  const std::int64_t seconds = (meta->dur / 1'000) % 60;
  std::string secs = std::to_string(seconds);
  if (secs.size() < 2) secs.insert(0, "0");
  return "Voice message (" + std::to_string(minutes) + ":" + secs + ")";
}

std::string poll_preview(const Message& msg) {
  std::string question;
  // A body that does not parse, or has no string "q", yields "Poll: " with nothing after it.
  if (auto poll = parse_json_value(msg.body)) question = json_str_or_empty(*poll, "q");
  return "Poll: " + question;
}

}  // namespace

// Each special kind maps to a fixed label or a short derived one. Any other kind shows its body
// with newlines turned into spaces, clipped to kPreviewChars.
std::string preview_text(const Message& msg) {
  const std::string& kind = msg.kind;
  if (kind == "deleted") return "Deleted message";
  if (kind == "sticker") {
    // A sticker body carries its emoji after a tab: a body "x\ty" shows "Sticker y", and a body
    // with no tab uses the default emoji.
    const auto tab = msg.body.find('\t');
    return "Sticker " + (tab == std::string::npos ? std::string(kDefaultStickerEmoji) : msg.body.substr(tab + 1));
  }
  if (kind == "image") return "Photo";
  if (kind == "voice") return voice_preview(msg);
  if (kind == "wave") return "Wave";
  if (kind == "poll") return poll_preview(msg);
  if (kind == "file") {
    auto meta = read_meta(msg.body);
    return meta ? meta->name : std::string("File");
  }
  std::string line = msg.body;
  for (char& c : line)
    if (c == '\n') c = ' ';
  return clip_chars(line, kPreviewChars);
}

}  // namespace sorvane
