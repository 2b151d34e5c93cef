#pragma once
// The cryptographic primitives the whole system uses, on OpenSSL 3: SHA-256,
// HMAC-SHA256, X25519, P-256 keys and ECDSA, AES-256-GCM, and wiping secrets.
// No OpenSSL type appears here; callers see fixed-size arrays and byte views.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include "sorvane/core/bytes.h"

namespace sorvane {

using Key32 = std::array<std::uint8_t, 32>;

// Overwrites memory in a way the compiler cannot drop (OPENSSL_cleanse).
void secure_wipe(void* data, std::size_t size);

// A fixed-size secret that wipes itself when it goes away. Copies are
// independent and each wipes its own bytes.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(const std::array<std::uint8_t, N>& bytes) : bytes_(bytes) {}
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { secure_wipe(bytes_.data(), N); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  ByteView view() const { return {bytes_.data(), N}; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
  const std::array<std::uint8_t, N>& array() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};
using Secret32 = SecretArray<32>;

// Constant-time comparison of two equally long byte strings (false when the lengths differ).
bool equal_bytes_ct(ByteView a, ByteView b);

// ---------------------------------------------------------------- hashing
Key32 sha256(ByteView data);
// SHA-256 of the parts concatenated in order.
Key32 sha256(std::span<const ByteView> parts);
inline Key32 sha256(std::initializer_list<ByteView> parts) { return sha256(std::span(parts.begin(), parts.size())); }

// HMAC-SHA256 of the parts concatenated in order.
Key32 hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);
inline Key32 hmac_sha256(ByteView key, ByteView message) { return hmac_sha256(key, {message}); }

// ---------------------------------------------------------------- X25519 (RFC 7748)
// X25519(secret, 9). The secret is clamped by the function, as stored it is kept.
Key32 x25519_public(const Secret32& secret);
// X25519(secret, peer). None when the peer key is refused or the result is
// all zeros (a small-order peer key), which callers must treat as a failure.
std::optional<Secret32> x25519(const Secret32& secret, const Key32& peer_public);

// An X25519 secret made ready for repeated agreements: its public key is
// computed once, not at every agreement.
class X25519PrivateKey {
 public:
  explicit X25519PrivateKey(const Secret32& secret);
  const Key32& public_key() const;
  // As x25519(): none when the peer key is refused or the result is all zeros.
  std::optional<Secret32> agree(const Key32& peer_public) const;

  X25519PrivateKey(const X25519PrivateKey&) = default;
  X25519PrivateKey& operator=(const X25519PrivateKey&) = default;
  ~X25519PrivateKey();

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// ---------------------------------------------------------------- P-256 and ECDSA
// The fixed DER prefix of an uncompressed P-256 SubjectPublicKeyInfo (id-ecPublicKey,
// prime256v1, BIT STRING of 66 bytes); the point 04 || X || Y follows it.
inline constexpr std::array<std::uint8_t, 26> kP256SpkiPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
inline constexpr std::size_t kP256SpkiLen = 91;
// A DER ECDSA-Sig-Value of P-256 is at most 72 bytes.
inline constexpr std::size_t kMaxEcdsaDerLen = 72;

// True when the bytes are exactly one DER ECDSA-Sig-Value: a SEQUENCE of two
// positive, minimally encoded INTEGERs whose values each fit in 32 bytes (the
// sign-padding zero byte is allowed), and nothing after the SEQUENCE.
bool is_der_ecdsa_signature(ByteView der);
// Raw 64-byte r || s to DER, and back (None when not a signature of the form above).
std::optional<Bytes> ecdsa_raw_to_der(ByteView raw64);
std::optional<std::array<std::uint8_t, 64>> ecdsa_der_to_raw(ByteView der);

class P256PublicKey {
 public:
  // A DER SubjectPublicKeyInfo with id-ecPublicKey on prime256v1, a compressed or
  // uncompressed point on the curve, and no byte after it. Anything else: none.
  static std::optional<P256PublicKey> from_spki(ByteView spki);

  // ECDSA with SHA-256 over the message; the signature must pass is_der_ecdsa_signature.
  bool verify(ByteView message, ByteView der_signature) const;

  P256PublicKey(const P256PublicKey&) = default;
  P256PublicKey& operator=(const P256PublicKey&) = default;
  ~P256PublicKey();

  struct Impl;

 private:
  explicit P256PublicKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

class P256PrivateKey {
 public:
  // A big-endian scalar; none unless 1 <= scalar < n.
  static std::optional<P256PrivateKey> from_scalar(const Secret32& scalar);

  // The 91-byte SubjectPublicKeyInfo of the public point, uncompressed.
  const Bytes& spki() const;
  // The scalar, big-endian.
  Secret32 scalar() const;

  // Deterministic ECDSA (RFC 6979, HMAC-SHA256 nonce) with SHA-256 over the
  // message, DER-encoded. None only when OpenSSL fails internally.
  std::optional<Bytes> sign(ByteView message) const;

  P256PrivateKey(const P256PrivateKey&) = default;
  P256PrivateKey& operator=(const P256PrivateKey&) = default;
  ~P256PrivateKey();

  struct Impl;

 private:
  explicit P256PrivateKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// ---------------------------------------------------------------- AES-256-GCM
inline constexpr std::size_t kGcmNonceLen = 12;
inline constexpr std::size_t kGcmTagLen = 16;

// Ciphertext followed by the 16-byte tag. None only when OpenSSL fails internally
// or the nonce is not 12 bytes.
std::optional<Bytes> aes256gcm_seal(const Secret32& key, ByteView nonce, ByteView plaintext, ByteView aad);
// None when the input is shorter than the tag or the tag does not match.
std::optional<Bytes> aes256gcm_open(const Secret32& key, ByteView nonce, ByteView ciphertext_and_tag,
                                    ByteView aad);

}  // namespace sorvane
