/*
 * Tests verify_record, which reads a signed board record text and either returns the verified post
 * or answer or names the rule it breaks. Each test builds the record's JSON with BoardSigner,
 * dumps it, signs the exact text and reduces the result to an optional refusal, so nullopt means
 * accepted. The tables pair the last accepted value with the first refused one for each limit:
 * times, sizes counted in UTF-16 units, id forms, key fields, nesting depth and signature forms.
 * Further tests cover which check comes first, keys on another curve, how post fields are cut and
 * read, and small helpers such as post_kind and wire_record_text.
 */
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "sorvane/testing/board_signer.h"
#include "sorvane/core/board.h"

namespace sorvane {
namespace {

using testing_support::BoardSigner;
using testing_support::new_board_id;

// Times are in milliseconds; kHour is 3'600'000 of them.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;
// Four UTF-8 bytes but two UTF-16 units, so a boundary that falls inside it shows that limits
// count UTF-16 units rather than bytes or characters.
const std::string kEmoji = "\U0001F600";  // two UTF-16 units

// Returns nullopt when the record was accepted, and the refusal otherwise.
std::optional<BoardRefusal> refusal_of(const std::variant<VerifiedRecord, BoardRefusal>& r) {
  if (auto* f = std::get_if<BoardRefusal>(&r)) return *f;
  return std::nullopt;
}

// The text is signed by the same signer that built it, so the signature is valid and only the
// field rules decide the outcome.
std::optional<BoardRefusal> check(const BoardSigner& s, const OrderedJson& post, std::int64_t now = kNow) {
  std::string text = json_dump(post);
  return refusal_of(verify_record(text, s.sign(text), now));
}

// An author whose id has a letter, so that its upper-case form differs.
const BoardSigner& author() {
  // Makes new signers until one's id contains a hex letter. The static builds it once, and every
  // test shares it.
  static const BoardSigner s = [] {
    for (;;) {
      BoardSigner candidate;
      if (candidate.id().find_first_of("abcdef") != std::string::npos) return candidate;
    }
  }();
  return s;
}

TEST(BoardRecord, FieldRulesAndTheirBoundaries) {
  const BoardSigner& s = author();
  const std::string id = new_board_id();
  const std::string re = new_board_id();
  // post keeps the id fixed and varies only the times; with sets or replaces one key on a copy,
  // and without removes one.
  auto post = [&](std::int64_t ts, std::int64_t exp) { return s.post(id, ts, exp); };
  auto with = [](OrderedJson o, std::string_view key, OrderedJson v) {
    o[std::string(key)] = std::move(v);
    return o;
  };
  auto without = [](OrderedJson o, std::string_view key) {
    o.erase(std::string(key));
    return o;
  };
  const OrderedJson live = post(kNow, kNow + kHour);
  const OrderedJson answer = s.answer(id, re, 1, kNow, kNow + kHour);
  const auto ok = std::optional<BoardRefusal>{};
  using R = BoardRefusal;

  struct Row {
    const char* name;
    OrderedJson post;
    std::optional<BoardRefusal> want;
  };
  // Limits read off the row pairs: exp - ts at most 21'600'000, ts at most 300'000 past now, and
  // exp strictly after now. t may be 500 units (498 plus the two-unit emoji), im 8008 characters,
  // and ids 16 lower-case hex digits. ch runs from -1 to 3 on answers and is not checked on a
  // post. A missing ts counts as too long lived and a missing exp as expired.
  const Row rows[] = {
      {"a plain post", live, ok},
      {"exp - ts = 6 h", post(kNow - 1000, kNow - 1000 + 21'600'000), ok},
      {"exp - ts = 6 h + 1", post(kNow - 1000, kNow - 1000 + 21'600'001), R::TooLongLived},
      {"ts = now + 5 min", post(kNow + 300'000, kNow + 300'000 + kHour), ok},
      {"ts = now + 5 min + 1", post(kNow + 300'001, kNow + 300'001 + kHour), R::FromTheFuture},
      {"exp = now", post(kNow - kHour, kNow), R::Expired},
      {"exp = now + 1", post(kNow - kHour, kNow + 1), ok},
      {"no ts, live exp", without(live, "ts"), R::TooLongLived},
      {"ts at the 64-bit minimum", post(INT64_MIN, kNow + kHour), R::TooLongLived},
      {"no exp", without(live, "exp"), R::Expired},
      {"t of 500 units", with(live, "t", std::string(498, 't') + kEmoji), ok},
      {"t of 501 units", with(live, "t", std::string(499, 't') + kEmoji), R::TextTooLong},
      {"im of 8008", with(live, "im", std::string(8008, 'A')), ok},
      {"im of 8009", with(live, "im", std::string(8009, 'A')), R::ImageTooLarge},
      {"id upper case", with(live, "id", "ABCDEF0123456789"), R::BadId},
      {"id of 15", with(live, "id", id.substr(1)), R::BadId},
      {"id of 17", with(live, "id", id + "0"), R::BadId},
      {"id with g", with(live, "id", "g" + id.substr(1)), R::BadId},
      // A value of another type is read as its JSON text.
      {"id a 16-digit number", with(live, "id", 1234567890123456), ok},
      {"no id", without(live, "id"), R::BadId},
      {"answer", answer, ok},
      {"re upper case", with(answer, "re", "ABCDEF0123456789"), R::BadReply},
      {"re of 15", with(answer, "re", re.substr(1)), R::BadReply},
      {"re of 17", with(answer, "re", re + "0"), R::BadReply},
      {"re with g", with(answer, "re", "g" + re.substr(1)), R::BadReply},
      {"re null", with(answer, "re", nullptr), R::BadReply},
      {"answer without ch", without(answer, "ch"), R::BadReply},
      {"ch -1 withdraws", with(answer, "ch", -1), ok},
      {"ch -2", with(answer, "ch", -2), R::BadReply},
      {"ch 3", with(answer, "ch", 3), ok},
      {"ch 4", with(answer, "ch", 4), R::BadReply},
      {"ch as text", with(answer, "ch", "2"), ok},
      {"a post with ch 99", with(live, "ch", 99), ok},
      {"no x", without(live, "x"), R::BadKeys},
      {"x not base64", with(live, "x", "not base64!"), R::BadKeys},
      {"x with white space", with(live, "x", s.x_text().substr(0, 20) + " " + s.x_text().substr(20)), R::BadKeys},
      {"no s", without(live, "s"), R::BadKeys},
      {"s surplus padding", with(live, "s", s.s_text() + "=="), R::BadKeys},
      {"x without padding", with(live, "x", s.x_text().substr(0, 43)), ok},
      {"a upper case", with(live, "a", [&] {
         // The upper-cased author id differs from the real one only because author() guarantees a
         // letter, so this row must give WrongAuthor.
         std::string up = s.id();
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return up;
       }()),
       R::WrongAuthor},
      {"a of someone else", with(live, "a", BoardSigner().id()), R::WrongAuthor},
      {"no a", without(live, "a"), R::WrongAuthor},
      {"nested 128 deep", with(live, "z", OrderedJson::parse(std::string(127, '[') + std::string(127, ']'))), ok},
      {"nested 129 deep", with(live, "z", OrderedJson::parse(std::string(128, '[') + std::string(128, ']'))),
       R::NotJson},
  };
  // Guards the "x without padding" row: its 43-character prefix must drop an "=" rather than data.
  ASSERT_TRUE(s.x_text().ends_with("="));
  // Every row is verified at kNow and must give exactly the refusal it names.
  for (const Row& row : rows) EXPECT_EQ(check(s, row.post), row.want) << row.name;
  // Near the end of time the sums saturate instead of wrapping.
  EXPECT_EQ(check(s, post(INT64_MAX - 1000, INT64_MAX), INT64_MAX - 10), std::nullopt);
}

TEST(BoardRecord, WholeTextBoundIsCountedInUtf16Units) {
  const BoardSigner& s = author();
  OrderedJson base = s.post(new_board_id(), kNow, kNow + kHour);
  // Measures the text with z empty, then fills z so the whole text has exactly the given number of
  // units; an emoji tail counts as two.
  auto sized = [&](std::size_t units, std::string_view tail) {
    OrderedJson o = base;
    o["z"] = "";
    std::size_t empty = utf16_len(json_dump(o));
    o["z"] = std::string(units - empty - utf16_len(tail), 'z') + std::string(tail);
    std::string text = json_dump(o);
    EXPECT_EQ(utf16_len(text), units);
    return text;
  };
  struct Row { std::size_t units; std::string_view tail; std::optional<BoardRefusal> want; };
  for (const Row& row : {Row{10'000, "", std::nullopt}, Row{10'001, "", BoardRefusal::TooLong},
                         Row{10'000, kEmoji, std::nullopt}, Row{10'001, kEmoji, BoardRefusal::TooLong}}) {
    std::string text = sized(row.units, row.tail);
    // The bound holds before anything else is looked at, the signature included.
    std::string sig = row.want ? "" : s.sign(text);
    EXPECT_EQ(refusal_of(verify_record(text, sig, kNow)), row.want) << row.units << " " << row.tail.size();
  }
  // utf16_len counts lead bytes only: é 1, € 1, a non-BMP character 2.
  EXPECT_EQ(utf16_len("a\xC3\xA9\xE2\x82\xAC" + kEmoji), 5u);
}

TEST(BoardRecord, TextsThatAreNotOneObject) {
  const BoardSigner& s = author();
  // Empty text, an array, a string, an unclosed object, two objects and a leading byte-order mark
  // are each refused as NotJson, even with a valid signature.
  for (std::string text : {"", "[1]", "\"post\"", "{", "{}{}", "\xEF\xBB\xBF{}"}) {
    EXPECT_EQ(refusal_of(verify_record(text, s.sign(text), kNow)), BoardRefusal::NotJson) << text;
  }
}

TEST(BoardRecord, SignatureForms) {
  // Deterministic signatures differ with the text: find one whose DER length
  // is not a multiple of 3, so that its base64 carries padding.
  const BoardSigner& s = author();
  std::string text, sig;
  // The t value changes on each pass until the base64 signature ends in "=", so the unpadded row
  // below really drops padding.
  for (int i = 0; sig.empty() || !sig.ends_with("="); ++i) {
    text = json_dump(s.post(new_board_id(), kNow, kNow + kHour, {{"t", std::to_string(i)}}));
    sig = s.sign(text);
  }
  std::string unpadded = sig.substr(0, sig.find('='));
  // A line break inside the base64 is refused; only the padding is optional.
  std::string broken = sig.substr(0, 40) + "\n" + sig.substr(40);
  std::string other = s.sign(text + " ");
  struct Row { const char* name; std::string sig; std::optional<BoardRefusal> want; };
  for (const Row& row : {Row{"padded", sig, std::nullopt}, Row{"without padding", unpadded, std::nullopt},
                         Row{"with a line break", broken, BoardRefusal::BadSignature},
                         Row{"of another text", other, BoardRefusal::BadSignature},
                         Row{"empty", "", BoardRefusal::BadSignature},
                         Row{"url-safe", std::string(96, '_'), BoardRefusal::BadSignature}}) {
    EXPECT_EQ(refusal_of(verify_record(text, row.sig, kNow)), row.want) << row.name;
  }
  // Checked before the times: expired and badly signed is a bad signature.
  std::string expired = json_dump(s.post(new_board_id(), kNow - 2 * kHour, kNow - kHour));
  // The record is expired and wrongly signed, yet the result is BadSignature: the signature is
  // checked before the times.
  EXPECT_EQ(refusal_of(verify_record(expired, s.sign(expired + "x"), kNow)), BoardRefusal::BadSignature);
  EXPECT_EQ(refusal_of(verify_record(expired, s.sign(expired), kNow)), BoardRefusal::Expired);
}

// A valid signature by a valid key on another curve is still refused: only
// prime256v1 keys sign board records.
TEST(BoardRecord, KeyOnAnotherCurveIsABadSignature) {
  // A P-384 key is exported as SPKI, so that everything in the record is well formed except the
  // curve.
  EVP_PKEY* raw = EVP_EC_gen("secp384r1");
  ASSERT_NE(raw, nullptr);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key.get(), &der);
  ASSERT_GT(len, 0);
  Bytes spki(der, der + len);
  OPENSSL_free(der);
  Bytes x = os_random_bytes(32);

  OrderedJson o = OrderedJson::object();
  o["id"] = new_board_id();
  // The author id is derived from this x and SPKI, so the author check passes and only the curve
  // can cause the refusal.
  o["a"] = peer_id_text(peer_id_of(ByteView(x), spki));
  o["x"] = base64_encode(x);
  o["s"] = base64_encode(spki);
  o["ts"] = kNow;
  o["exp"] = kNow + kHour;
  std::string text = json_dump(o);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
  std::size_t sig_len = 0;
  // EVP_DigestSign is called twice: first with no buffer to learn the maximum size, then to sign,
  // and the buffer is then shrunk to the length written.
  ASSERT_EQ(EVP_DigestSign(ctx.get(), nullptr, &sig_len, as_bytes(text).data(), text.size()), 1);
  Bytes sig(sig_len);
  ASSERT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &sig_len, as_bytes(text).data(), text.size()), 1);
  sig.resize(sig_len);

  EXPECT_EQ(refusal_of(verify_record(text, base64_encode(sig), kNow)), BoardRefusal::BadSignature);
}

TEST(BoardRecord, AuthorIdHashesAnXOfAnyLength) {
  // A 31-byte x and an empty x both verify: the author id is computed over whatever x is given.
  BoardSigner short_x(Bytes(31, 7));
  EXPECT_EQ(check(short_x, short_x.post(new_board_id(), kNow, kNow + kHour)), std::nullopt);
  BoardSigner no_x(Bytes{});
  EXPECT_EQ(check(no_x, no_x.post(new_board_id(), kNow, kNow + kHour)), std::nullopt);
}

TEST(BoardRecord, PostAndAnswerForms) {
  const BoardSigner& s = author();
  const std::string id = new_board_id();
  Bytes photo = {0x52, 0x49, 0x46, 0x46, 0x01};
  // The expected fields show the cuts: n at 31 units (the emoji does not fit and is dropped
  // whole), e at 8, ti at 60, pr at 20, wh at 40 and wr at 60. c 5.9 reads as 5 and "Vote" does
  // not match, so the kind is note. o keeps four options, each cut at 40, with non-strings turned
  // into their JSON text, and im is decoded to bytes.
  OrderedJson more = {{"n", std::string(31, 'n') + kEmoji},  // 33 units: the emoji does not fit
                      {"e", std::string(9, 'e')},
                      {"c", 5.9},
                      {"k", "Vote"},
                      {"ti", std::string(61, 't')},
                      {"t", "hello"},
                      {"pr", std::string(21, 'p')},
                      {"wh", std::string(41, 'w')},
                      {"wr", std::string(61, 'r')},
                      {"o", {"a", std::string(41, 'b'), 3, nullptr, "e", "f"}},
                      {"im", base64_encode(photo)}};
  std::string text = json_dump(s.post(id, kNow, kNow + kHour, more));
  auto r = verify_record(text, s.sign(text), kNow);
  ASSERT_TRUE(std::holds_alternative<VerifiedRecord>(r)) << board_refusal_name(std::get<BoardRefusal>(r));
  const auto& p = std::get<VerifiedPost>(std::get<VerifiedRecord>(r));
  EXPECT_EQ(p.id, id);
  EXPECT_EQ(p.a, s.id());
  EXPECT_EQ(p.s, s.key().spki());
  EXPECT_EQ(p.ts, kNow);
  EXPECT_EQ(p.exp, kNow + kHour);
  PostFields want{std::string(31, 'n'), std::string(8, 'e'), std::string(60, 't'), "hello", std::string(20, 'p'),
                  std::string(40, 'w'), std::string(60, 'r'), {"a", std::string(40, 'b'), "3", "null"}, photo,
                  5, PostKind::note};
  EXPECT_EQ(p.fields, want);

  // An undecodable photo is no refusal, only no photo; options that are not an array are none.
  text = json_dump(s.post(new_board_id(), kNow, kNow + kHour, {{"k", "vote"}, {"o", "a,b"}, {"im", "A"}}));
  r = verify_record(text, s.sign(text), kNow);
  ASSERT_TRUE(std::holds_alternative<VerifiedRecord>(r));
  const auto& bare = std::get<VerifiedPost>(std::get<VerifiedRecord>(r));
  EXPECT_EQ(bare.fields.k, PostKind::vote);
  EXPECT_TRUE(bare.fields.o.empty());
  EXPECT_FALSE(bare.fields.im);

  std::string re = new_board_id();
  // An answer with ch -1 verifies, and the VerifiedAnswer carries the decoded x bytes and the
  // signer's SPKI.
  text = json_dump(s.answer(id, re, -1, kNow, kNow + kHour));
  r = verify_record(text, s.sign(text), kNow);
  ASSERT_TRUE(std::holds_alternative<VerifiedRecord>(r));
  EXPECT_EQ(std::get<VerifiedAnswer>(std::get<VerifiedRecord>(r)),
            (VerifiedAnswer{id, s.id(), base64_decode(s.x_text()).value(), s.key().spki(), re, -1, kNow,
                            kNow + kHour}));
}

TEST(BoardRecord, KindsIdsNamesAndWireText) {
  struct Kind { const char* text; PostKind kind; };
  // Only exact lower-case kind names match; anything else, including "Vote" and "vote " with a
  // trailing space, reads as note.
  for (auto k : {Kind{"offer", PostKind::offer}, Kind{"invite", PostKind::invite}, Kind{"vote", PostKind::vote},
                 Kind{"note", PostKind::note}, Kind{"Vote", PostKind::note}, Kind{"", PostKind::note},
                 Kind{"vote ", PostKind::note}}) {
    EXPECT_EQ(post_kind(k.text), k.kind) << k.text;
  }
  EXPECT_EQ(post_kind_text(PostKind::invite), "invite");
  EXPECT_TRUE(is_board_id("0123456789abcdef"));
  // An id must be exactly 16 lower-case hex digits: an upper-case letter, 15 or 17 digits, a "g"
  // and the empty text all fail.
  for (const char* bad : {"0123456789abcdeF", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", ""}) {
    EXPECT_FALSE(is_board_id(bad)) << bad;
  }
  // Fixes NotKept at 14, so reordering or inserting refusals makes this test fail.
  EXPECT_EQ(static_cast<int>(BoardRefusal::NotKept), 14);
  EXPECT_EQ(board_refusal_name(BoardRefusal::FromTheFuture), "FromTheFuture");
  EXPECT_EQ(board_refusal_name(BoardRefusal::TooLong), "TooLong");
  // Compact, p then g, the post escaped as a JSON string.
  EXPECT_EQ(wire_record_text("{\"id\":\"x\"}", "c2ln"), R"({"p":"{\"id\":\"x\"}","g":"c2ln"})");
}

}  // namespace
}  // namespace sorvane
