#pragma once
// Sealed envelopes: every mesh message and file chunk is encrypted for exactly
// one recipient. A fresh ephemeral X25519 key per envelope, two agreements
// (ephemeral-static and static-static), HKDF-SHA256 over both, AES-256-GCM
// with the sender id, recipient id and ephemeral key as associated data. The
// static-static agreement means an envelope opens only with the Identity of
// the sender that sealed it.
//
// JSON form: {"t":"x","f":sender,"o":recipient,"e":b64(E),"i":b64(nonce),"c":b64(ct||tag)}
// Binary form: 'y' || sender u64 || recipient u64 || E (32) || nonce (12) || ct || tag (16).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/core/bytes.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

inline constexpr std::string_view kKeyDerivationLabel = "sorvane-kx";
inline constexpr std::uint8_t kBinaryEnvelopeTag = 0x79;  // 'y'
inline constexpr std::size_t kBinaryEnvelopeHeaderLen = 61;
inline constexpr std::size_t kMinBinaryEnvelope = kBinaryEnvelopeHeaderLen + kGcmTagLen;  // 77
inline constexpr std::size_t kMaxBinaryEnvelope = 65'536;
// Largest plaintext a receiver accepts in each form; sealing does not check it.
inline constexpr std::size_t kMaxBinaryPlaintext = kMaxBinaryEnvelope - kMinBinaryEnvelope;  // 65,459
inline constexpr std::size_t kMaxEnvelopeField = 24'576;  // longest e, i or c text read
inline constexpr std::size_t kMaxJsonPlaintext = kMaxEnvelopeField / 4 * 3 - kGcmTagLen;  // 18,416

// HKDF-SHA256: salt = the ephemeral public key, input = dh1 || dh2,
// info = "sorvane-kx" || sender text || "|" || recipient text; 32 bytes out.
Secret32 derive_message_key(const Secret32& dh1, const Secret32& dh2, const Key32& ephemeral_public,
                            std::string_view sender_text, std::string_view recipient_text);

Bytes concat_bytes(ByteView a, ByteView b);

// The envelope as compact JSON. None when a key agreement comes out all zeros
// (the recipient's key has small order): the caller treats the message as not sent.
std::optional<std::string> seal_json(const OwnKeys& own, const Identity& recipient, ByteView plaintext);
// The length of seal_json's text for a plaintext of this many bytes.
std::size_t sealed_json_size(std::size_t plaintext_len);
// The plaintext of an envelope addressed to `own` and sealed by `sender`, or none.
std::optional<Bytes> open_json(const OwnKeys& own, const Identity& sender, const OrderedJson& envelope);
// The string members opening reads (none where a member is missing or no
// string), as views into the value or the members they were taken from.
struct EnvelopeFields {
  std::optional<std::string_view> t, f, o, e, i, c;
};
EnvelopeFields envelope_fields(const OrderedJson& envelope);
EnvelopeFields envelope_fields(const PlainMembers& members);
// open_json on an envelope's fields: the same checks and the same answer as
// on the envelope they were taken from, when that is an object.
std::optional<Bytes> open_json(const OwnKeys& own, const Identity& sender, const EnvelopeFields& envelope);

// The binary form, as the file-chunk writer sends it; none as for seal_json.
std::optional<Bytes> seal_binary(const OwnKeys& own, const Identity& recipient, ByteView plaintext);
std::optional<Bytes> open_binary(const OwnKeys& own, const Identity& sender, ByteView bytes);

}  // namespace sorvane
