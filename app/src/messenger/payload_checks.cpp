/*
 * Screens payloads before any decryption. Binary chunks are checked by their header ids. Text
 * envelopes are kept only when addressed to this device, together with the sender id and either
 * the flat string members or the parsed JSON tree. opened_object accepts decrypted plaintext only
 * when it is a JSON object.
 */
#include "sorvane/app/messenger/payload_checks.h"

#include "sorvane/core/envelope.h"

namespace sorvane {

namespace {

std::string string_or_empty(const OrderedJson& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  // A non-object, a missing key or a non-string value all read as empty, so an envelope with no
  // "o" matches only an empty own id.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool chunk_addressed(ByteView payload, std::uint64_t own, std::uint64_t origin) {
  if (payload.size() < kMinBinaryEnvelope || payload.size() > kMaxBinaryEnvelope) return false;
  if (payload[0] != kBinaryEnvelopeTag) return false;
  // The tag is at byte 0, the origin at offset 1 and the destination at offset 9; both ids must
  // match.
  return get_u64(payload.data() + 9) == own && get_u64(payload.data() + 1) == origin;
}

EnvelopeFields AddressedEnvelope::fields() const {
  // The flat members are used when the fast path filled them; otherwise the tree is used.
  return members ? envelope_fields(*members) : envelope_fields(envelope);
}

std::optional<AddressedEnvelope> addressed_envelope(ByteView payload, std::string_view own_id) {
  // Oversized text is rejected before any parse.
  if (payload.size() > kMaxEnvelopeText) return std::nullopt;
  // This cheaper read is tried first; when it yields nothing, a full JSON parse is used.
  if (auto members = plain_string_members(as_text(payload))) {
    // Read exactly as the tree below would be.
    if (plain_member(*members, "o").value_or("") != own_id) return std::nullopt;
    std::string from(plain_member(*members, "f").value_or(""));
    return AddressedEnvelope{std::move(members), OrderedJson(), std::move(from)};
  }
  auto envelope = parse_json_value(as_text(payload));
  if (!envelope) return std::nullopt;
  // Envelopes for others are never passed on from here: relaying is the link layer's.
  if (string_or_empty(*envelope, "o") != own_id) return std::nullopt;
  std::string from = string_or_empty(*envelope, "f");
  return AddressedEnvelope{std::nullopt, std::move(*envelope), std::move(from)};
}

std::optional<OrderedJson> opened_object(ByteView plaintext) {
  auto message = parse_json_value(as_text(plaintext));
  if (!message || !message->is_object()) return std::nullopt;
  return message;
}

}  // namespace sorvane
