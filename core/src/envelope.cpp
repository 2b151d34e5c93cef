/*
 * Encrypts a byte payload from one peer to another and reads it back, as either a JSON text
 * envelope or a packed binary one. seal and open both go through agree, which runs two X25519
 * agreements and derives the AES-256-GCM key and the associated data from them. The two sides
 * reach the same key only if they pass the same sender and recipient id texts in the same order.
 * The JSON and binary forms differ only in how they lay out the ephemeral public key, nonce and
 * ciphertext, and both openers check the frame and the ids against the expected peers before
 * decrypting.
 */
#include "sorvane/core/envelope.h"

#include "sorvane/core/base64.h"
#include "sorvane/core/random.h"

namespace sorvane {

namespace {

constexpr std::uint8_t kSeparator = '|';

// Everything both sides derive from the two agreements.
struct Sealing {
  Secret32 key;
  Bytes aad;  // sender text | recipient text | E
};

// DH1 = X25519(dh1_key, dh1_peer), DH2 = X25519(own static, other static);
// DH2 is the same for every envelope between the two, so the own key set keeps it.
std::optional<Sealing> agree(const X25519PrivateKey& dh1_key, const Key32& dh1_peer, const OwnKeys& own,
                             const Key32& other_static, const Key32& ephemeral_public,
                             const std::string& sender_text, const std::string& recipient_text) {
  auto dh1 = dh1_key.agree(dh1_peer);
  if (!dh1) return std::nullopt;
  auto dh2 = own.static_agreement(other_static);
  if (!dh2) return std::nullopt;
  Sealing s;
  s.key = derive_message_key(*dh1, *dh2, ephemeral_public, sender_text, recipient_text);
  // 66 fits two 16-character id texts, two separators and the 32-byte ephemeral key; the vector
  // still grows if the texts are longer.
  s.aad.reserve(66);
  s.aad.insert(s.aad.end(), sender_text.begin(), sender_text.end());
  s.aad.push_back(kSeparator);
  s.aad.insert(s.aad.end(), recipient_text.begin(), recipient_text.end());
  s.aad.push_back(kSeparator);
  s.aad.insert(s.aad.end(), ephemeral_public.begin(), ephemeral_public.end());
  return s;
}

struct Sealed {
  Key32 ephemeral_public{};
  std::array<std::uint8_t, kGcmNonceLen> nonce{};
  Bytes ciphertext;  // with the tag
};

std::optional<Sealed> seal(const OwnKeys& own, const Identity& recipient, ByteView plaintext) {
  // A fresh ephemeral key per call gives DH1 a new value each time, so the derived key differs per
  // envelope even though DH2 stays the same between the two peers.
  Secret32 secret;
  os_random_fill(secret.span());
  const X25519PrivateKey ephemeral(secret);
  Sealed out;
  out.ephemeral_public = ephemeral.public_key();
  // The sender pairs its ephemeral secret with the recipient's static key, and the recipient later
  // pairs its static secret with the ephemeral public key, so both reach the same DH1; the
  // sender's id text comes first here and in open.
  auto s = agree(ephemeral, recipient.pub, own, recipient.pub, out.ephemeral_public,
                 peer_id_text(own.id()), peer_id_text(recipient.id));
  if (!s) return std::nullopt;
  os_random_fill(out.nonce);
  auto ct = aes256gcm_seal(s->key, out.nonce, plaintext, s->aad);
  if (!ct) return std::nullopt;
  out.ciphertext = std::move(*ct);
  return out;
}

std::optional<Bytes> open(const OwnKeys& own, const Identity& sender, const Key32& ephemeral_public,
                          ByteView nonce, ByteView ciphertext) {
  // Mirrors seal with the roles swapped. A wrong peer, an altered field or a changed ciphertext
  // all fail the GCM check, and the result is nullopt.
  auto s = agree(own.x25519_key(), ephemeral_public, own, sender.pub, ephemeral_public,
                 peer_id_text(sender.id), peer_id_text(own.id()));
  if (!s) return std::nullopt;
  return aes256gcm_open(s->key, nonce, ciphertext, s->aad);
}

// A string field that is exactly this text.
bool text_field_is(const std::optional<std::string_view>& field, std::string_view expected) {
  return field && *field == expected;
}

// A string field of bounded length holding standard base64.
std::optional<Bytes> base64_field(const std::optional<std::string_view>& field) {
  // The length bound is checked on the encoded text before decoding, so oversized fields are
  // refused before their decoded bytes are built.
  if (!field || field->size() > kMaxEnvelopeField) return std::nullopt;
  return base64_decode(*field);
}

}  // namespace

Secret32 derive_message_key(const Secret32& dh1, const Secret32& dh2, const Key32& ephemeral_public,
                            std::string_view sender_text, std::string_view recipient_text) {
  // Shaped like HKDF with SHA-256: the ephemeral public key salts an extract over DH1 then DH2,
  // and one expand block with counter 1 over the label and both id texts gives the 32-byte key;
  // reordering any part changes the key.
  Key32 prk = hmac_sha256(ephemeral_public, {dh1.view(), dh2.view()});
  const std::uint8_t separator = kSeparator, counter = 0x01;
  Key32 okm = hmac_sha256(prk, {as_bytes(kKeyDerivationLabel), as_bytes(sender_text), ByteView(&separator, 1),
                                as_bytes(recipient_text), ByteView(&counter, 1)});
  Secret32 key(okm);
  secure_wipe(prk.data(), prk.size());
  secure_wipe(okm.data(), okm.size());
  return key;
}

Bytes concat_bytes(ByteView a, ByteView b) {
  Bytes out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::optional<std::string> seal_json(const OwnKeys& own, const Identity& recipient, ByteView plaintext) {
  auto sealed = seal(own, recipient, plaintext);
  if (!sealed) return std::nullopt;
  // Every value is hex or base64, so the text needs no escaping.
  std::string out;
  out.reserve(100 + sealed->ciphertext.size() * 4 / 3);
  out += R"({"t":"x","f":")";
  out += peer_id_text(own.id());
  out += R"(","o":")";
  out += peer_id_text(recipient.id);
  out += R"(","e":")";
  out += base64_encode(sealed->ephemeral_public);
  out += R"(","i":")";
  out += base64_encode(sealed->nonce);
  out += R"(","c":")";
  out += base64_encode(sealed->ciphertext);
  out += R"("})";
  return out;
}

std::size_t sealed_json_size(std::size_t plaintext_len) {
  // Padded base64 length: 32 bytes give (32 + 2) / 3 * 4 = 44 characters.
  const auto b64 = [](std::size_t n) { return (n + 2) / 3 * 4; };
  constexpr std::size_t kFrame = std::string_view(R"({"t":"x","f":"","o":"","e":"","i":"","c":""})").size();
  // 2 * 16 counts 16 characters for each id text, and the ciphertext is the plaintext plus the GCM
  // tag; this sum follows seal_json's layout, so the two change together.
  return kFrame + 2 * 16 + b64(32) + b64(kGcmNonceLen) + b64(plaintext_len + kGcmTagLen);
}

EnvelopeFields envelope_fields(const OrderedJson& envelope) {
  EnvelopeFields out;
  if (!envelope.is_object()) return out;
  // The views point into envelope's own strings, so the fields are valid only while envelope lives
  // unchanged; a missing key or a non-string value leaves that field empty.
  auto field = [&](const char* key) -> std::optional<std::string_view> {
    auto it = envelope.find(key);
    if (it == envelope.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
  };
  out.t = field("t");
  out.f = field("f");
  out.o = field("o");
  out.e = field("e");
  out.i = field("i");
  out.c = field("c");
  return out;
}

EnvelopeFields envelope_fields(const PlainMembers& members) {
  return EnvelopeFields{plain_member(members, "t"), plain_member(members, "f"), plain_member(members, "o"),
                        plain_member(members, "e"), plain_member(members, "i"), plain_member(members, "c")};
}

std::optional<Bytes> open_json(const OwnKeys& own, const Identity& sender, const OrderedJson& envelope) {
  // Anything but an object has none of the fields, and opens as nothing.
  return open_json(own, sender, envelope_fields(envelope));
}

std::optional<Bytes> open_json(const OwnKeys& own, const Identity& sender, const EnvelopeFields& envelope) {
  // Checks run from cheapest to costliest: type tag, the claimed sender and recipient against the
  // expected peers, then decoded lengths; only a frame passing all of them reaches key agreement.
  if (!text_field_is(envelope.t, "x")) return std::nullopt;
  if (!text_field_is(envelope.f, peer_id_text(sender.id))) return std::nullopt;
  if (!text_field_is(envelope.o, peer_id_text(own.id()))) return std::nullopt;
  auto e = base64_field(envelope.e);
  if (!e || e->size() != 32) return std::nullopt;
  auto i = base64_field(envelope.i);
  if (!i || i->size() != kGcmNonceLen) return std::nullopt;
  auto c = base64_field(envelope.c);
  if (!c || c->size() < kGcmTagLen) return std::nullopt;
  Key32 ephemeral{};
  std::copy(e->begin(), e->end(), ephemeral.begin());
  return open(own, sender, ephemeral, *i, *c);
}

std::optional<Bytes> seal_binary(const OwnKeys& own, const Identity& recipient, ByteView plaintext) {
  auto sealed = seal(own, recipient, plaintext);
  if (!sealed) return std::nullopt;
  Bytes out;
  out.reserve(kBinaryEnvelopeHeaderLen + sealed->ciphertext.size());
  // Layout: tag byte at 0, sender id at 1, recipient id at 9, ephemeral key at 17 to 48, nonce
  // from 49, then ciphertext with its tag.
  out.push_back(kBinaryEnvelopeTag);
  put_u64(out, own.id());
  put_u64(out, recipient.id);
  out.insert(out.end(), sealed->ephemeral_public.begin(), sealed->ephemeral_public.end());
  out.insert(out.end(), sealed->nonce.begin(), sealed->nonce.end());
  out.insert(out.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  return out;
}

std::optional<Bytes> open_binary(const OwnKeys& own, const Identity& sender, ByteView bytes) {
  // The size bounds come first so the fixed offsets read below stay inside bytes.
  if (bytes.size() < kMinBinaryEnvelope || bytes.size() > kMaxBinaryEnvelope) return std::nullopt;
  if (bytes[0] != kBinaryEnvelopeTag) return std::nullopt;
  if (get_u64(bytes.data() + 9) != own.id()) return std::nullopt;
  if (get_u64(bytes.data() + 1) != sender.id) return std::nullopt;
  Key32 ephemeral{};
  std::copy(bytes.begin() + 17, bytes.begin() + 49, ephemeral.begin());
  // The ciphertext is read from kBinaryEnvelopeHeaderLen while seal_binary writes it right after
  // the nonce, so that constant must equal 49 plus kGcmNonceLen for the two to line up.
  return open(own, sender, ephemeral, bytes.subspan(49, kGcmNonceLen), bytes.subspan(kBinaryEnvelopeHeaderLen));
}

}  // namespace sorvane
