/*
 * Checks Meta, the metadata record of a file transfer. read_meta enforces the agreement between
 * size and chunk count, the formats of sha and fid, the clipping and cleaning of texts, and a
 * lenient reading of number fields. write_meta writes the keys in a fixed order and leaves out
 * unset optional fields, and the json_i32, json_i64 and json_str readers are checked alone. Bodies
 * are built from one valid template by replacing placeholders, so each row changes one key. The
 * tests end with new_transfer_id and sha256_hex.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "sorvane/core/meta.h"

namespace sorvane {
namespace {

// The sha must be 64 lowercase hex characters; the fid here is 20 lowercase hex characters.
const std::string kSha(64, 'a');
const std::string kFid = "0123456789abcdef0123";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// A valid body with some keys replaced: $S is the size value, $N the chunk count.
std::string body(std::string_view size, std::string_view n, std::string_view extra = "") {
  // $F, $H, $S and $N are placeholders for fid, sha, size and chunk count. $X sits just before the
  // closing brace, so extra keys can be added.
  std::string b = R"({"fid":"$F","name":"a.txt","mime":"text/plain","size":$S,"sha":"$H","n":$N$X})";
  b = replace_all(b, "$F", kFid);
  b = replace_all(b, "$H", kSha);
  b = replace_all(b, "$S", size);
  b = replace_all(b, "$N", n);
  // With the default empty `extra`, $X simply disappears and the body stays valid JSON.
  return replace_all(b, "$X", extra);
}

TEST(Meta, ReadRules) {
  using Check = std::function<void(const Meta&)>;
  struct Row { const char* what; std::string text; Check check; };
  auto ok = [](const Meta&) {};
  const std::string bmp119(119, 'n');
  // The rows show chunks of 8192 bytes: n must equal ceil(size / 8192), and size 0 counts as 1
  // chunk. 8193 needs 2, 4194304 = 512 × 8192 is the largest accepted size, and 4194305 would need
  // 513 and is refused. An n of 4294967297 wraps to 1 modulo 2^32, and 1e300 saturates and so
  // exceeds the limit.
  std::vector<Row> rows = {
      // size and n
      {"size 0, n 0 becomes 1", body("0", "0"), [](const Meta& m) { EXPECT_EQ(m.n, 1u); }},
      {"size 0, n 1", body("0", "1"), ok},
      {"size 8192, n 1", body("8192", "1"), [](const Meta& m) { EXPECT_EQ(m.size, 8192); }},
      {"size 8192, n 2", body("8192", "2"), nullptr},
      {"size 8193, n 2", body("8193", "2"), ok},
      {"size 8193, n 1", body("8193", "1"), nullptr},
      {"size 4194304, n 512", body("4194304", "512"), [](const Meta& m) { EXPECT_EQ(m.n, 512u); }},
      {"size 4194305, n 513", body("4194305", "513"), nullptr},
      {"size -1", body("-1", "1"), nullptr},
      {"size text with spaces", body(R"(" 8192 ")", "1"), [](const Meta& m) { EXPECT_EQ(m.size, 8192); }},
      {"size text not a number", body(R"("big")", "1"), nullptr},
      {"size true", body("true", "1"), nullptr},
      {"size null", body("null", "1"), nullptr},
      {"size 8192.9", body("8192.9", "1"), [](const Meta& m) { EXPECT_EQ(m.size, 8192); }},
      {"size 1e300 saturates", body("1e300", "512"), nullptr},
      {"size beyond 64 bits", body("18446744073709551615", "512"), nullptr},
      {"size text nan reads 0", body(R"("nan")", "0"), [](const Meta& m) { EXPECT_EQ(m.size, 0); }},
      {"size missing", replace_all(body("1", "1"), R"("size":1,)", ""), nullptr},
      {"n missing", replace_all(body("1", "1"), R"(,"n":1)", ""), nullptr},
      {"n 4294967297 wraps to 1", body("8192", "4294967297"), [](const Meta& m) { EXPECT_EQ(m.n, 1u); }},
      {"n text", body("9000", R"("2")"), [](const Meta& m) { EXPECT_EQ(m.n, 2u); }},
      {"n text not a number", body("9000", R"("two")"), nullptr},
      {"n array", body("9000", "[2]"), nullptr},
      {"n 1.9 truncates", body("100", "1.9"), ok},
      // sha and fid
      {"sha upper case", replace_all(body("1", "1"), kSha, "A" + kSha.substr(1)), nullptr},
      {"sha 63 characters", replace_all(body("1", "1"), kSha, kSha.substr(1)), nullptr},
      {"sha missing", replace_all(body("1", "1"), R"("sha":")" + kSha + "\",", ""), nullptr},
      {"fid 8 characters", replace_all(body("1", "1"), kFid, "abcdefgh"), ok},
      {"fid 32 characters", replace_all(body("1", "1"), kFid, std::string(32, 'z')), ok},
      {"fid 7 characters", replace_all(body("1", "1"), kFid, "abcdefg"), nullptr},
      {"fid 33 characters", replace_all(body("1", "1"), kFid, std::string(33, 'z')), nullptr},
      {"fid with a hyphen", replace_all(body("1", "1"), kFid, "0123-456789"), nullptr},
      {"fid upper case", replace_all(body("1", "1"), kFid, "ABCDEFGHIJ"), nullptr},
      {"fid a number", replace_all(body("1", "1"), "\"" + kFid + "\"", "12345678901"),
       [](const Meta& m) { EXPECT_EQ(m.fid, "12345678901"); }},
      // texts
      {"name 130 characters", replace_all(body("1", "1"), "a.txt", std::string(130, 'n')),
       [](const Meta& m) { EXPECT_EQ(m.name, std::string(120, 'n')); }},
      {"name ends beyond the BMP", replace_all(body("1", "1"), "a.txt", bmp119 + "\U0001F600"),
       [&](const Meta& m) { EXPECT_EQ(m.name, bmp119); }},
      {"long name keeps its extension", replace_all(body("1", "1"), "a.txt", std::string(229, 'n') + ".txt"),
       [](const Meta& m) { EXPECT_EQ(m.name, std::string(116, 'n') + ".txt"); }},
      {"bidirectional controls go", replace_all(body("1", "1"), "a.txt", "invoice\\u202Efdp.exe"),
       [](const Meta& m) { EXPECT_EQ(m.name, "invoicefdp.exe"); }},
      {"name of controls only", replace_all(body("1", "1"), "a.txt", "\u202E\u200F"),
       [](const Meta& m) { EXPECT_EQ(m.name, "file"); }},
      {"name of spaces", replace_all(body("1", "1"), "a.txt", "  \u3000"),
       [](const Meta& m) { EXPECT_EQ(m.name, "file"); }},
      {"name kept untrimmed", replace_all(body("1", "1"), "a.txt", " a "),
       [](const Meta& m) { EXPECT_EQ(m.name, " a "); }},
      {"name missing", replace_all(body("1", "1"), R"("name":"a.txt",)", ""),
       [](const Meta& m) { EXPECT_EQ(m.name, "file"); }},
      {"mime 81 characters", replace_all(body("1", "1"), "text/plain", std::string(81, 'm')),
       [](const Meta& m) { EXPECT_EQ(m.mime, std::string(80, 'm')); }},
      {"thumb and wave clipped", body("1", "1", R"(,"thumb":")" + std::string(12001, 't') + R"(","wave":")" +
                                                     std::string(121, 'w') + "\""),
       [](const Meta& m) {
         EXPECT_EQ(m.thumb, std::string(12000, 't'));
         EXPECT_EQ(m.wave, std::string(120, 'w'));
       }},
      // w, h and dur
      {"w text 12.9", body("1", "1", R"(,"w":"12.9","h":null)"),
       [](const Meta& m) {
         EXPECT_EQ(m.w, 12);
         EXPECT_EQ(m.h, 0);
       }},
      {"w 3000000000 wraps", body("1", "1", R"(,"w":3000000000)"),
       [](const Meta& m) { EXPECT_EQ(m.w, -1294967296); }},
      {"w 3e9 saturates", body("1", "1", R"(,"w":3e9,"h":-5)"),
       [](const Meta& m) {
         EXPECT_EQ(m.w, INT32_MAX);
         EXPECT_EQ(m.h, -5);
       }},
      {"dur -5", body("1", "1", R"(,"dur":-5)"), [](const Meta& m) { EXPECT_EQ(m.dur, 0); }},
      {"dur 400000", body("1", "1", R"(,"dur":400000)"), [](const Meta& m) { EXPECT_EQ(m.dur, 305000); }},
      {"dur text", body("1", "1", R"(,"dur":" 1500.7 ")"), [](const Meta& m) { EXPECT_EQ(m.dur, 1500); }},
      {"dur unreadable", body("1", "1", R"(,"dur":"soon")"), [](const Meta& m) { EXPECT_EQ(m.dur, 0); }},
      // the text itself
      {"not an object", "[1]", nullptr},
      {"not JSON", body("1", "1") + ",", nullptr},
      {"unknown keys ignored", body("1", "1", R"(,"zz":{"a":[1]})"), ok},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto m = read_meta(row.text);
    // A row with a null check must be refused; every other row must be read, and its check then
    // runs on the record.
    ASSERT_EQ(m.has_value(), row.check != nullptr) << row.text.substr(0, 200);
    if (m) row.check(*m);
  }
}

TEST(Meta, BodyLengthCountsUtf16Units) {
  // The "pad" key is ignored by read_meta, and padding it lets the body length be set exactly.
  const std::string base = body("1", "1", R"(,"pad":"")");
  ASSERT_LT(base.size(), 200u);
  auto padded = [&](std::string pad) { return replace_all(base, R"("pad":"")", "\"pad\":\"" + pad + "\""); };
  // ASCII padding makes bytes and UTF-16 units equal, so this body is exactly kMaxMetaText units,
  // and one more 'p' is refused.
  std::string at = padded(std::string(kMaxMetaText - base.size(), 'p'));
  ASSERT_EQ(utf16_length(at), kMaxMetaText);
  EXPECT_TRUE(read_meta(at));
  EXPECT_FALSE(read_meta(padded(std::string(kMaxMetaText - base.size() + 1, 'p'))));

  // Characters above U+FFFF count 2: this body is 16,000 units but far more bytes...
  std::size_t room = kMaxMetaText - base.size();
  std::string emoji;
  for (std::size_t i = 0; i < room / 2; ++i) emoji += "\U0001F600";
  if (room % 2) emoji += "p";
  std::string astral = padded(emoji);
  ASSERT_EQ(utf16_length(astral), kMaxMetaText);
  ASSERT_GT(astral.size(), kMaxMetaText);
  EXPECT_TRUE(read_meta(astral));
  // ...and one more of them is two units too many.
  EXPECT_FALSE(read_meta(padded(emoji + "\U0001F600")));
}

// JSON integers are wrapped to 32 bits by json_i32: 4294967301 gives 5 and 3000000000 gives
// -1294967296. Floats and numeric text saturate instead, so 3e9 gives INT32_MAX. Values beyond 64
// bits saturate in both readers. Text is trimmed of Unicode spaces and read as a decimal number,
// "nan" reads 0, and anything else gives the fallback for json_i32 and 0 for json_i64.
TEST(JsonFields, IntegerReaders) {
  struct Case { const char* value; std::int32_t i32; std::int64_t i64; };
  const std::int32_t fb = 77;  // the json_i32 fallback
  for (auto c : {
           Case{"5", 5, 5},
           Case{"-1", -1, -1},
           Case{"4294967301", 5, 4294967301},
           Case{"3000000000", -1294967296, 3000000000},
           Case{"3e9", INT32_MAX, 3000000000},
           Case{"9223372036854775807", -1, INT64_MAX},
           Case{"-9223372036854775808", 0, INT64_MIN},
           Case{"9223372036854775808", INT32_MAX, INT64_MAX},
           Case{"18446744073709551616", INT32_MAX, INT64_MAX},
           Case{"-9223372036854775809", INT32_MIN, INT64_MIN},
           Case{"12.9", 12, 12},
           Case{"-12.9", -12, -12},
           Case{"1e300", INT32_MAX, INT64_MAX},
           Case{"-1e300", INT32_MIN, INT64_MIN},
           Case{R"("12.9")", 12, 12},
           Case{R"(" 42 ")", 42, 42},
           Case{R"("\u00a042\u3000")", 42, 42},
           Case{R"("+7e1")", 70, 70},
           Case{R"("-4294967301")", INT32_MIN, -4294967301},
           Case{R"("abc")", fb, 0},
           Case{R"("")", fb, 0},
           Case{R"("0x10")", fb, 0},
           Case{R"("1 2")", fb, 0},
           Case{R"("nan")", 0, 0},
           Case{R"("-Infinity")", INT32_MIN, INT64_MIN},
           Case{R"("1e999")", INT32_MAX, INT64_MAX},
           Case{"true", fb, 0},
           Case{"null", fb, 0},
           Case{"[1]", fb, 0},
           Case{R"({"a":1})", fb, 0},
           // The rows of the lenient integer's own rules.
           Case{"42", 42, 42},
           Case{"-7", -7, -7},
           Case{"3.99", 3, 3},
           Case{"-3.99", -3, -3},
           Case{"18446744073709551615", INT32_MAX, INT64_MAX},
           Case{R"(" 12 ")", 12, 12},
           Case{R"("12.7")", 12, 12},
           Case{R"("1e3")", 1000, 1000},
           Case{R"("word")", fb, 0},
           Case{R"("9007199254740993")", INT32_MAX, 9007199254740992},  // through double precision
           Case{"9007199254740993", 1, 9007199254740993},               // a JSON integer stays exact
       }) {
    SCOPED_TRACE(c.value);
    // Every value here is valid JSON, so the parse result is dereferenced without a check.
    OrderedJson o = *parse_json_object(std::string(R"({"k":)") + c.value + "}");
    EXPECT_EQ(json_i32(o, "k", fb), c.i32);
    EXPECT_EQ(json_i64(o, "k"), c.i64);
  }
  OrderedJson empty = OrderedJson::object();
  // A missing key gives the fallback and 0, the same as a value that cannot be read.
  EXPECT_EQ(json_i32(empty, "k", fb), fb);
  EXPECT_EQ(json_i64(empty, "k"), 0);
}

TEST(JsonFields, TextReaders) {
  OrderedJson o = *parse_json_object(
      R"({"s":"plain \"q\"","n":5,"f":2.5,"z":null,"t":true,"a":[1,"x"],"o":{"b":1},"u":18446744073709551615})");
  struct Case { const char* key; const char* text; };
  for (auto c : {Case{"s", "plain \"q\""}, Case{"n", "5"}, Case{"f", "2.5"}, Case{"z", "null"}, Case{"t", "true"},
                 Case{"a", R"([1,"x"])"}, Case{"o", R"({"b":1})"}, Case{"u", "18446744073709551615"},
                 Case{"missing", ""}}) {
    // Strings come back unescaped and without quotes; other values come back as their JSON text,
    // and a missing key as empty.
    EXPECT_EQ(json_str(o, c.key), c.text) << c.key;
  }
  EXPECT_EQ(clip_utf16("abc", 0), "");
  // The emoji takes units 2 and 3, so a limit of 2 keeps only "a". The cut never splits the
  // surrogate pair.
  EXPECT_EQ(clip_utf16("a\U0001F600b", 2), "a");
  EXPECT_EQ(clip_utf16("a\U0001F600b", 3), "a\U0001F600");
  // Each of these characters is one UTF-16 unit, though é takes two bytes and € three.
  EXPECT_EQ(clip_utf16("\u00e9\u20ac", 2), "\u00e9\u20ac");
}

TEST(Meta, WriteKeyOrderExactly) {
  // The fields in construction order are fid, name, mime, size, sha, n, w, h, thumb, dur and wave.
  // h is 480 but w is 0, and the first expected text has neither w nor h.
  Meta m{kFid, "a \"b\"\x01\u00e9", "image/png", 9000, kSha, 2, 0, 480, "", 0, ""};
  EXPECT_EQ(write_meta(m), R"({"fid":")" + kFid + R"(","name":"a \"b\"\u0001)" "\u00e9" R"(","mime":"image/png",)"
                           R"("size":9000,"sha":")" + kSha + R"(","n":2})");
  m.w = 640;
  m.thumb = "AAAA";
  m.dur = 1200;
  m.wave = "BB";
  // Once w is set, w and h are both written, followed by thumb, dur and wave in that order.
  EXPECT_EQ(write_meta(m), R"({"fid":")" + kFid + R"(","name":"a \"b\"\u0001)" "\u00e9" R"(","mime":"image/png",)"
                           R"("size":9000,"sha":")" + kSha +
                           R"(","n":2,"w":640,"h":480,"thumb":"AAAA","dur":1200,"wave":"BB"})");
}

TEST(Meta, WriteThenReadGivesTheRecordBack) {
  std::vector<Meta> records = {
      {kFid, "photo.jpg", "image/jpeg", 4'194'304, kSha, 512, 640, 480, "dGh1bWI=", 0, ""},
      {"abcdefgh", "v", "audio/ogg", 0, kSha, 1, 0, 0, "", 305'000, "d2F2ZQ=="},
      {kFid, "\U0001F600 x", "", 8193, kSha, 2, 1, -3, "", 1, ""},
  };
  for (const auto& m : records) {
    // A negative h, an empty mime and an emoji name all survive the round trip unchanged.
    EXPECT_EQ(read_meta(write_meta(m)), m) << write_meta(m);
  }
}

TEST(Meta, TransferIdsAndHashes) {
  std::string a = new_transfer_id(), b = new_transfer_id();
  ASSERT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  for (int i = 0; i < 50; ++i) {
    std::string id = new_transfer_id();
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Index 12 is always '4' and index 16 is one of 8, 9, a or b, the version and variant
    // positions of a random UUID.
    EXPECT_EQ(id[12], '4');
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
  }
  // This is the published SHA-256 digest of "abc".
  EXPECT_EQ(sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace sorvane
