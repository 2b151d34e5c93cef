/*
 * Tests the crypto primitives against known answers and edge cases: SHA-256 and HMAC-SHA256 over
 * one buffer or several parts, X25519 agreement, P-256 keys with deterministic ECDSA signatures,
 * DER signature and public-key parsing, AES-256-GCM sealing, and secret wiping with constant-time
 * comparison. Test keys come from hex text through the hex and secret32 helpers. A counting test
 * reads the global operation counters before and after each call, so only the difference matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sorvane/core/crypto.h"
#include "sorvane/core/crypto_counts.h"
#include "sorvane/testing/known_keys.h"

namespace sorvane {
namespace {

// Dereferences the parse result unchecked, so every caller must pass valid, even-length hex.
Bytes hex(std::string_view text) { return *from_hex(text); }

Secret32 secret32(std::string_view text) { return Secret32(key32(text)); }

TEST(Hashing, KnownAnswers) {
  EXPECT_EQ(to_hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Parts hash as their concatenation.
  EXPECT_EQ(sha256({as_bytes("a"), as_bytes(""), as_bytes("bc")}), sha256(as_bytes("abc")));
  // A vector of views hashes the same way as a braced list of parts.
  std::vector<ByteView> parts = {as_bytes("ab"), as_bytes("c")};
  EXPECT_EQ(sha256(parts), sha256(as_bytes("abc")));
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac_sha256(as_bytes("Jefe"), {as_bytes("what do ya "), as_bytes("want for nothing?")}),
            hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?")));
}

TEST(X25519, Rfc7748SingleSteps) {
  struct Case { const char* scalar; const char* u; const char* out; };
  for (auto c : {Case{"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                      "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
                      "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
                 Case{"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                      "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
                      "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"}}) {
    // x25519 gives an empty result when agreement fails, so presence is asserted before reading
    // the 32 bytes.
    auto out = x25519(secret32(c.scalar), key32(c.u));
    ASSERT_TRUE(out);
    EXPECT_EQ(to_hex(out->view()), c.out);
  }
}

TEST(X25519, Rfc7748DiffieHellman) {
  auto alice = secret32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  auto bob = secret32("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  Key32 alice_pub = x25519_public(alice), bob_pub = x25519_public(bob);
  EXPECT_EQ(to_hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto ab = x25519(alice, bob_pub), ba = x25519(bob, alice_pub);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(to_hex(ab->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Both sides reach the same shared secret from their own secret and the other's public key.
  EXPECT_EQ(to_hex(ba->view()), to_hex(ab->view()));
}

TEST(X25519, SmallOrderPeerKeysGiveNoSecret) {
  auto alice = secret32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  Key32 zero{}, one{};
  one[0] = 1;
  // Each of these peer keys makes agreement fail instead of yielding a shared value.
  EXPECT_FALSE(x25519(alice, zero));
  EXPECT_FALSE(x25519(alice, one));
  // p + 0 (the field prime) encodes 0 again.
  EXPECT_FALSE(x25519(alice, key32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
}

// RFC 6979 A.2.5: P-256 with SHA-256.
constexpr const char* kRfcScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
constexpr const char* kRfcUx = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
constexpr const char* kRfcUy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

TEST(Ecdsa, DeterministicSignaturesMatchRfc6979) {
  auto key = P256PrivateKey::from_scalar(secret32(kRfcScalar));
  ASSERT_TRUE(key);
  // The SPKI is the fixed P-256 header, the uncompressed point marker 04, then both coordinates,
  // so its expected hex is built by concatenation.
  EXPECT_EQ(to_hex(key->spki()), to_hex(kP256SpkiPrefix) + "04" + kRfcUx + kRfcUy);
  EXPECT_EQ(to_hex(key->scalar().view()), kRfcScalar);
  struct Case { const char* message; const char* r; const char* s; };
  for (auto c : {Case{"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
                      "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
                 Case{"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
                      "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"}}) {
    SCOPED_TRACE(c.message);
    auto sig = key->sign(as_bytes(c.message));
    ASSERT_TRUE(sig);
    // The raw form is r then s, each 32 bytes, so its hex compares to r followed by s.
    auto raw = ecdsa_der_to_raw(*sig);
    ASSERT_TRUE(raw);
    EXPECT_EQ(to_hex(*raw), std::string(c.r) + c.s);
    auto pub = P256PublicKey::from_spki(key->spki());
    ASSERT_TRUE(pub);
    EXPECT_TRUE(pub->verify(as_bytes(c.message), *sig));
    EXPECT_FALSE(pub->verify(as_bytes("other"), *sig));
  }
  // The "test" signature's s is below 2^249: its DER integer is 32 bytes, r's 33.
  auto sig = key->sign(as_bytes("test"));
  // 0x45 is 69 body bytes: 2 + 33 for r with its sign-padding zero and 2 + 32 for s; 02 21 00 is
  // r's tag, length 33 and padding byte.
  EXPECT_EQ(to_hex(*sig).substr(0, 12), "3045022100f1");
}

TEST(Ecdsa, ScalarRange) {
  const char* order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  const char* order_minus_1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
  // The cases bracket the accepted range: zero, the order and all-ones are refused, while order -
  // 1 and 1 are taken.
  EXPECT_FALSE(P256PrivateKey::from_scalar(Secret32{}));
  EXPECT_FALSE(P256PrivateKey::from_scalar(secret32(order)));
  EXPECT_FALSE(P256PrivateKey::from_scalar(secret32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")));
  EXPECT_TRUE(P256PrivateKey::from_scalar(secret32(order_minus_1)));
  Key32 one{};
  // The scalar is big-endian: index 31 is the least significant byte, so this is the value 1.
  one[31] = 1;
  auto g = P256PrivateKey::from_scalar(Secret32(one));
  // Below, hex offset 54 skips 27 bytes, the 26-byte header and the point-format byte, leaving the
  // 64 hex digits of the x coordinate.
  ASSERT_TRUE(g);
  // 1 x G is the generator.
  EXPECT_EQ(to_hex(g->spki()).substr(54, 64), "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
}

// The counts benchmarks read: one per scalar multiplication or signature
// check made, none for a key or signature refused before the work.
TEST(CryptoCounts, OnePerOperationMade) {
  auto alice = secret32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const Key32 bob_pub = key32("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto signer = P256PrivateKey::from_scalar(secret32(kRfcScalar));
  ASSERT_TRUE(signer);
  auto pub = P256PublicKey::from_spki(signer->spki());
  ASSERT_TRUE(pub);
  const Bytes sig = *signer->sign(as_bytes("sample"));
  struct Case {
    const char* what;
    std::function<void()> op;
    std::uint64_t x25519;
    std::uint64_t verify;
  };
  // Built outside the loop, so whatever its construction costs is not counted in its case.
  const X25519PrivateKey kept(alice);
  const Case cases[] = {
      {"public key", [&] { (void)x25519_public(alice); }, 1, 0},
      {"agreement of a kept key", [&] { (void)kept.agree(bob_pub); }, 1, 0},
      {"one-off agreement", [&] { (void)x25519(alice, bob_pub); }, 2, 0},
      {"signature check", [&] { (void)pub->verify(as_bytes("sample"), sig); }, 0, 1},
      {"failing signature check", [&] { (void)pub->verify(as_bytes("other"), sig); }, 0, 1},
      {"signature not in DER form", [&] { (void)pub->verify(as_bytes("sample"), Bytes(64, 1)); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counts are read as differences around each call, so earlier operations on the shared
    // counters do not affect the case.
    const CryptoCounts before = crypto_counts();
    c.op();
    const CryptoCounts after = crypto_counts();
    EXPECT_EQ(after.x25519 - before.x25519, c.x25519);
    EXPECT_EQ(after.ecdsa_verify - before.ecdsa_verify, c.verify);
  }
}

// DER signature strictness: r and s must each be a positive, minimal INTEGER
// whose value fits 32 bytes; the sign-padding zero makes a 33-byte integer valid.
TEST(Ecdsa, DerSignatureForm) {
  std::string r32 = "7f" + std::string(62, '1');  // high bit clear: 32 bytes, no padding
  std::string r33 = "00ff" + std::string(62, '1');  // high bit set: padded to 33 bytes
  auto seq = [](std::string body) {
    char len[3];
    // The length is written as two hex digits of the byte count, the short DER form, so each body
    // here must stay below 128 bytes.
    std::snprintf(len, sizeof len, "%02x", static_cast<unsigned>(body.size() / 2));
    return hex("30" + std::string(len) + body);
  };
  auto integer = [](std::string value) {
    char len[3];
    std::snprintf(len, sizeof len, "%02x", static_cast<unsigned>(value.size() / 2));
    return "02" + std::string(len) + value;
  };
  struct Case { const char* what; Bytes der; bool ok; };
  std::vector<Case> cases = {
      {"32-byte r and s", seq(integer(r32) + integer(r32)), true},
      {"sign-padded 33-byte r and s", seq(integer(r33) + integer(r33)), true},
      {"small values", seq(integer("01") + integer("01")), true},
      {"33 value bytes", seq(integer("01" + r32) + integer("01")), false},
      {"negative r", seq(integer("ff") + integer("01")), false},
      {"superfluous zero", seq(integer("0001") + integer("01")), false},
      {"empty integer", seq(integer("") + integer("01")), false},
      {"byte after the sequence", [&] { Bytes b = seq(integer("01") + integer("01")); b.push_back(0); return b; }(), false},
      {"third integer", seq(integer("01") + integer("01") + integer("01")), false},
      {"one integer", seq(integer("01")), false},
      {"wrong outer tag", [&] { Bytes b = seq(integer("01") + integer("01")); b[0] = 0x31; return b; }(), false},
      {"long-form length", hex("308106020101020101"), false},
      {"length past the end", hex("3007020101020101"), false},
      {"raw 64 bytes", hex(std::string(128, '1')), false},
      {"empty", Bytes{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_der_ecdsa_signature(c.der), c.ok) << c.what;
  }
  auto raw = ecdsa_der_to_raw(seq(integer(r33) + integer("01")));
  ASSERT_TRUE(raw);
  // The raw form drops r's padding zero, leaving its 32 value bytes, and left-pads s from 01 to 32
  // bytes with 31 zero bytes.
  EXPECT_EQ(to_hex(*raw), r33.substr(2) + std::string(62, '0') + "01");
  // Back in DER, the padding returns to r and s shrinks to its one minimal byte, reproducing the
  // input exactly.
  EXPECT_EQ(ecdsa_raw_to_der(*raw), seq(integer(r33) + integer("01")));
}

TEST(P256Keys, SubjectPublicKeyInfoForms) {
  auto key = P256PrivateKey::from_scalar(secret32(kRfcScalar));
  const Bytes& spki = key->spki();
  EXPECT_TRUE(P256PublicKey::from_spki(spki));

  // Compressed form of the same point (Uy is odd: prefix 03).
  Bytes compressed = hex("3039301306072a8648ce3d020106082a8648ce3d030107032200");
  compressed.push_back(0x03);
  Bytes ux = hex(kRfcUx);
  compressed.insert(compressed.end(), ux.begin(), ux.end());
  // A key parsed from the compressed form verifies a signature made by the same private key, so
  // both forms decode to one point.
  auto pub = P256PublicKey::from_spki(compressed);
  ASSERT_TRUE(pub);
  auto sig = key->sign(as_bytes("sample"));
  EXPECT_TRUE(pub->verify(as_bytes("sample"), *sig));

  Bytes trailing = spki;
  trailing.push_back(0);
  Bytes off_curve = spki;
  // Changes the low bit of y, giving a point the parser must refuse.
  off_curve.back() ^= 1;
  Bytes hybrid = spki;
  // Byte 26, right after the header, holds the 04 marker in the uncompressed layout; it becomes
  // 07.
  hybrid[26] = 0x07;
  // The generator of secp256k1: a valid key, on another curve.
  Bytes k1 = hex("3056301006072a8648ce3d020106052b8104000a03420004"
                 "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                 "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
  Bytes truncated(spki.begin(), spki.end() - 1);
  // Each is refused: an extra byte, a changed y, a hybrid marker, a key on another curve, a
  // cut-off last byte and empty input.
  for (const Bytes& bad : {trailing, off_curve, hybrid, k1, truncated, Bytes{}}) {
    EXPECT_FALSE(P256PublicKey::from_spki(bad)) << to_hex(bad);
  }
}

TEST(AesGcm, RoundTripAndTamper) {
  Secret32 key = secret32(std::string(64, 'a'));
  Bytes nonce(12, 7), aad = to_bytes("header");
  auto sealed = aes256gcm_seal(key, nonce, as_bytes("hello"), aad);
  ASSERT_TRUE(sealed);
  // The sealed output is the ciphertext, as long as the plaintext, followed by the tag.
  EXPECT_EQ(sealed->size(), 5 + kGcmTagLen);
  EXPECT_EQ(aes256gcm_open(key, nonce, *sealed, aad), to_bytes("hello"));
  auto empty = aes256gcm_seal(key, nonce, {}, aad);
  EXPECT_EQ(aes256gcm_open(key, nonce, *empty, aad), Bytes{});
  // Flipping the top bit of any byte, in ciphertext or tag, must make opening fail.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes bad = *sealed;
    bad[i] ^= 0x80;
    EXPECT_FALSE(aes256gcm_open(key, nonce, bad, aad)) << i;
  }
  // The associated data differs only in the case of one letter, and opening still fails.
  EXPECT_FALSE(aes256gcm_open(key, nonce, *sealed, to_bytes("headeR")));
  EXPECT_FALSE(aes256gcm_open(key, Bytes(12, 8), *sealed, aad));
  EXPECT_FALSE(aes256gcm_open(key, nonce, Bytes(15, 0), aad));
  // Seal refuses an 11-byte nonce, while the 12-byte one above works.
  EXPECT_FALSE(aes256gcm_seal(key, Bytes(11, 0), {}, aad));
}

TEST(Secrets, WipeAndCompare) {
  Secret32 s = secret32(std::string(64, 'f'));
  secure_wipe(s.data(), s.size());
  EXPECT_EQ(s.array(), Key32{});
  EXPECT_TRUE(equal_bytes_ct(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(equal_bytes_ct(as_bytes("abc"), as_bytes("abd")));
  // Inputs of different lengths compare unequal rather than by their common prefix.
  EXPECT_FALSE(equal_bytes_ct(as_bytes("abc"), as_bytes("ab")));
}

}  // namespace
}  // namespace sorvane
