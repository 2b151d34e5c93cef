#pragma once
// The file metadata record sent as the body of a file, photo or voice message,
// and the JSON field readers shared with the board: they never fail, and
// missing keys, wrong types, huge numbers and characters beyond the Basic
// Multilingual Plane all have a defined answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/core/bytes.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

inline constexpr std::int64_t kMaxFileSize = 4'194'304;
inline constexpr std::int64_t kChunkSize = 8'192;
inline constexpr std::size_t kMaxMetaText = 16'000;  // UTF-16 units of the whole body
inline constexpr std::int64_t kMaxVoiceMillis = 305'000;

struct Meta {
  std::string fid;    // 8 to 32 of a-z 0-9
  std::string name;   // at most 120 UTF-16 units
  std::string mime;   // at most 80 UTF-16 units
  std::int64_t size = 0;
  std::string sha;    // 64 lower-case hex
  std::uint32_t n = 0;  // max(1, ceil(size / 8192))
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::string thumb;  // base64, at most 12,000 UTF-16 units
  std::int64_t dur = 0;  // voice note milliseconds, 0..305,000
  std::string wave;   // base64, at most 120 UTF-16 units

  bool operator==(const Meta&) const = default;
};

// Compact JSON, keys fid name mime size sha n, then w and h when w > 0, thumb
// when not empty, dur when above 0, wave when not empty.
std::string write_meta(const Meta& m);
// None for any body that breaks the limits; texts are clipped, not refused.
std::optional<Meta> read_meta(std::string_view text);

// A string's content; any other value as its compact JSON text; "" when missing.
std::string json_str(const OrderedJson& object, std::string_view key);
// Integers wrap to their low 32 bits; floats and numeric strings truncate and
// saturate; other types and unreadable strings give the fallback.
std::int32_t json_i32(const OrderedJson& object, std::string_view key, std::int32_t fallback);
// Integers as they are (a larger positive one saturates); floats and numeric
// strings truncate and saturate; anything else gives 0.
std::int64_t json_i64(const OrderedJson& object, std::string_view key);
// The longest prefix of whole characters within `limit` UTF-16 units.
std::string clip_utf16(std::string_view text, std::size_t limit);

// 20 lower-case hex characters: the start of a random version-4 UUID.
std::string new_transfer_id();
std::string sha256_hex(ByteView bytes);

}  // namespace sorvane
