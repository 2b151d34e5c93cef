/*
 * Reads and writes the JSON body of a carried packet, made of a 16-digit lowercase hex "d", an
 * integer "x" and a base64 packet "p", and derives a short carry id from the packet's SHA-256
 * digest.
 */
#include "sorvane/app/extras/carry_body.h"

#include <algorithm>

#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

std::optional<CarryBody> read_carry_body(std::string_view text) {
  auto object = parse_json_object(text);
  if (!object) return std::nullopt;
  CarryBody body;
  body.d = json_str_or_empty(*object, "d");
  if (!is_lower_hex(body.d, 16)) return std::nullopt;
  auto packet = base64_decode(json_str_or_empty(*object, "p"));
  // If "p" does not decode, or decodes to more than kCarryPacketBytes, the whole body is rejected.
  if (!packet || packet->size() > kCarryPacketBytes) return std::nullopt;
  body.packet = std::move(*packet);
  auto x = object->find("x");
  // A missing or non-integer "x" reads as 0 and does not reject the body.
  body.x = x == object->end() ? 0 : json_integer(*x).value_or(0);
  return body;
}

std::string carry_body_text(std::string_view d, std::int64_t x, ByteView packet) {
  OrderedJson body;
  body["d"] = std::string(d);
  body["x"] = x;
  body["p"] = base64_encode(packet);
  return json_dump(body);
}

std::string carry_id(ByteView packet) {
  const Key32 digest = sha256(packet);
  // This keeps 24 hex digits, which is the first 12 bytes of the 32-byte digest.
  return to_hex(digest).substr(0, 24);
}

std::int64_t clamp_ms(std::int64_t value, std::int64_t low, std::int64_t high) { return std::clamp(value, low, high); }

}  // namespace sorvane
