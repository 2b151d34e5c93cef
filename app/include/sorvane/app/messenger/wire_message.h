#pragma once
// Mesh messages (WireMessage, live_state.h): the frame every message shares
// and the builder every sender uses, plus the small text helpers of the
// messaging code: clipping by characters, the reply preview of an incoming
// message, sticker handles, reading a string key, and the one-line preview of
// a stored message.
//
// Everything here is pure and may be called from any thread; the overload
// that takes the application state only reads its wall clock (and lives with
// the sending path, sending.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/app/store/store.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

struct Messenger;

// A mesh message: a JSON object whose keys keep the order they were added in
// (k, id, ts, then b, r and the keys of each kind), sent as compact text.
using WireMessage = OrderedJson;

// Limits of the reply preview keys, applied by the reader.
inline constexpr std::size_t kReplyIdChars = 64;
inline constexpr std::size_t kReplyQuoteChars = 120;
// A stored message previews in at most this many characters.
inline constexpr std::size_t kPreviewChars = 100;
// The caption of a sticker whose stored body carries none.
inline constexpr std::string_view kDefaultStickerEmoji = kDefaultEmoji;

// A new message: k = kind, id = the given id or a fresh one (new_message_id),
// ts = now (Unix ms, written unsigned), then b and r only when not empty.
WireMessage new_message(std::int64_t now, std::string_view kind, std::string_view body, std::string_view target,
                        std::optional<std::string_view> id = std::nullopt);
// The same, stamped with the application's wall clock.
WireMessage new_message(const Messenger& m, std::string_view kind, std::string_view body, std::string_view target,
                        std::optional<std::string_view> id = std::nullopt);

// The first n characters (Unicode scalar values) of a text; never splits one.
std::string clip_chars(std::string_view text, std::size_t n);

// What an incoming message says it replies to, to be stored with it.
struct ReplyFields {
  std::string reply_to;
  std::string quote;
  std::string quote_author;

  bool operator==(const ReplyFields&) const = default;
};
// None without an `rp` key; otherwise rp, rq and ra as strings (anything else
// reads as empty), clipped to 64, 120 and 64 characters.
std::optional<ReplyFields> reply_fields(const OrderedJson& message);

// "sor:" and a pose of 1 to 12 letters a-z, optionally "@" and six digits 0-9a-f.
bool parse_sticker_handle(std::string_view text);

// The key's string value; "" when it is missing or not a string (never a
// number's JSON text, unlike json_str). "" too when `object` is no object.
std::string json_str_or_empty(const OrderedJson& object, std::string_view key);

// The one-line preview of a stored message, by its kind (never fails).
std::string preview_text(const Message& msg);

}  // namespace sorvane
