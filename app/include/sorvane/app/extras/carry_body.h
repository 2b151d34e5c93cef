#pragma once
// The body of a carry message, which hands a directly linked peer a sealed
// packet to hold for someone out of reach: {"d": the destination's peer id,
// "x": until when to hold it (Unix ms), "p": standard base64 of the packet}.
// Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/core/bytes.h"

namespace sorvane {

// A packet held for others is at most this long, and held at most a day.
inline constexpr std::size_t kCarryPacketBytes = 2048;
inline constexpr std::int64_t kCarryLifetimeMs = 86'400'000;

struct CarryBody {
  std::string d;       // 16 lower-case hexadecimal digits
  std::int64_t x = 0;  // 0 when absent or not a JSON integer in the signed 64-bit range
  Bytes packet;        // at most kCarryPacketBytes
};

// Reads a received body; none when it is no JSON object, `d` is not 16
// lower-case hexadecimal digits, or `p` (empty when absent or not a text) is
// not canonical standard base64 of at most kCarryPacketBytes.
std::optional<CarryBody> read_carry_body(std::string_view text);
// The body's compact JSON text, keys d, x, p.
std::string carry_body_text(std::string_view d, std::int64_t x, ByteView packet);
// The first 24 lower-case hexadecimal digits of the packet's SHA-256.
std::string carry_id(ByteView packet);
// The value put into [low, high] (low <= high).
std::int64_t clamp_ms(std::int64_t value, std::int64_t low, std::int64_t high);

}  // namespace sorvane
