#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <set>

#include "sorvane/core/base64.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/safety.h"
#include "sorvane/core/safety_alphabet.h"
#include "sorvane/testing/known_keys.h"

namespace sorvane {
namespace {

// RFC 7748 6.1 (Alice, Bob) and RFC 6979 A.2.5 secrets: keys with published public halves.
constexpr const char* kAliceX = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
// Expected public half of kAliceX; checked against keys.pub() and used as a peer key in the safety
// code tests.
constexpr const char* kAlicePub = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr const char* kBobPub = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr const char* kRfcScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// Passed to own_keys as a P-256 scalar, which it is expected to refuse.
constexpr const char* kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

class Cards : public ::testing::Test {
 protected:
  // Built once per test from the fixed secrets; the optional is dereferenced without a check,
  // relying on these secrets being accepted.
  OwnKeys keys = *own_keys(key32(kAliceX), key32(kRfcScalar));

  // $K and $P stand for the base64 of the own keys; $B for the usual three keys.
  std::string body(std::string_view tmpl) const {
    // $B is expanded first because its expansion itself contains $K and $P, which the next two
    // replacements fill in.
    std::string b = replace_all(std::string(tmpl), "$B", R"("v":2,"k":"$K","p":"$P")");
    b = replace_all(b, "$K", base64_encode(keys.pub()));
    return replace_all(b, "$P", base64_encode(keys.spki()));
  }
  std::string card(std::string_view tmpl) const { return sign_card(keys, body(tmpl)); }

  // A signed card of exactly n bytes.
  std::string card_of_size(std::size_t n) const {
    // Starts with about 400 bytes left for keys and signature, then corrects the filler by the
    // size error. The signature length can vary, so up to 8 tries are made. The size_t difference
    // wraps when the card is too long, yet adding it still lowers the filler by the excess. n must
    // be at least 400.
    std::size_t filler = n - 400;
    for (int i = 0; i < 8; ++i) {
      std::string c = card(R"({$B,"z":")" + std::string(filler, 'a') + "\"}");
      if (c.size() == n) return c;
      filler += n - c.size();
    }
    ADD_FAILURE() << "no card of " << n << " bytes";
    return {};
  }
};

TEST_F(Cards, OwnCardVerifiesToOwnPeerId) {
  auto id = verify_card(card(R"({$B,"n":"Ann"})"));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->id, keys.id());
  EXPECT_EQ(id->pub, keys.pub());
  EXPECT_EQ(id->spki, keys.spki());
  EXPECT_EQ(id->name, "Ann");
  EXPECT_EQ(to_hex(keys.pub()), kAlicePub);
  // Fixed for ever: the label, the hash order and the SPKI form decide every peer id.
  EXPECT_EQ(peer_id_text(keys.id()), "e6f449607de550de");
}

TEST_F(Cards, EveryByteOfBodyAndSignatureCounts) {
  std::string c = card(R"({$B,"n":"Ann","s":"x"})");
  ASSERT_TRUE(verify_card(c));
  for (std::size_t i = 0; i < c.size(); ++i) {
    // 0x01 flips the lowest bit; 0x20 flips the case of an ASCII letter. Each change, in body or
    // signature, must make verification fail.
    for (std::uint8_t flip : {0x01, 0x20}) {
      std::string bad = c;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      EXPECT_FALSE(verify_card(bad)) << "byte " << i << " ^ " << int(flip);
    }
  }
}

// The kept answers are verify_card's: asked again and again, for a card,
// every one-byte change of it, and more distinct cards than are kept (so
// the first are dropped and asked afresh), each answer is the same.
TEST_F(Cards, KeptVerificationAnswersAsVerifyCard) {
  std::vector<std::string> texts;
  // 600 distinct cards, so the earliest kept answers are dropped before the second round asks for
  // them again.
  for (int i = 0; i < 600; ++i) texts.push_back(card(R"({$B,"n":"N)" + std::to_string(i) + R"("})"));
  const std::string first = texts.front();
  // Every seventh byte of the first card is flipped once, adding invalid cards whose answers must
  // also be kept as refusals.
  for (std::size_t i = 0; i < first.size(); i += 7) {
    std::string bad = first;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    texts.push_back(bad);
  }
  // The second round repeats each query after the others have been asked, so dropped and
  // still-kept answers are both compared with verify_card.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& t : texts) {
      auto kept = verify_card_kept(as_bytes(t));
      ASSERT_EQ(kept, verify_card(t)) << round << ": " << t;
      ASSERT_EQ(verify_card_kept(as_bytes(t)), kept);
    }
  }
  ASSERT_TRUE(verify_card_kept(as_bytes(first)));
  EXPECT_EQ(verify_card_kept(as_bytes(first))->name, "N0");
  // Longer than kMaxCardLen, so the kept path must refuse it just as verify_card would.
  std::string too_long = first + std::string(kMaxCardLen, ' ');
  EXPECT_FALSE(verify_card_kept(as_bytes(too_long)));
}

TEST_F(Cards, SameKeysDifferentProfileSameId) {
  auto a = verify_card(card(R"({$B,"n":"Ann"})"));
  // A different name and card version still verify to the same id, since the id depends only on
  // the keys.
  auto b = verify_card(card(R"({$B,"n":"Bea","cv":9})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, b->id);
}

// Every rule of the card reader, grouped by key. A row without a check must be refused.
// One row's input: a body template that the loop signs, or a whole card text.
struct CardInput {
  // Implicit constructors let a row give a plain body template, which the loop signs; whole()
  // marks text used as the card as it stands.
  CardInput(const char* body) : text(body) {}
  CardInput(std::string body) : text(std::move(body)) {}
  static CardInput whole(std::string card) {
    CardInput in(std::move(card));
    in.is_card = true;
    return in;
  }
  std::string text;
  bool is_card = false;
};

TEST_F(Cards, Rules) {
  using Check = std::function<void(const Identity&)>;
  // A null check means the card must be refused; `accepted` is a check that adds nothing beyond
  // the id comparison in the loop.
  struct Row { const char* group; const char* what; CardInput input; Check check; };
  auto accepted = [](const Identity&) {};
  auto whole = CardInput::whole;

  // A signed body whose signature text needs padding (a DER length of 70 or 71 bytes, not 72).
  std::string b, c, sig;
  // Re-signs with a growing q until the base64 signature ends in '='. A 72-byte DER is 24 full
  // groups with no padding, while 71 or 70 bytes leave 2 or 1 bytes, giving "=" or "==".
  for (int q = 0; sig.empty() || sig.back() != '='; ++q) {
    b = body(R"({$B,"n":"Ann","q":)" + std::to_string(q) + "}");
    c = sign_card(keys, b);
    // The signature is the text after the last line feed.
    sig = c.substr(c.rfind('\n') + 1);
  }
  const Bytes der = *base64_decode(sig);
  // The same signature as raw r||s, and as DER with an extra zero byte; both rows must be refused.
  const Bytes raw = [&] { auto r = *ecdsa_der_to_raw(der); return Bytes(r.begin(), r.end()); }();
  const Bytes der_trailing = [&] { Bytes d = der; d.push_back(0); return d; }();
  // The lowest bit of the last data character flipped: only unused bits change.
  const std::string nonzero_bits = [&] {
    std::string t = sig;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t last = t.find_last_not_of('=');
    // The signature is padded, so the last data character carries unused low bits (2 with "=", 4
    // with "=="). Flipping its lowest alphabet bit changes only those, and the strict decoder must
    // still refuse it.
    t[last] = alphabet[alphabet.find(t[last]) ^ 1];
    return t;
  }();
  const std::string c40(40, 'c'), c21(21, 'i'), c20(20, 'i');
  // 32 copies of U+00E9, two bytes each in UTF-8, so 64 bytes: the name limit counts characters,
  // not bytes.
  const std::string e_acute32 = replace_all(std::string(32, '.'), ".", "\u00e9");
  const std::string alice_pub_b64 = base64_encode(*from_hex(kAlicePub));  // holds a "/"
  const std::string k31 = base64_encode(Bytes(31, 1)), k33 = base64_encode(Bytes(33, 1));
  const std::string other_curve =
      "MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAEeb5mfvncu6xVoGKVzocLBwKb/NstzijZWfKBWxb4F5hIOtp3JqPEZV2k+/wOEQio/Re0SKaFVBmcR9CP+xDUuA==";
  std::vector<Row> rows = {
      // v: exactly the integer 2
      {"v", "integer 2", R"({$B})", accepted},
      {"v", "2.0", R"({"v":2.0,"k":"$K","p":"$P"})", nullptr},
      {"v", "2e0", R"({"v":2e0,"k":"$K","p":"$P"})", nullptr},
      {"v", "text 2", R"({"v":"2","k":"$K","p":"$P"})", nullptr},
      {"v", "missing", R"({"k":"$K","p":"$P"})", nullptr},
      {"v", "3", R"({"v":3,"k":"$K","p":"$P"})", nullptr},
      {"v", "any key order", R"({"p":"$P","n":"Z","k":"$K","v":2})", accepted},
      {"v", "last duplicate wins (2)", R"({"v":3,"k":"$K","p":"$P","v":2})", accepted},
      {"v", "last duplicate wins (3)", R"({"v":2,"k":"$K","p":"$P","v":3})", nullptr},
      // cv: an integer in 0..65535, anything not an integer gives 0
      {"cv", "65535", R"({$B,"cv":65535})", [](const Identity& i) { EXPECT_EQ(i.card_version, 65535); }},
      {"cv", "0", R"({$B,"cv":0})", [](const Identity& i) { EXPECT_EQ(i.card_version, 0); }},
      {"cv", "65536", R"({$B,"cv":65536})", nullptr},
      {"cv", "70000", R"({$B,"cv":70000})", nullptr},
      {"cv", "-1", R"({$B,"cv":-1})", nullptr},
      {"cv", "text 5", R"({$B,"cv":"5"})", [](const Identity& i) { EXPECT_EQ(i.card_version, 0); }},
      {"cv", "5.0", R"({$B,"cv":5.0})", [](const Identity& i) { EXPECT_EQ(i.card_version, 0); }},
      {"cv", "missing", R"({$B})", [](const Identity& i) { EXPECT_EQ(i.card_version, 0); }},
      {"cv", "beyond 64 bits", R"({$B,"cv":9223372036854775808})",
       [](const Identity& i) { EXPECT_EQ(i.card_version, 0); }},
      // k: standard base64 of exactly 32 bytes
      {"k", "31 bytes", R"({"v":2,"k":")" + k31 + R"(","p":"$P"})", nullptr},
      {"k", "33 bytes", R"({"v":2,"k":")" + k33 + R"(","p":"$P"})", nullptr},
      {"k", "missing", R"({"v":2,"p":"$P"})", nullptr},
      {"k", "a number", R"({"v":2,"k":5,"p":"$P"})", nullptr},
      {"k", "url-safe alphabet", R"({"v":2,"k":")" + replace_all(alice_pub_b64, "/", "_") + R"(","p":"$P"})",
       nullptr},
      {"k", "no padding", R"({"v":2,"k":")" + replace_all(alice_pub_b64, "=", "") + R"(","p":"$P"})", nullptr},
      // p: a P-256 SubjectPublicKeyInfo and nothing else
      {"p", "key on another curve", R"({"v":2,"k":"$K","p":")" + other_curve + R"("})", nullptr},
      {"p", "trailing byte",
       R"({"v":2,"k":"$K","p":")" + [&] { Bytes b = keys.spki(); b.push_back(0); return base64_encode(b); }() +
           R"("})",
       nullptr},
      {"p", "missing", R"({"v":2,"k":"$K"})", nullptr},
      {"p", "empty", R"({"v":2,"k":"$K","p":""})", nullptr},
      // n: trimmed, 32 characters, "Someone" when empty
      {"n", "three spaces", R"({$B,"n":"   "})", [](const Identity& i) { EXPECT_EQ(i.name, "Someone"); }},
      {"n", "missing", R"({$B})", [](const Identity& i) { EXPECT_EQ(i.name, "Someone"); }},
      {"n", "a number", R"({$B,"n":7})", [](const Identity& i) { EXPECT_EQ(i.name, "Someone"); }},
      {"n", "40 characters", R"({$B,"n":")" + c40 + "\"}",
       [&](const Identity& i) { EXPECT_EQ(i.name, c40.substr(0, 32)); }},
      {"n", "32 two-byte characters", R"({$B,"n":")" + e_acute32 + "\"}",
       [&](const Identity& i) { EXPECT_EQ(i.name, e_acute32); }},
      {"n", "33 two-byte characters", R"({$B,"n":")" + e_acute32 + "x\"}",
       [&](const Identity& i) { EXPECT_EQ(i.name, e_acute32); }},
      {"n", "trimmed both ends", R"({$B,"n":"\u3000 Ann \t"})", [](const Identity& i) { EXPECT_EQ(i.name, "Ann"); }},
      // e: 8 characters, not trimmed, U+1F642 when empty
      {"e", "empty", R"({$B,"e":""})", [](const Identity& i) { EXPECT_EQ(i.emoji, "\U0001F642"); }},
      {"e", "9 characters cut to 8", R"({$B,"e":"\ud83d\udc68\u200d\ud83d\udc69\u200d\ud83d\udc67\u200d\ud83d\udc66xy"})",
       [](const Identity& i) { EXPECT_EQ(i.emoji, "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466x"); }},
      {"e", "not trimmed", R"({$B,"e":" a"})", [](const Identity& i) { EXPECT_EQ(i.emoji, " a"); }},
      // s: 80 characters, not trimmed
      {"s", "leading spaces kept", R"({$B,"s":"  hi"})", [](const Identity& i) { EXPECT_EQ(i.status, "  hi"); }},
      {"s", "81 characters", R"({$B,"s":")" + std::string(81, 's') + "\"}",
       [](const Identity& i) { EXPECT_EQ(i.status, std::string(80, 's')); }},
      // g: gender words
      {"g", "padded Female", R"({$B,"g":" Female "})", [](const Identity& i) { EXPECT_EQ(i.gender, "f"); }},
      {"g", "NON-BINARY", R"({$B,"g":"NON-BINARY"})", [](const Identity& i) { EXPECT_EQ(i.gender, "x"); }},
      {"g", "other word", R"({$B,"g":"woman"})", [](const Identity& i) { EXPECT_EQ(i.gender, ""); }},
      // it: comma-separated, empty pieces dropped, 5 pieces of 20 characters
      {"it", "empty pieces do not count", R"({$B,"it":",a,,b ,c,d,e,f"})",
       [](const Identity& i) { EXPECT_EQ(i.interests, (std::vector<std::string>{"a", "b ", "c", "d", "e"})); }},
      {"it", "21 characters", R"({$B,"it":")" + c21 + "," + c20 + "\"}",
       [&](const Identity& i) { EXPECT_EQ(i.interests, (std::vector<std::string>{c20, c20})); }},
      {"it", "not a string", R"({$B,"it":["a"]})", [](const Identity& i) { EXPECT_TRUE(i.interests.empty()); }},
      // c: signed 64-bit integer, else 0
      {"c", "negative", R"({$B,"c":-3})", [](const Identity& i) { EXPECT_EQ(i.color, -3); }},
      {"c", "largest", R"({$B,"c":9223372036854775807})", [](const Identity& i) { EXPECT_EQ(i.color, INT64_MAX); }},
      {"c", "beyond 64 bits", R"({$B,"c":9223372036854775808})", [](const Identity& i) { EXPECT_EQ(i.color, 0); }},
      {"c", "float", R"({$B,"c":1.5})", [](const Identity& i) { EXPECT_EQ(i.color, 0); }},
      {"c", "text", R"({$B,"c":"5"})", [](const Identity& i) { EXPECT_EQ(i.color, 0); }},
      // gh: only the integer 1
      {"gh", "1", R"({$B,"gh":1})", [](const Identity& i) { EXPECT_TRUE(i.ghost); }},
      {"gh", "true", R"({$B,"gh":true})", [](const Identity& i) { EXPECT_FALSE(i.ghost); }},
      {"gh", "text 1", R"({$B,"gh":"1"})", [](const Identity& i) { EXPECT_FALSE(i.ghost); }},
      {"gh", "1.0", R"({$B,"gh":1.0})", [](const Identity& i) { EXPECT_FALSE(i.ghost); }},
      // cr: 2,048 characters
      {"cr", "2,049 characters", R"({$B,"cr":")" + std::string(2049, 'r') + "\"}",
       [](const Identity& i) { EXPECT_EQ(i.badge_bundle, std::string(2048, 'r')); }},
      // extra tags: strings of 64 characters or numbers as their JSON text
      {"tags", "number", R"({$B,"gm":3,"lr":2.5})",
       [](const Identity& i) {
         // Numbers become their JSON text, so 3 gives "3" and 2.5 gives "2.5".
         EXPECT_EQ(i.extra_tags, (std::map<std::string, std::string>{{"gm", "3"}, {"lr", "2.5"}}));
       }},
      {"tags", "array and null left out", R"({$B,"gm":[1],"gi":null,"zz":"ignored"})",
       [](const Identity& i) { EXPECT_TRUE(i.extra_tags.empty()); }},
      {"tags", "65 characters", R"({$B,"rh":")" + std::string(65, 'h') + R"(","gx":"")" + "}",
       [](const Identity& i) {
         // A 65-character string is cut to 64, and an empty string is still kept; the map orders
         // "gx" before "rh".
         EXPECT_EQ(i.extra_tags, (std::map<std::string, std::string>{{"gx", ""}, {"rh", std::string(64, 'h')}}));
       }},
      // the body's JSON text
      {"layout", "leading and trailing white space", " \r\n\t{$B} \r", accepted},
      {"layout", "line feeds inside the body", "{\n  \"v\": 2,\n  \"k\": \"$K\",\n  \"p\": \"$P\"\n}", accepted},
      {"layout", "text after the object", "{$B} x", nullptr},
      {"layout", "a second object", "{$B}{}", nullptr},
      {"layout", "an array", "[{$B}]", nullptr},
      {"layout", "byte-order mark", "\xEF\xBB\xBF{$B}", nullptr},
      {"layout", "no line feed", whole(b), nullptr},
      {"layout", "ends with a line feed (empty signature)", whole(b + "\n"), nullptr},
      {"layout", "line feed after the signature", whole(c + "\n"), nullptr},
      {"layout", "carriage return after the signature", whole(c + "\r"), nullptr},
      {"layout", "signed carriage return before the line feed", whole(sign_card(keys, b + "\r")), accepted},
      // the signature text: strict standard base64 of a DER signature
      {"signature", "as signed", whole(c), accepted},
      {"signature", "missing padding", whole(b + "\n" + replace_all(sig, "=", "")), nullptr},
      {"signature", "extra padding", whole(c + "="), nullptr},
      {"signature", "trailing space", whole(c + " "), nullptr},
      {"signature", "minus sign", whole(b + "\n-" + sig.substr(1)), nullptr},
      {"signature", "underscore", whole(b + "\n_" + sig.substr(1)), nullptr},
      {"signature", "non-zero unused bits", whole(b + "\n" + nonzero_bits), nullptr},
      {"signature", "raw r||s", whole(b + "\n" + base64_encode(raw)), nullptr},
      {"signature", "DER with a trailing byte", whole(b + "\n" + base64_encode(der_trailing)), nullptr},
      {"signature", "of another body", whole(b + "\n" + base64_encode(keys.sign(as_bytes(b + " ")))), nullptr},
      // the whole text: 16,384 bytes
      {"size", "exactly 16,384 bytes", whole(card_of_size(kMaxCardLen)), accepted},
      {"size", "16,385 bytes", whole(card_of_size(kMaxCardLen + 1)), nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.group) + ": " + row.what);
    // Template rows are signed here with the fixture keys; whole rows are verified as given.
    auto id = verify_card(row.input.is_card ? row.input.text : card(row.input.text));
    // Acceptance must match exactly whether the row has a check.
    ASSERT_EQ(id.has_value(), row.check != nullptr);
    if (id) {
      // Every accepted row carries the fixture's own keys, so the id must always equal keys.id().
      EXPECT_EQ(id->id, keys.id());
      row.check(*id);
    }
  }
}

TEST_F(Cards, CompressedKeyIsHashedAsCarried) {
  Bytes compressed = *from_hex("3039301306072a8648ce3d020106082a8648ce3d030107032200");
  // A fixed prefix, then 0x02 or 0x03 chosen by the low bit of the SPKI's last byte, then 32 bytes
  // copied from offsets 27 to 58 of the usual SPKI.
  compressed.push_back(static_cast<std::uint8_t>(0x02 | (keys.spki().back() & 1)));
  compressed.insert(compressed.end(), keys.spki().begin() + 27, keys.spki().begin() + 59);
  std::string b = body(R"({"v":2,"k":"$K","p":")" + base64_encode(compressed) + R"("})");
  auto id = verify_card(sign_card(keys, b));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->spki, compressed);
  // The id is hashed over the SPKI as the card carries it, so the same key in compressed form
  // gives a different id.
  EXPECT_EQ(id->id, peer_id_of(keys.pub(), compressed));
  EXPECT_NE(id->id, keys.id());
}

TEST(OwnKeys, ScalarRangeAndSecretsBack) {
  EXPECT_FALSE(own_keys(key32(kAliceX), Key32{}));
  // Both the default Key32 and kOrder are refused as P-256 scalars.
  EXPECT_FALSE(own_keys(key32(kAliceX), key32(kOrder)));
  auto keys = own_keys(key32(kAliceX), key32(kRfcScalar));
  ASSERT_TRUE(keys);
  EXPECT_EQ(to_hex(keys->x25519_secret().view()), kAliceX);
  EXPECT_EQ(to_hex(keys->p256_scalar().view()), kRfcScalar);
  EXPECT_EQ(keys->spki().size(), kP256SpkiLen);
  // Rebuilding from the read-back secrets must give the same id and, since signing is
  // deterministic, identical cards.
  auto again = OwnKeys::from_secrets(keys->x25519_secret(), keys->p256_scalar());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id(), keys->id());
  // Deterministic signatures: the same body signs to the same card.
  EXPECT_EQ(sign_card(*keys, "{}"), sign_card(*again, "{}"));
  EXPECT_LE(keys->sign(as_bytes("x")).size(), kMaxEcdsaDerLen);
}

TEST(PeerIds, TextForms) {
  struct Case { const char* text; std::optional<std::uint64_t> id; };
  const auto none = std::optional<std::uint64_t>{};
  // Exactly 16 hex digits in either case are accepted; a leading '+' in place of the first digit
  // also parses. "0x", '-', "++", a space, an empty string, and 15 or 17 characters are refused.
  for (auto c : {Case{"00000000000000ff", 0xff}, Case{"E6F449607DE550DE", 0xe6f449607de550deULL},
                 Case{"e6f449607de550de", 0xe6f449607de550deULL}, Case{"+6f449607de550de", 0x6f449607de550deULL},
                 Case{"ffffffffffffffff", UINT64_MAX}, Case{"0000000000000ff", none}, Case{"00000000000000fff", none},
                 Case{"0x00000000000000", none}, Case{"+0x0000000000000", none}, Case{"-000000000000001", none},
                 Case{"++00000000000001", none}, Case{"00000000000000g0", none}, Case{" 000000000000001", none},
                 Case{"", none}}) {
    EXPECT_EQ(parse_peer_id(c.text), c.id) << c.text;
  }
  // Output is always 16 lowercase digits, zero-padded.
  EXPECT_EQ(peer_id_text(0xff), "00000000000000ff");
  EXPECT_EQ(peer_id_text(*parse_peer_id("E6F449607DE550DE")), "e6f449607de550de");
  EXPECT_EQ(peer_id_text(0), "0000000000000000");
  EXPECT_EQ(peer_id_text(UINT64_MAX), "ffffffffffffffff");
  EXPECT_EQ(peer_id_text(0x0123456789abcdefULL), "0123456789abcdef");
  EXPECT_EQ(peer_id_text(0xf000000000000001ULL), "f000000000000001");
  // Every digit in every place reads back, as the printf form writes it.
  std::mt19937_64 rng(3);
  for (int k = 0; k < 2'000; ++k) {
    // Shifting right by a random amount also yields small values, whose text has leading zeros.
    const std::uint64_t id = rng() >> (rng() % 64);
    char printed[17];
    // The printf form "%016llx" serves as the reference text for peer_id_text.
    std::snprintf(printed, sizeof printed, "%016llx", static_cast<unsigned long long>(id));
    ASSERT_EQ(peer_id_text(id), printed);
    ASSERT_EQ(parse_peer_id(peer_id_text(id)), id);
  }
}

TEST(CardText, Helpers) {
  struct G { const char* in; std::optional<std::string> out; };
  // Matching ignores case and surrounding white space, including a no-break space. Only the listed
  // spellings map to a code; "non binary" and "fem" do not.
  for (auto c : {G{" Female ", "f"}, G{"F", "f"}, G{"male", "m"}, G{"M\u00a0", "m"}, G{"x", "x"},
                 G{"Nonbinary", "x"}, G{"non-binary", "x"}, G{"non binary", std::nullopt}, G{"", std::nullopt},
                 G{"fem", std::nullopt}}) {
    EXPECT_EQ(gender_code(c.in), c.out) << c.in;
  }
  EXPECT_EQ(clean_card_text("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(clean_card_text("\U0001F642\U0001F642", 1), "\U0001F642");
  EXPECT_EQ(clean_card_text("abc", 10), "abc");
  EXPECT_EQ(clean_card_text("abc", 0), "");
}

TEST(CardText, IdsAndTime) {
  std::string a = new_message_id(), b = new_message_id();
  // A message id is 20 lowercase hex characters, and two calls in a row differ.
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  std::uint64_t precise = precise_now_secs();
  // precise_now_secs must lie within 2 seconds of std::time, in either direction.
  EXPECT_LE(precise > now ? precise - now : now - precise, 2u);
}

TEST(SafetyCode, SymmetricSixEntriesFixed) {
  Key32 a = key32(kAlicePub), b = key32(kBobPub);
  auto ab = safety_code(a, b);
  // The code does not depend on argument order; each entry is compared with the alphabet entry at
  // a fixed index.
  EXPECT_EQ(ab, safety_code(b, a));
  ASSERT_EQ(ab.size(), 6u);
  // Fixed for ever, like the label and the alphabet.
  const int expected[] = {43, 8, 39, 11, 4, 55};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ab[i], kSafetyAlphabet[expected[i]]) << i;
  // A key paired with itself still gives a valid six-entry code, with its own fixed indices.
  auto same = safety_code(a, a);
  const int expected_same[] = {34, 51, 0, 21, 25, 49};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(same[i], kSafetyAlphabet[expected_same[i]]) << i;
  EXPECT_EQ(key_hex(a), kAlicePub);
}

TEST(SafetyCode, AlphabetIsSound) {
  std::set<std::string_view> distinct(kSafetyAlphabet.begin(), kSafetyAlphabet.end());
  // All 64 entries are distinct.
  EXPECT_EQ(distinct.size(), 64u);
  int with_selector = 0;
  for (auto e : kSafetyAlphabet) {
    // Sizes are in bytes, so every entry is 3 to 7 bytes long, and exactly 3 contain U+FE0F.
    EXPECT_GE(e.size(), 3u);
    EXPECT_LE(e.size(), 7u);
    with_selector += e.find("\uFE0F") != std::string_view::npos;
  }
  EXPECT_EQ(with_selector, 3);
}

}  // namespace
}  // namespace sorvane
