#pragma once
// Identity cards, peer ids and the own key set.
//
// A card is "<JSON body>\n<base64 DER ECDSA signature>", signed with the owner's
// P-256 key over the exact body bytes and never re-serialised. A peer id is the
// first 8 bytes (big-endian) of SHA-256("sorvane-id/2" || X25519 key || P-256 SPKI).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/static_agreements.h"

namespace sorvane {

inline constexpr std::string_view kPeerIdLabel = "sorvane-id/2";
inline constexpr std::size_t kMaxCardLen = 16'384;
// Longest JSON string accepted for the base64 of k and p.
inline constexpr std::size_t kMaxCardKeyText = 24'576;
inline constexpr std::string_view kDefaultName = "Someone";
inline constexpr std::string_view kDefaultEmoji = "\U0001F642";
inline constexpr const char* kSignatureFailed = "signature operation failed";
// How many peers' static agreements an own key set keeps in memory.
inline constexpr std::size_t kKeptStaticAgreements = 256;

// A verified card. `id` is always computed from `pub` and `spki`, never read from the card.
struct Identity {
  std::uint64_t id = 0;
  std::uint16_t card_version = 0;
  Key32 pub{};        // X25519 public key (k)
  Bytes spki;         // P-256 SubjectPublicKeyInfo exactly as carried (p)
  std::string name;   // trimmed, at most 32 characters, "Someone" when empty
  std::string emoji;  // at most 8 characters, U+1F642 when empty
  std::string status; // at most 80 characters
  std::string gender; // "f", "m", "x" or empty
  std::vector<std::string> interests;  // at most 5, each at most 20 characters
  std::int64_t color = 0;
  bool ghost = false;
  std::string badge_bundle;  // cr, at most 2,048 characters
  std::map<std::string, std::string> extra_tags;  // gm gi gt gx rh lr, when present

  bool operator==(const Identity&) const = default;
};

// The verified identity of a card text, or none when any check fails. Pure, logs nothing.
std::optional<Identity> verify_card(ByteView card_text);
inline std::optional<Identity> verify_card(std::string_view card_text) {
  return verify_card(as_bytes(card_text));
}

// The same answer as verify_card, kept for the most recently asked card
// texts (a few hundred; the least recently asked goes first). A stored
// peer's card is read again for every message sealed for it or opened from
// it, and its signature check costs more than the envelope itself. Keyed by
// the whole text, so any other byte is verified afresh. Any thread.
std::optional<Identity> verify_card_kept(ByteView card_text);

// ---------------------------------------------------------------- peer ids
std::uint64_t peer_id_of(const Key32& x25519_public, ByteView p256_spki);
// The same hash over an X25519 key of any length, as board records carry it.
std::uint64_t peer_id_of(ByteView x25519_public, ByteView p256_spki);

// Exactly 16 lower-case hex digits, zero-padded: the only form ever written.
std::string peer_id_text(std::uint64_t id);
// 16 hex digits in either case, or "+" and 15 hex digits. Callers that key
// anything by the id write it back with peer_id_text, never the input text.
std::optional<std::uint64_t> parse_peer_id(std::string_view text);

// ---------------------------------------------------------------- own keys
// The own key set, built once from the identity secret and afterwards only read.
class OwnKeys {
 public:
  // Same as own_keys: none when the scalar is 0 or not below the group order.
  static std::optional<OwnKeys> from_secrets(const Secret32& x25519_secret, const Secret32& p256_scalar);

  const Secret32& x25519_secret() const { return x25519_secret_; }
  // The same secret ready for agreements.
  const X25519PrivateKey& x25519_key() const { return x25519_key_; }
  // The P-256 scalar, 32 bytes big-endian: with x25519_secret, the identity secret.
  Secret32 p256_scalar() const { return signing_key_.scalar(); }
  const Key32& pub() const { return pub_; }
  const P256PrivateKey& signing_key() const { return signing_key_; }
  const Bytes& spki() const { return signing_key_.spki(); }  // 91 bytes, uncompressed
  std::uint64_t id() const { return id_; }

  // DER ECDSA P-256/SHA-256 signature (at most 72 bytes) with a deterministic
  // nonce (RFC 6979). A failure is fatal: "signature operation failed".
  Bytes sign(ByteView message) const;

  // X25519(own static secret, peer_public), kept for the most recently used
  // peers (static_agreements.h); copies of this key set share what is kept.
  // None as for x25519().
  std::optional<Secret32> static_agreement(const Key32& peer_public) const;
  // Wipes and drops every kept agreement (erasing everything does).
  void forget_agreements() const;
  // What is kept, for tests.
  const StaticAgreements& kept_agreements() const { return *agreements_; }

 private:
  OwnKeys(const Secret32& x, P256PrivateKey key);
  Secret32 x25519_secret_;
  X25519PrivateKey x25519_key_;
  Key32 pub_{};
  P256PrivateKey signing_key_;
  std::uint64_t id_ = 0;
  std::shared_ptr<StaticAgreements> agreements_;
};

std::optional<OwnKeys> own_keys(const Secret32& x25519_secret, const Secret32& p256_scalar);
inline std::optional<OwnKeys> own_keys(const Key32& x25519_secret, const Key32& p256_scalar) {
  return own_keys(Secret32(x25519_secret), Secret32(p256_scalar));
}

// The card text of a body: the body bytes as given, a line feed, and the
// base64 of the body's signature. Fatal on a signing failure like OwnKeys::sign.
std::string sign_card(const OwnKeys& keys, std::string_view body);

// ---------------------------------------------------------------- small helpers
// SHA-256 of the parts concatenated in order.
Key32 sha256_of(std::span<const ByteView> parts);
inline Key32 sha256_of(std::initializer_list<ByteView> parts) {
  return sha256_of(std::span(parts.begin(), parts.size()));
}

// "f", "m" or "x" for the recognised words (trimmed, any case); none otherwise.
std::optional<std::string> gender_code(std::string_view text);

// The first n Unicode scalar values of a UTF-8 text (all of it when shorter).
std::string clean_card_text(std::string_view text, std::size_t n);

// 20 lower-case hex characters from 10 random bytes.
std::string new_message_id();

// Unix time in whole seconds from the precise wall clock; 0 before 1970.
std::uint64_t precise_now_secs();

}  // namespace sorvane
