// Signed tokens: their text form, their numbers and times, the P-256 key rule
// and the pinned root.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "sorvane/testing/official_kit.h"
#include "sorvane/core/official.h"
#include "sorvane/core/pinned_root.h"
#include "sorvane/testing/files.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

using namespace testing_support;

// A payload signed by a fresh key; parse_token does not verify, so the key does not matter.
std::string signed_payload(std::string_view payload) { return signed_token(KitKey(), payload); }

// Builds a credential payload with n distinct entries "k0=v", "k1=v" and so on; 19 entries are
// accepted and 20 refused.
std::string entries_payload(std::size_t n) {
  std::string p(kCredentialTag);
  for (std::size_t i = 0; i < n; ++i) p += "\nk" + std::to_string(i) + "=v";
  return p;
}

// Lines are split by a lone LF and the first line must be exactly the tag. Every other line is
// key=value with a non-empty key used only once, and there may be no CR, no empty line and no
// trailing LF.
TEST(Token, PayloadLines) {
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
  };
  const std::string tag(kCredentialTag);
  const Case cases[] = {
      {"tag alone", tag, true},
      {"two entries", tag + "\ntyp=official\nname=Ada", true},
      {"empty value", tag + "\nrole=", true},
      {"ends with LF", tag + "\ntyp=official\n", false},
      {"CR LF line ends", tag + "\r\ntyp=official\r\nname=Ada", false},
      {"CR inside a value", tag + "\nname=A\rda", false},
      {"repeated key", tag + "\nname=Ada\nname=Bob", false},
      {"line =x", tag + "\n=x", false},
      {"line without =", tag + "\nname", false},
      {"empty line inside", tag + "\n\nname=Ada", false},
      {"other tag", std::string(kRevocationTag) + "\nver=1", false},
      {"tag with a suffix", tag + "x\nname=Ada", false},
      {"19 entries", entries_payload(19), true},
      {"20 entries", entries_payload(20), false},
  };
  for (const auto& c : cases) {
    // The throwaway key means each case tests parsing alone.
    EXPECT_EQ(parse_token(signed_payload(c.payload), kCredentialTag).has_value(), c.ok) << c.name;
  }
}

TEST(Token, EntriesKeepOrderAndSplitAtTheFirstEquals) {
  KitKey key;
  // Splitting at the first "=" turns "a=b=c" into key a with value "b=c", and "m==" into key m
  // with value "=".
  std::string payload = std::string(kCredentialTag) + "\nz=1\na=b=c\nm==";
  std::string text = signed_token(key, payload);
  auto t = parse_token(text, kCredentialTag);
  ASSERT_TRUE(t);
  std::vector<std::pair<std::string, std::string>> want = {{"z", "1"}, {"a", "b=c"}, {"m", "="}};
  EXPECT_EQ(t->entries, want);
  ASSERT_TRUE(t->find("a"));
  EXPECT_EQ(*t->find("a"), "b=c");
  EXPECT_EQ(t->find("A"), nullptr);  // exact match only
  // The payload keeps the exact signed bytes, which is what verify_p256 checks against.
  EXPECT_EQ(t->payload, to_bytes(payload));
  EXPECT_TRUE(verify_p256(key.spki(), t->payload, t->signature));
}

TEST(Token, InvalidUtf8ReadsAsReplacementButTheSignatureCoversTheBytes) {
  KitKey key;
  // A stray continuation byte, a truncated three-byte sequence and a surrogate.
  std::string payload = std::string(kCredentialTag) + "\nname=a\x80" "b\xE2\x82" "c\xED\xA0\x80";
  auto t = parse_token(signed_token(key, payload), kCredentialTag);
  ASSERT_TRUE(t);
  // Each bad byte run becomes U+FFFD: one for the stray byte, one for the truncated sequence and
  // three for the surrogate's three bytes.
  EXPECT_EQ(*t->find("name"), "a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFD");
  // Verification runs over the raw bytes, not the replaced text.
  EXPECT_TRUE(verify_p256(key.spki(), t->payload, t->signature));
}

TEST(Token, Base64Forms) {
  KitKey key;
  // 22 payload bytes and a DER signature: both halves need padding in the canonical form
  // unless the signature happens to be 72 bytes.
  std::string payload = std::string(kCredentialTag) + "\nab=cdef";
  // 22 = 7×3 + 1, so the final byte takes two characters and the canonical form adds "==".
  ASSERT_EQ(payload.size() % 3, 1u);
  Bytes sig = key.sign(payload);
  // b64 gives the unpadded form; parse_token must read padded and unpadded alike, with equal
  // entries and signature.
  std::string bare = b64(payload) + "." + b64(sig);
  std::string padded = base64_encode(as_bytes(payload), Base64Alphabet::UrlSafe) + "." +
                       base64_encode(sig, Base64Alphabet::UrlSafe);
  ASSERT_NE(bare, padded);
  auto a = parse_token(bare, kCredentialTag);
  auto b = parse_token(padded, kCredentialTag);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->entries, b->entries);
  EXPECT_EQ(a->signature, b->signature);

  // The character after the dot is the first signature character, and index 0 is the first payload
  // character.
  std::size_t dot = bare.find('.');
  auto replaced = [&](std::size_t at, char c) {
    std::string t = bare;
    t[at] = c;
    return t;
  };
  // The same position with an alphabet character still parses, so only the character is refused.
  EXPECT_TRUE(parse_token(replaced(dot + 1, 'A'), kCredentialTag));
  EXPECT_FALSE(parse_token(replaced(dot + 1, '+'), kCredentialTag));
  EXPECT_FALSE(parse_token(replaced(dot + 1, '/'), kCredentialTag));
  EXPECT_FALSE(parse_token(replaced(0, '+'), kCredentialTag));
  EXPECT_FALSE(parse_token(" " + bare, kCredentialTag));
  EXPECT_FALSE(parse_token(bare + "\n", kCredentialTag));
  EXPECT_FALSE(parse_token(b64(payload) + "===." + b64(sig), kCredentialTag));  // more than canonical padding
  EXPECT_FALSE(parse_token(bare + "." + b64(sig), kCredentialTag));            // a second "."
  EXPECT_FALSE(parse_token(b64(payload), kCredentialTag));                     // no "."

  // Unused low bits of the last payload character may be set: 22 bytes leave 4 of them.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string loose = bare;
  // The last payload character carries the final byte's last 2 bits in the top of its 6. ORing its
  // alphabet index with 0x0F sets the 4 unused bits, and the decoded payload must stay the same.
  loose[dot - 1] = kAlphabet[kAlphabet.find(loose[dot - 1]) | 0x0F];
  ASSERT_NE(loose, bare);
  auto c = parse_token(loose, kCredentialTag);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->payload, a->payload);
}

// Parsing accepts signatures of 8 to 80 bytes, but only the DER signature verifies; the 64-byte
// raw r and s pass the length check yet fail verification.
TEST(Token, SignatureLength) {
  KitKey key;
  std::string payload = std::string(kCredentialTag) + "\nname=Ada";
  Bytes der = key.sign(payload);
  auto raw = ecdsa_der_to_raw(der);
  ASSERT_TRUE(raw);
  struct Case {
    const char* name;
    Bytes sig;
    bool parses;
    bool verifies;
  };
  const Case cases[] = {
      {"DER", der, true, true},
      {"7 bytes", Bytes(der.begin(), der.begin() + 7), false, false},
      {"8 bytes", Bytes(der.begin(), der.begin() + 8), true, false},
      {"80 bytes", Bytes(80, 0x30), true, false},
      {"81 bytes", Bytes(81, 0x30), false, false},
      {"raw r and s", Bytes(raw->begin(), raw->end()), true, false},
  };
  for (const auto& c : cases) {
    auto t = parse_token(raw_token(payload, c.sig), kCredentialTag);
    EXPECT_EQ(t.has_value(), c.parses) << c.name;
    if (t) {
      EXPECT_EQ(verify_p256(key.spki(), t->payload, t->signature), c.verifies) << c.name;
    }
  }
}

// The whole-token limit is 2048 bytes for credentials and 65,536 for lists; the asserts confirm
// token_of_length hits each exact size.
TEST(Token, LengthLimitDependsOnTheTag) {
  KitKey key;
  struct Case {
    std::string_view tag;
    std::size_t limit;
  };
  for (const auto& c : {Case{kCredentialTag, 2048}, Case{kRevocationTag, 65'536}}) {
    std::string at_limit = token_of_length(key, c.tag, {}, c.limit);
    std::string over = token_of_length(key, c.tag, {}, c.limit + 1);
    ASSERT_EQ(at_limit.size(), c.limit);
    ASSERT_EQ(over.size(), c.limit + 1);
    EXPECT_TRUE(parse_token(at_limit, c.tag)) << c.tag;
    EXPECT_FALSE(parse_token(over, c.tag)) << c.tag;
  }
  // A credential tag never gets the list's limit.
  std::string long_cred = token_of_length(key, kCredentialTag, {}, 2049);
  EXPECT_FALSE(parse_token(long_cred, kCredentialTag));
}

// Signs the entries under a throwaway key and parses them back; the entries must form a valid
// credential token for the dereference.
SignedToken token_with(const Entries& entries) {
  return *parse_token(token(KitKey(), kCredentialTag, entries), kCredentialTag);
}

TEST(Token, Integers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // token_int takes ASCII decimal with at most one sign and any leading zeros, across the full
  // int64 range. Whitespace, exponents, hex, bare signs and other digits all give nullopt.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xEF\xBC\x95", std::nullopt},  // a full-width digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_int(token_with({{"iat", c.text}}), "iat"), c.want) << '"' << c.text << '"';
  }
  // An absent key also gives nullopt.
  EXPECT_EQ(token_int(token_with({{"iat", "5"}}), "exp"), std::nullopt);
}

TEST(Token, Validity) {
  constexpr std::int64_t now = 1'750'000'000;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  auto times = [](std::int64_t iat, std::int64_t exp) {
    return token_with({{"iat", std::to_string(iat)}, {"exp", std::to_string(exp)}});
  };
  struct Case {
    const char* name;
    SignedToken token;
    std::int64_t now;
    bool ok;
  };
  // The cases show iat may be at most 600 s ahead of now and exp at most 600 s behind it. iat must
  // be non-negative and below exp, and both must be present and readable.
  const Case cases[] = {
      {"current", times(now - 10, now + 10), now, true},
      {"issued 600 s ahead", times(now + 600, now + 1000), now, true},
      {"issued 601 s ahead", times(now + 601, now + 1000), now, false},
      {"expired 600 s ago", times(now - 1000, now - 600), now, true},
      {"expired 601 s ago", times(now - 1000, now - 601), now, false},
      {"iat equals exp", times(now, now), now, false},
      {"iat after exp", times(now + 1, now), now, false},
      {"negative iat", times(-1, now + 10), now, false},
      {"iat 0", times(0, now + 10), now, true},
      {"no iat", token_with({{"exp", std::to_string(now + 10)}}), now, false},
      {"no exp", token_with({{"iat", std::to_string(now - 10)}}), now, false},
      {"unreadable exp", token_with({{"iat", "1"}, {"exp", "soon"}}), now, false},
      // The 600 s margins saturate instead of wrapping.
      {"now near the top", times(0, kMax), kMax - 5, true},
      {"now near the bottom", times(0, 10), kMin + 5, false},  // iat 0 lies ahead
  };
  for (const auto& c : cases) EXPECT_EQ(in_validity(c.token, c.now), c.ok) << c.name;
}

TEST(Token, Serial) {
  struct Case {
    std::optional<std::string> value;
    bool ok;
  };
  // A serial must be 1 to 64 characters from ASCII letters, digits, "-" and "_".
  const Case cases[] = {
      {"A-z_09", true},  {std::string(64, 's'), true}, {std::string(65, 's'), false}, {"", false},
      {"a.b", false},    {"a b", false},                {"\xC3\xA9", false},          {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // When the serial is absent, another entry is added so the token still has an entry.
    auto t = c.value ? token_with({{"serial", *c.value}}) : token_with({{"name", "x"}});
    auto serial = token_serial(t);
    EXPECT_EQ(serial.has_value(), c.ok) << c.value.value_or("(absent)");
    if (serial) {
      EXPECT_EQ(*serial, *c.value);
    }
  }
}

TEST(Keys, KeyIdIsTheStartOfTheDigest) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...
  EXPECT_EQ(key_id(as_bytes("abc")), "ba7816bf8f01cfea");
}

TEST(Keys, OnlyNamedP256KeysVerify) {
  std::string message = "sorvane-cred/1\ntyp=issuer";
  KitKey p256;
  // A good signature verifies, but fails once the message gains a byte or the key is swapped.
  EXPECT_TRUE(verify_p256(p256.spki(), as_bytes(message), p256.sign(message)));
  EXPECT_FALSE(verify_p256(p256.spki(), as_bytes(message + "x"), p256.sign(message)));
  EXPECT_FALSE(verify_p256(KitKey().spki(), as_bytes(message), p256.sign(message)));

  struct Case {
    const char* name;
    ForeignKey key;
  };
  const Case cases[] = {
      {"P-384", ForeignKey("secp384r1")},
      {"secp256k1", ForeignKey("secp256k1")},
      {"P-256 with explicit parameters", ForeignKey("prime256v1", /*explicit_params=*/true)},
  };
  // Each key uses a curve or encoding other than named P-256.
  for (const auto& c : cases) {
    Bytes sig = c.key.sign(as_bytes(message));
    // OpenSSL itself accepts the key and the signature: the refusal is about the key.
    ASSERT_TRUE(c.key.openssl_verifies(as_bytes(message), sig)) << c.name;
    EXPECT_FALSE(verify_p256(c.key.spki(), as_bytes(message), sig)) << c.name;
  }
  // An empty SPKI is refused.
  EXPECT_FALSE(verify_p256({}, as_bytes(message), p256.sign(message)));
}

TEST(PinnedRoot, OneNamedP256Key) {
  const TrustAnchors& roots = pinned_roots();
  // Exactly one pinned root is expected. Its id must be key_id of its bytes, its length
  // kP256SpkiLen, and it must parse as P-256 and match configured_pinned_root().
  ASSERT_EQ(roots.size(), 1u);
  const auto& [id, key] = *roots.begin();
  EXPECT_EQ(id, key_id(key));
  EXPECT_EQ(key.size(), kP256SpkiLen);
  EXPECT_TRUE(P256PublicKey::from_spki(key));
  EXPECT_EQ(b64(key), configured_pinned_root());
  EXPECT_EQ(kBuiltInPinnedRoot.size(), 122u);
  // A second call returns the same object.
  EXPECT_EQ(&pinned_roots(), &roots);  // built once
}

// Every issuing key is made at test time; no private key may be committed
// where the program is built from.
TEST(PinnedRoot, ProductTreeHoldsNoPrivateKey) {
  namespace fs = std::filesystem;
  const fs::path root(sorvane::test_paths::source_dir());
  // Joined at run time, so the marker literal itself never appears in this source.
  const std::string marker = std::string("PRIVATE") + " KEY-----";
  std::size_t files = 0;
  for (const char* module : {"core", "ble", "app", "platform", "ui", "cmake"}) {
    for (auto it = fs::recursive_directory_iterator(root / module); it != fs::recursive_directory_iterator(); ++it) {
      // Directories named tests, this file's own among them, are skipped without being entered.
      if (it->is_directory() && it->path().filename() == "tests") {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      ++files;
      std::string text = read_file(it->path());
      EXPECT_EQ(text.find(marker), std::string::npos) << it->path();
      EXPECT_NE(it->path().extension(), ".pem");
      EXPECT_NE(it->path().extension(), ".key");
    }
  }
  // Guards against a wrong source directory letting the scan pass with no files checked.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace sorvane
