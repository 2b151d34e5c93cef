/*
 * Wraps OpenSSL for the primitives the program uses: SHA-256 and HMAC-SHA-256, X25519 key
 * agreement, P-256 public-key import and ECDSA verification, deterministic P-256 signing, and
 * AES-256-GCM sealing and opening. OpenSSL objects are held in unique_ptrs with matching deleters,
 * so every early return frees them. Algorithm handles are fetched once per process, and some
 * contexts are kept one per thread. Signatures pass between raw 64-byte r||s and strict DER
 * through a local parser and encoder. Two relaxed atomic counters tally X25519 work and ECDSA
 * verifications for crypto_counts, and failures that only a broken library could cause abort the
 * process.
 */
#include "sorvane/core/crypto.h"
#include "sorvane/core/crypto_counts.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace sorvane {

namespace {

// Bumped once per X25519PrivateKey built and once per agreement that reaches the derive step;
// relaxed order is enough because only totals are read.
std::atomic<std::uint64_t> x25519_count{0};
// Bumped only for signatures that pass the DER form check, so malformed ones are not counted.
std::atomic<std::uint64_t> ecdsa_verify_count{0};

// ---------------------------------------------------------------- RAII for OpenSSL objects
struct PkeyFree {
  // The BIGNUM and EC_POINT deleters use the clearing frees, which wipe memory before releasing
  // it; the signing code relies on this for the scalar and the nonce.
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;

// Algorithms are fetched once per process; fetching on every call costs more
// than hashing a card.
const EVP_MD* sha256_md() {
  // The function-local static is initialised once, even across threads, and never freed; a failed
  // fetch stays nullptr for the life of the process.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
EVP_MAC* hmac_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}
const EVP_CIPHER* aes_gcm() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}
const EC_GROUP* p256_group() {
  // Built once and shared by key import and signing; never freed.
  static EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  return g;
}

// The compressed-point form of the SubjectPublicKeyInfo prefix; the point 02/03 || X follows.
constexpr std::array<std::uint8_t, 26> kP256SpkiCompressedPrefix = {
    0x30, 0x39, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x22, 0x00};
// The 26-byte prefix plus a 33-byte point (one tag byte and the 32-byte X).
constexpr std::size_t kP256SpkiCompressedLen = 59;

// An empty prefix always matches; a view shorter than the prefix never does.
bool starts_with(ByteView bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// One DER INTEGER of an ECDSA signature at *pos; its value (without the sign
// padding) goes to out. Positive, minimal, value at most 32 bytes.
bool read_sig_integer(ByteView der, std::size_t& pos, ByteView& out) {
  // Only a single-byte (short-form) length is read, so a long-form length byte is refused by the
  // len > 33 test.
  if (pos + 2 > der.size() || der[pos] != 0x02) return false;
  std::size_t len = der[pos + 1];
  pos += 2;
  // 33 leaves room for one sign-padding zero in front of a 32-byte value.
  if (len == 0 || len > 33 || pos + len > der.size()) return false;
  const std::uint8_t* p = der.data() + pos;
  if (p[0] & 0x80) return false;                        // negative
  // A leading zero is allowed only when the next byte has its top bit set; for example 00 7F is
  // refused, 00 80 is accepted.
  if (len > 1 && p[0] == 0 && !(p[1] & 0x80)) return false;  // superfluous leading zero
  // The zero value, a single 00, passes here and leaves out empty.
  if (p[0] == 0) {
    ++p;
    --len;
  }
  if (len > 32) return false;
  out = ByteView(p, len);
  // Moves pos past the stripped padding as well as the value; for 02 21 00 80... pos grows by 2
  // and then 33.
  pos += (p - (der.data() + pos)) + len;
  return true;
}

bool parse_der_sig(ByteView der, ByteView& r, ByteView& s) {
  // The SEQUENCE is at most 70 bytes long, so its length is always in short form.
  if (der.size() < 8 || der.size() > kMaxEcdsaDerLen) return false;
  // The length byte must be short form and must cover exactly the rest of the input, so trailing
  // bytes are refused.
  if (der[0] != 0x30 || der[1] >= 0x80 || std::size_t{der[1]} + 2 != der.size()) return false;
  std::size_t pos = 2;
  if (!read_sig_integer(der, pos, r)) return false;
  if (!read_sig_integer(der, pos, s)) return false;
  // The two integers must fill the SEQUENCE exactly.
  return pos == der.size();
}

// Leading zeros are dropped down to one byte, and a 00 is prepended when the top bit is set so the
// INTEGER stays positive; 00 00 9A plus 29 more bytes becomes 02 1F 00 9A ....
void append_der_integer(Bytes& out, ByteView value) {
  std::size_t skip = 0;
  while (skip + 1 < value.size() && value[skip] == 0) ++skip;
  value = value.subspan(skip);
  bool pad = value[0] & 0x80;
  out.push_back(0x02);
  out.push_back(static_cast<std::uint8_t>(value.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  for (auto b : value) out.push_back(b);
}

Bytes der_from_parts(ByteView r, ByteView s) {
  Bytes body;
  append_der_integer(body, r);
  append_der_integer(body, s);
  // Each INTEGER is at most 35 bytes, so the body fits in 70 bytes and one length byte suffices.
  Bytes out(body.size() + 2);
  out[0] = 0x30;
  out[1] = static_cast<std::uint8_t>(body.size());
  std::memcpy(out.data() + 2, body.data(), body.size());
  return out;
}

}  // namespace

// ---------------------------------------------------------------- basics
void secure_wipe(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

// Only the lengths are compared in variable time; the contents are compared in constant time, and
// two empty views are equal without calling the library.
bool equal_bytes_ct(ByteView a, ByteView b) {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

// Treats the single view as a one-part message.
Key32 sha256(ByteView data) { return sha256(std::span(&data, 1)); }

Key32 sha256(std::span<const ByteView> parts) {
  Key32 out{};
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) == 1;
  for (auto part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1 && len == 32;
  if (!ok) std::abort();  // only when the library itself is broken
  return out;
}

Key32 hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
  Key32 out{};
  // Naming the digest looks it up by name on every call; a copy of a context
  // that already has it costs a fraction of that (each envelope makes two).
  thread_local const MacCtxPtr with_digest = [] {
    MacCtxPtr t(EVP_MAC_CTX_new(hmac_mac()));
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (!t || EVP_MAC_CTX_set_params(t.get(), params) != 1) std::abort();
    return t;
  }();
  MacCtxPtr ctx(EVP_MAC_CTX_dup(with_digest.get()));
  static const std::uint8_t kEmpty = 0;
  // An empty key still passes a valid pointer with length zero.
  bool ok = ctx && EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), nullptr) == 1;
  for (auto part : parts) ok = ok && EVP_MAC_update(ctx.get(), part.data(), part.size()) == 1;
  std::size_t len = 0;
  ok = ok && EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == 32;
  if (!ok) std::abort();
  return out;
}

// ---------------------------------------------------------------- X25519
// A key made from raw bytes by name fetches the algorithm's key management
// every time, under the library's lock: half of what making a public key
// costs, and every envelope makes two or three keys. A context made once per
// thread keeps it (one context is never used by two threads).
namespace {

// The per-thread context is set up again with fromdata_init on every call, so one context can make
// any number of keys; a secret yields a full key pair.
EVP_PKEY* x25519_key_from(const std::uint8_t* bytes, bool secret) {
  thread_local const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(secret ? OSSL_PKEY_PARAM_PRIV_KEY : OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t*>(bytes), 32),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  // From a secret alone the library works out the public key.
  if (EVP_PKEY_fromdata(ctx.get(), &key, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return key;
}

}  // namespace

struct X25519PrivateKey::Impl {
  PkeyPtr key;
  Key32 pub{};
};

// The counter is bumped before the key is built, so it also counts keys whose building aborts.
X25519PrivateKey::X25519PrivateKey(const Secret32& secret) {
  auto impl = std::make_shared<Impl>();
  x25519_count.fetch_add(1, std::memory_order_relaxed);
  impl->key.reset(x25519_key_from(secret.data(), true));
  std::size_t len = impl->pub.size();
  if (!impl->key || EVP_PKEY_get_raw_public_key(impl->key.get(), impl->pub.data(), &len) != 1 || len != 32) {
    std::abort();  // any 32 bytes are a valid X25519 secret: only a broken library gets here
  }
  impl_ = std::move(impl);
}

X25519PrivateKey::~X25519PrivateKey() = default;

const Key32& X25519PrivateKey::public_key() const { return impl_->pub; }

// A peer key that the library will not import, or a failed derivation, gives no secret rather than
// an error.
std::optional<Secret32> X25519PrivateKey::agree(const Key32& peer_public) const {
  PkeyPtr peer(x25519_key_from(peer_public.data(), false));
  if (!peer) return std::nullopt;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->key.get(), nullptr));
  Secret32 shared;
  std::size_t len = shared.size();
  x25519_count.fetch_add(1, std::memory_order_relaxed);
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != 32) {
    return std::nullopt;
  }
  // OpenSSL refuses an all-zero result itself; checked again so the rule does not
  // hang on a library detail.
  std::uint8_t any = 0;
  // any stays 0 only when every byte of the shared secret is zero.
  for (std::size_t i = 0; i < shared.size(); ++i) any |= shared[i];
  if (any == 0) return std::nullopt;
  return shared;
}

// The two counters are loaded one after the other, not as one snapshot.
CryptoCounts crypto_counts() {
  return {x25519_count.load(std::memory_order_relaxed), ecdsa_verify_count.load(std::memory_order_relaxed)};
}

// Builds a fresh key on each call, so every call adds one to the X25519 count; x25519 below adds
// two when it reaches the derive step.
Key32 x25519_public(const Secret32& secret) { return X25519PrivateKey(secret).public_key(); }

std::optional<Secret32> x25519(const Secret32& secret, const Key32& peer_public) {
  return X25519PrivateKey(secret).agree(peer_public);
}

// ---------------------------------------------------------------- ECDSA signature form
bool is_der_ecdsa_signature(ByteView der) {
  ByteView r, s;
  return parse_der_sig(der, r, s);
}

// The first 32 bytes are r and the last 32 are s, both big-endian; the DER form is between 8 and
// 72 bytes long.
std::optional<Bytes> ecdsa_raw_to_der(ByteView raw64) {
  if (raw64.size() != 64) return std::nullopt;
  return der_from_parts(raw64.first(32), raw64.subspan(32));
}

std::optional<std::array<std::uint8_t, 64>> ecdsa_der_to_raw(ByteView der) {
  ByteView r, s;
  if (!parse_der_sig(der, r, s)) return std::nullopt;
  std::array<std::uint8_t, 64> out{};
  // Each integer is right-aligned in its 32-byte half, with the gap left zero; a 31-byte r lands
  // in out[1..31].
  std::copy(r.begin(), r.end(), out.begin() + (32 - r.size()));
  std::copy(s.begin(), s.end(), out.begin() + (64 - s.size()));
  return out;
}

// ---------------------------------------------------------------- P-256 public keys
struct P256PublicKey::Impl {
  PkeyPtr key;
};

P256PublicKey::~P256PublicKey() = default;

std::optional<P256PublicKey> P256PublicKey::from_spki(ByteView spki) {
  // With the algorithm and curve fixed, a DER SubjectPublicKeyInfo has exactly
  // two possible shapes; anything else (explicit curve parameters, another
  // curve, a hybrid point, BER lengths, trailing bytes) is refused here.
  bool uncompressed = spki.size() == kP256SpkiLen && starts_with(spki, kP256SpkiPrefix) && spki[26] == 0x04;
  bool compressed = spki.size() == kP256SpkiCompressedLen && starts_with(spki, kP256SpkiCompressedPrefix) &&
                    (spki[26] == 0x02 || spki[26] == 0x03);
  if (!uncompressed && !compressed) return std::nullopt;
  // Import the point with the curve named directly: the generic SubjectPublicKeyInfo
  // decoder costs more than the signature check itself. The import checks that
  // the point lies on the curve.
  thread_local PkeyCtxPtr importer(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(spki.data() + 26),
                                        spki.size() - 26),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* raw = nullptr;
  if (!importer || EVP_PKEY_fromdata_init(importer.get()) != 1 ||
      EVP_PKEY_fromdata(importer.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return std::nullopt;
  }
  PkeyPtr key(raw);
  auto impl = std::make_shared<Impl>();
  impl->key = std::move(key);
  return P256PublicKey(std::move(impl));
}

bool P256PublicKey::verify(ByteView message, ByteView der_signature) const {
  if (!is_der_ecdsa_signature(der_signature)) return false;
  ecdsa_verify_count.fetch_add(1, std::memory_order_relaxed);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, impl_->key.get(),
                                      nullptr) != 1) {
    return false;
  }
  // Only a return value of 1 counts as valid; a mismatch and an internal error both give false.
  return EVP_DigestVerify(ctx.get(), der_signature.data(), der_signature.size(), message.data(),
                          message.size()) == 1;
}

// ---------------------------------------------------------------- P-256 private keys
struct P256PrivateKey::Impl {
  Secret32 scalar;
  Bytes spki;
};

P256PrivateKey::~P256PrivateKey() = default;

// Accepts a scalar d only in the range 1 to q-1, where q is the group order, and stores it
// together with the SubjectPublicKeyInfo of d*G in uncompressed form.
std::optional<P256PrivateKey> P256PrivateKey::from_scalar(const Secret32& scalar) {
  const EC_GROUP* group = p256_group();
  BnCtxPtr bctx(BN_CTX_new());
  BnPtr d(BN_secure_new());
  if (!group || !bctx || !d) std::abort();
  // Keeps the secret scalar on the library's constant-time paths.
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (!BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get())) std::abort();
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return std::nullopt;
  PointPtr pub(EC_POINT_new(group));
  std::array<std::uint8_t, 65> point{};
  if (!pub || EC_POINT_mul(group, pub.get(), d.get(), nullptr, nullptr, bctx.get()) != 1 ||
      EC_POINT_point2oct(group, pub.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(),
                         bctx.get()) != point.size()) {
    std::abort();
  }
  auto impl = std::make_shared<Impl>();
  impl->scalar = scalar;
  impl->spki.resize(kP256SpkiLen);
  std::memcpy(impl->spki.data(), kP256SpkiPrefix.data(), kP256SpkiPrefix.size());
  // The SPKI is the fixed uncompressed prefix followed by the 65-byte point.
  std::memcpy(impl->spki.data() + kP256SpkiPrefix.size(), point.data(), point.size());
  return P256PrivateKey(std::move(impl));
}

const Bytes& P256PrivateKey::spki() const { return impl_->spki; }
// Returns a copy of the secret.
Secret32 P256PrivateKey::scalar() const { return impl_->scalar; }

// RFC 6979 section 3.2 for P-256 with SHA-256: qlen = hlen = 256, so bits2int is
// the plain big-endian reading and one HMAC block gives one candidate nonce.
std::optional<Bytes> P256PrivateKey::sign(ByteView message) const {
  const EC_GROUP* group = p256_group();
  const BIGNUM* q = EC_GROUP_get0_order(group);
  BnCtxPtr bctx(BN_CTX_new());
  if (!bctx) return std::nullopt;

  Key32 h1 = sha256(message);
  BnPtr e(BN_bin2bn(h1.data(), 32, nullptr));
  BnPtr d(BN_secure_new());
  BnPtr k(BN_secure_new());
  BnPtr kinv(BN_secure_new());
  BnPtr qm2(BN_new());
  BnPtr r(BN_new()), s(BN_new()), tmp(BN_secure_new()), x(BN_new());
  PointPtr kg(EC_POINT_new(group));
  if (!e || !d || !k || !kinv || !qm2 || !r || !s || !tmp || !x || !kg) return std::nullopt;
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  // Loads the scalar with the constant-time flag already set.
  if (!BN_bin2bn(impl_->scalar.data(), 32, d.get())) return std::nullopt;
  // e = bits2int(h1) mod q; h1 < 2^256 < 2q, so one subtraction at most.
  if (BN_cmp(e.get(), q) >= 0 && !BN_sub(e.get(), e.get(), q)) return std::nullopt;
  std::array<std::uint8_t, 32> h1_reduced{};
  // The reduced hash, padded to 32 bytes, is what seeds the nonce HMAC chain alongside the scalar.
  if (BN_bn2binpad(e.get(), h1_reduced.data(), 32) != 32) return std::nullopt;

  Secret32 kk, vv;
  // V starts as 32 bytes of 0x01 and K as 32 bytes of 0x00.
  std::fill(vv.data(), vv.data() + 32, 0x01);
  std::fill(kk.data(), kk.data() + 32, 0x00);
  const std::uint8_t zero = 0x00, one = 0x01;
  // Output and key may be the same buffer: the MAC is computed into t before anything is copied,
  // and t is wiped afterwards.
  auto hmac_into = [](Secret32& out, const Secret32& key, std::initializer_list<ByteView> parts) {
    Key32 t = hmac_sha256(key.view(), parts);
    std::copy(t.begin(), t.end(), out.data());
    secure_wipe(t.data(), t.size());
  };
  // Seeds K twice, first with separator byte 0 and then with 1, refreshing V after each, so K and
  // V depend on the scalar and the hash.
  hmac_into(kk, kk, {vv.view(), ByteView(&zero, 1), impl_->scalar.view(), h1_reduced});
  hmac_into(vv, kk, {vv.view()});
  hmac_into(kk, kk, {vv.view(), ByteView(&one, 1), impl_->scalar.view(), h1_reduced});
  hmac_into(vv, kk, {vv.view()});

  // q-2 is the exponent for the inverse: k^(q-2) mod q equals k^-1 because q is prime.
  if (!BN_copy(qm2.get(), q) || !BN_sub_word(qm2.get(), 2)) return std::nullopt;
  // Each pass refreshes V to get a candidate k; a candidate is kept only when 0 < k < q and both r
  // and s are nonzero, otherwise K and V are reseeded with a zero byte.
  for (int attempt = 0; attempt < 64; ++attempt) {
    hmac_into(vv, kk, {vv.view()});
    if (!BN_bin2bn(vv.data(), 32, k.get())) return std::nullopt;
    bool usable = !BN_is_zero(k.get()) && BN_cmp(k.get(), q) < 0;
    if (usable) {
      // r = x(kG) mod q; s = k^-1 (e + r d) mod q, the inverse by Fermat in constant time.
      if (EC_POINT_mul(group, kg.get(), k.get(), nullptr, nullptr, bctx.get()) != 1 ||
          EC_POINT_get_affine_coordinates(group, kg.get(), x.get(), nullptr, bctx.get()) != 1 ||
          BN_nnmod(r.get(), x.get(), q, bctx.get()) != 1 ||
          BN_mod_exp_mont_consttime(kinv.get(), k.get(), qm2.get(), q, bctx.get(), nullptr) != 1 ||
          BN_mod_mul(tmp.get(), r.get(), d.get(), q, bctx.get()) != 1 ||
          BN_mod_add(tmp.get(), tmp.get(), e.get(), q, bctx.get()) != 1 ||
          BN_mod_mul(s.get(), kinv.get(), tmp.get(), q, bctx.get()) != 1) {
        return std::nullopt;
      }
      // Leaves the loop before the reseed, so a success on the last pass is not lost.
      if (!BN_is_zero(r.get()) && !BN_is_zero(s.get())) break;
    }
    hmac_into(kk, kk, {vv.view(), ByteView(&zero, 1)});
    hmac_into(vv, kk, {vv.view()});
    // Gives up after 64 candidates.
    if (attempt == 63) return std::nullopt;  // probability about 2^-2000
  }
  // Pads both values to 32 bytes so the DER encoder sees fixed-width inputs.
  std::array<std::uint8_t, 32> rb{}, sb{};
  if (BN_bn2binpad(r.get(), rb.data(), 32) != 32 || BN_bn2binpad(s.get(), sb.data(), 32) != 32) {
    return std::nullopt;
  }
  return der_from_parts(rb, sb);
}

// ---------------------------------------------------------------- AES-256-GCM
std::optional<Bytes> aes256gcm_seal(const Secret32& key, ByteView nonce, ByteView plaintext, ByteView aad) {
  // Any nonce length other than kGcmNonceLen is refused before a context is made.
  if (nonce.size() != kGcmNonceLen) return std::nullopt;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes_gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return std::nullopt;
  }
  int len = 0;
  // A null output buffer makes the update take the data as additional authenticated data only;
  // empty AAD skips the call.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  // Sized for the ciphertext, which GCM keeps as long as the plaintext, with the tag appended
  // after it.
  Bytes out(plaintext.size() + kGcmTagLen);
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) !=
        1) {
      return std::nullopt;
    }
    written = len;
  }
  // Final adds the bytes it writes to written, and the check below requires the total to equal the
  // plaintext length.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) return std::nullopt;
  written += len;
  if (static_cast<std::size_t>(written) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagLen, out.data() + written) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> aes256gcm_open(const Secret32& key, ByteView nonce, ByteView ciphertext_and_tag,
                                    ByteView aad) {
  if (nonce.size() != kGcmNonceLen || ciphertext_and_tag.size() < kGcmTagLen) return std::nullopt;
  // The last kGcmTagLen bytes are the tag; everything before them is ciphertext, which may be
  // empty.
  std::size_t ct_len = ciphertext_and_tag.size() - kGcmTagLen;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes_gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return std::nullopt;
  }
  int len = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  Bytes out(ct_len);
  int written = 0;
  if (ct_len != 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext_and_tag.data(), static_cast<int>(ct_len)) != 1) {
      return std::nullopt;
    }
    written = len;
  }
  std::array<std::uint8_t, kGcmTagLen> tag{};
  std::copy(ciphertext_and_tag.end() - kGcmTagLen, ciphertext_and_tag.end(), tag.begin());
  // The expected tag must be set before Final, which compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagLen, tag.data()) != 1) return std::nullopt;
  // On a tag mismatch the bytes already decrypted are wiped, and no plaintext is returned.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    secure_wipe(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace sorvane
