/*
 * Checks the JSON reading helpers against fixed cases and against the general strict reader. The
 * fixed tables pin down what text parses at all, and how numbers become 32- or 64-bit integers,
 * either exactly, by saturation or leniently from strings. They also cover decimal float text, hex
 * ids, Unicode trimming and counting, and UTF-8 repair when dumping. Two seeded random tests build
 * tens of thousands of flat and nested texts and require the quick reader and `read_strict_json`
 * to agree on success, value, member order and number kinds. A last test pins the quick reader's
 * depth and number-size edges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "sorvane/core/json_read.h"
#include "sorvane/core/json_strict.h"
#include "sorvane/testing/same_json.h"

namespace sorvane {
namespace {

// Each case is a whole text and whether `parse_json_object` must accept it. Only JSON white space
// (space, tab, CR, LF) may surround a single object. A form feed, leading bytes before the brace,
// a trailing comma or comment, a second value, an invalid UTF-8 byte or a lone surrogate escape
// must all be refused.
TEST(JsonRead, ObjectTextRules) {
  struct Case { const char* text; bool ok; };
  for (auto c : {Case{"{}", true}, Case{" \t\r\n{\"a\":1} \n", true}, Case{"{\"a\":1}x", false},
                 Case{"{\"a\":1}{}", false}, Case{"[1]", false}, Case{"\"{}\"", false}, Case{"", false},
                 Case{"\xEF\xBB\xBF{}", false}, Case{"\f{}", false}, Case{"{\"a\":1,}", false},
                 Case{"{\"a\":\"\xff\"}", false}, Case{"{\"a\":\"\\ud800\"}", false}, Case{"{} // c", false}}) {
    EXPECT_EQ(parse_json_object(c.text).has_value(), c.ok) << c.text;
  }
  // A repeated key keeps the last value but is counted once: "a" then "b" then "a" gives two
  // members, "a" being "last".
  auto dup = parse_json_object(R"({"a":1,"b":2,"a":"last"})");
  ASSERT_TRUE(dup);
  EXPECT_EQ((*dup)["a"], "last");
  EXPECT_EQ(dup->size(), 2u);
  // `parse_json_value` refuses the same leading bytes for a bare number, yet allows spaces around
  // it.
  EXPECT_FALSE(parse_json_value("\xEF\xBB\xBF" "1"));
  EXPECT_TRUE(parse_json_value(" 1 "));
}

// `json_integer` answers only for numbers written without fraction or exponent that fit int64. So
// "2.0" and "2e0" give none, and 2^63 ("9223372036854775808") parses but gives none.
TEST(JsonRead, IntegersAreNotFloats) {
  struct Case { const char* text; std::optional<std::int64_t> value; };
  const auto none = std::optional<std::int64_t>{};
  for (auto c : {Case{"2", 2}, Case{"-1", -1}, Case{"2.0", none}, Case{"2e0", none}, Case{"\"2\"", none},
                 Case{"true", none}, Case{"null", none}, Case{"9223372036854775807", INT64_MAX},
                 Case{"-9223372036854775808", INT64_MIN}, Case{"9223372036854775808", none},
                 Case{"18446744073709551615", none}, Case{"18446744073709551616", none},
                 Case{"-9223372036854775809", none}}) {
    auto v = parse_json_value(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json_integer(*v), c.value) << c.text;
  }
}

// `json_number_i32` also takes integral floats, such as "3.0", "30e-1" and "-0.0" (as 0), but
// refuses any value outside int32 or with a fractional part. Non-numbers give none too.
TEST(JsonRead, GameNumberRule) {
  struct Case { const char* text; std::optional<std::int32_t> value; };
  const auto none = std::optional<std::int32_t>{};
  for (auto c : {Case{"3", 3}, Case{"3.0", 3}, Case{"-0.0", 0}, Case{"30e-1", 3}, Case{"3.5", none},
                 Case{"\"3\"", none}, Case{"2147483647", INT32_MAX}, Case{"2147483647.0", INT32_MAX},
                 Case{"-2147483648", INT32_MIN}, Case{"-2147483648.0", INT32_MIN}, Case{"2147483648", none},
                 Case{"2147483648.0", none}, Case{"-2147483649", none}, Case{"18446744073709551615", none},
                 Case{"1e400", none}, Case{"true", none}, Case{"null", none}, Case{"[3]", none}}) {
    auto v = parse_json_value(c.text);
    if (!v) {
      EXPECT_EQ(c.value, none) << c.text;  // a number the parser itself refuses is never an integer
      continue;
    }
    EXPECT_EQ(json_number_i32(*v), c.value) << c.text;
  }
}

// `json_lenient_i64` truncates toward zero and saturates: 2.9 gives 2, and 2^64-1 or 1e300 gives
// INT64_MAX. Strings are trimmed of Unicode white space, may carry a sign or exponent, and "nan"
// gives 0. Empty, sign-only, hex, inner-space or non-numeric strings give none, as do booleans,
// null, arrays and objects.
TEST(JsonRead, LenientInteger) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case { const char* text; std::optional<std::int64_t> value; };
  const auto none = std::optional<std::int64_t>{};
  for (auto c : {Case{"42", 42}, Case{"-9223372036854775808", min}, Case{"18446744073709551615", max},
                 Case{"2.9", 2}, Case{"-2.9", -2}, Case{"1e300", max}, Case{"-1e300", min},
                 // Strings: digits are read exactly, beyond what a double holds (2^53 + 1).
                 Case{R"(" 42 ")", 42}, Case{R"("\u00a0-7\u3000")", -7}, Case{R"("+7")", 7}, Case{R"("-0")", 0},
                 Case{R"("9007199254740993")", 9007199254740993}, Case{R"("-9223372036854775808")", min},
                 Case{R"("9223372036854775808")", max}, Case{R"("-99999999999999999999")", min},
                 Case{R"("1e3")", 1000}, Case{R"("12.9")", 12}, Case{R"("nan")", 0}, Case{R"("-inf")", min},
                 Case{R"("")", none}, Case{R"("+")", none}, Case{R"("0x10")", none}, Case{R"("1 2")", none},
                 Case{R"("abc")", none}, Case{"true", none}, Case{"null", none}, Case{"[1]", none},
                 Case{R"({"a":1})", none}}) {
    auto v = parse_json_value(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json_lenient_i64(*v), c.value) << c.text;
  }
}

// `is_lower_hex` needs exactly `length` characters, all in 0-9a-f. An uppercase letter, a length
// one short or one over, or a leading space fails, and an empty text with length 0 passes.
TEST(JsonRead, LowerHexIds) {
  struct Case { const char* text; std::size_t length; bool ok; };
  for (auto c : {Case{"0123456789abcdef", 16, true}, Case{"0123456789abcdeF", 16, false},
                 Case{"0123456789abcdeg", 16, false}, Case{"0123456789abcde", 16, false},
                 Case{"0123456789abcdef0", 16, false}, Case{" 123456789abcdef", 16, false}, Case{"", 0, true},
                 Case{"00112233445566778899aabbccddeeff", 32, true}}) {
    EXPECT_EQ(is_lower_hex(c.text, c.length), c.ok) << c.text;
  }
}

// `parse_decimal_float` takes an optional sign and a mantissa with digits on at least one side of
// the point, as in "5." or ".5". The exponent part must have digits. Inf, Infinity and NaN are
// accepted in any case. Overflow gives plus or minus infinity, underflow gives 0, and a zero
// mantissa stays 0 under any exponent.
TEST(JsonRead, DecimalFloatText) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { const char* text; std::optional<double> value; };
  const auto none = std::optional<double>{};
  for (auto c : {Case{"12.9", 12.9}, Case{"-3", -3.0}, Case{"+7", 7.0}, Case{"5.", 5.0}, Case{".5", 0.5},
                 Case{"1e3", 1000.0}, Case{"1E+3", 1000.0}, Case{"2.5e-1", 0.25}, Case{"inf", inf},
                 Case{"-Infinity", -inf}, Case{"INF", inf}, Case{"1e400", inf}, Case{"-1e400", -inf},
                 Case{"1e-400", 0.0}, Case{"0.0000e99999999999999", 0.0}, Case{"", none}, Case{".", none},
                 Case{"e5", none}, Case{"1e", none}, Case{"1e+", none}, Case{"+-1", none}, Case{"--1", none},
                 Case{" 1", none}, Case{"1 ", none}, Case{"0x10", none}, Case{"1,5", none}, Case{"infinit", none},
                 Case{"nan(1)", none}, Case{"1_000", none}}) {
    EXPECT_EQ(parse_decimal_float(c.text), c.value) << '"' << c.text << '"';
  }
  // NaN never equals itself, so it is checked with `std::isnan` outside the table.
  auto nan = parse_decimal_float("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_TRUE(std::isnan(*parse_decimal_float("-nan")));
}

// Both conversions truncate toward zero, map NaN to 0 and clamp to their type. For example, 3e9
// fits int64 as 3000000000 but clamps to INT32_MAX, and -2147483648.9 truncates to exactly
// INT32_MIN.
TEST(JsonRead, SaturatingConversions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { double v; std::int64_t i64; std::int32_t i32; };
  for (auto c : {Case{12.9, 12, 12}, Case{-12.9, -12, -12}, Case{nan, 0, 0}, Case{inf, INT64_MAX, INT32_MAX},
                 Case{-inf, INT64_MIN, INT32_MIN}, Case{3e9, 3'000'000'000, INT32_MAX},
                 Case{-2147483648.9, -2147483648, INT32_MIN}, Case{2147483647.9, 2147483647, INT32_MAX},
                 Case{9.3e18, INT64_MAX, INT32_MAX}, Case{-9223372036854775808.0, INT64_MIN, INT32_MIN},
                 Case{-1e300, INT64_MIN, INT32_MIN}}) {
    EXPECT_EQ(saturate_to_i64(c.v), c.i64) << c.v;
    EXPECT_EQ(saturate_to_i32(c.v), c.i32) << c.v;
  }
}

TEST(JsonRead, UnicodeText) {
  // Unicode White_Space at both ends, including NBSP, ideographic space and NEL.
  EXPECT_EQ(trim_unicode("\u00A0\u3000 a b\u2029\t\u0085"), "a b");
  EXPECT_EQ(trim_unicode("\u200B a"), "\u200B a");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_TRUE(is_all_white_space("\u2003\n"));
  EXPECT_FALSE(is_all_white_space("\u2003x"));
  EXPECT_EQ(trim_unicode("\xC0\xA0x"), "\xC0\xA0x");  // an overlong space is no space

  // Four scalars of one, two, three and four UTF-8 bytes.
  EXPECT_EQ(count_scalars("a\u00e9\u20ac\U0001F642"), 4u);
  // `first_scalars` cuts by scalars, not bytes, so a count past the end returns the whole text.
  EXPECT_EQ(first_scalars("a\u00e9\u20ac\U0001F642z", 4), "a\u00e9\u20ac\U0001F642");
  EXPECT_EQ(first_scalars("abc", 0), "");
  EXPECT_EQ(first_scalars("abc", 9), "abc");
  // 5 rather than 4, since the last scalar lies outside the basic plane and takes two UTF-16
  // units.
  EXPECT_EQ(utf16_length("a\u00e9\u20ac\U0001F642"), 5u);
}

TEST(JsonRead, Utf8WithReplacement) {
  // The three UTF-8 bytes that every refused sequence below turns into.
  const std::string r = "\xEF\xBF\xBD";
  struct Case { std::string in, out; };
  for (const auto& c : {Case{"plain \u00e9\U0001F642", "plain \u00e9\U0001F642"}, Case{"a\xff" "b", "a" + r + "b"},
                        Case{"\x80", r}, Case{"\xE0\x80", r + r},          // overlong: each byte alone
                        Case{"\xED\xA0\x80", r + r + r},                   // a surrogate
                        Case{"\xF0\x9F\x98", r}, Case{"\xF0\x9F\x98z", r + "z"},  // cut short: one
                        Case{"\xC1\xBF", r + r}, Case{"\xF5\x80", r + r}}) {
    EXPECT_EQ(utf8_with_replacement(c.in), c.out) << c.in;
  }
}

TEST(JsonRead, DumpReplacesInvalidUtf8) {
  // Members dump in insertion order ("b" before "a"), and the invalid byte inside a string becomes
  // the replacement bytes.
  OrderedJson v = {{"b", 1}, {"a", std::string("x\xff")}};
  EXPECT_EQ(json_dump(v), "{\"b\":1,\"a\":\"x\xEF\xBF\xBD\"}");
}

TEST(JsonRead, AppendedDumpKeepsWhatWasThere) {
  OrderedJson v = {{"b", 1}, {"a", std::string("x\xff")}, {"c", {1.5, nullptr, true}}};
  std::string out = "[0,";
  // Appends after what `out` already holds rather than replacing it.
  append_json_dump(out, v);
  EXPECT_EQ(out, "[0,{\"b\":1,\"a\":\"x\xEF\xBF\xBD\",\"c\":[1.5,null,true]}");
}

// Objects of string members are read by a quicker path than other texts.
// Texts built from the pieces of such objects, with whatever leaves that
// shape mixed in (escapes, other bytes, other values, nesting, broken
// punctuation, repeated keys, white space, many members), read exactly as the
// general strict reader reads them: the same value, members in the same
// order, or none for both.
TEST(JsonRead, StringObjectsReadAsTheGeneralReaderReadsThem) {
  // Fragments spliced into or strung together as texts: valid strings, escapes, a raw invalid
  // byte, a raw tab (a control character JSON forbids unescaped), other values and bare
  // punctuation.
  const std::vector<std::string> pieces = {
      "\"k\"", "\"c\"", "\"\"", "\"a b+/=\"", "\"x\\\"y\"", "\"\\u0041\"", "\"\xC3\xA9\"", "\"\xff\"",
      "\"\t\"",  "1",     "true", "null",       "{}",          "[]",          ":",          ",",
      " ",       "\n",    "\r\t", "{",          "}",           "\"~\x7f\""};
  // A fixed seed keeps every failing text reproducible.
  std::mt19937_64 rng(5);
  std::size_t objects = 0;
  for (int round = 0; round < 30'000; ++round) {
    std::string text;
    // Seven rounds in eight build an object; the rest string up to eight random pieces together.
    if (rng() % 8) {
      // Mostly well-formed objects, with one piece sometimes swapped.
      const std::size_t members = rng() % 5 == 0 ? 30 + rng() % 6 : rng() % 5;
      text = rng() % 4 ? "{" : " {\n";
      for (std::size_t k = 0; k < members; ++k) {
        if (k) text += rng() % 6 ? "," : " , ";
        text += "\"" + std::string(1, static_cast<char>('a' + rng() % (members > 8 ? 26 : 3))) +
                std::to_string(members > 8 ? k : 0) + "\"";
        text += rng() % 6 ? ":" : " : ";
        // Two values in three are plain strings; the rest are any piece, which may break the
        // object.
        text += rng() % 3 ? "\"v" + std::to_string(rng() % 1000) + "\"" : pieces[rng() % pieces.size()];
      }
      // One object in twelve has trailing text and must be refused by both readers.
      text += rng() % 12 ? "}" : "} x";
    } else {
      for (std::size_t k = rng() % 9; k > 0; --k) text += pieces[rng() % pieces.size()];
    }
    auto general = read_strict_json(text, std::numeric_limits<std::size_t>::max());
    auto quick = parse_json_value(text);
    ASSERT_EQ(quick.has_value(), general.has_value()) << text;
    if (!quick) continue;
    // Dumps are compared so that member order counts, not only equality of the values.
    ASSERT_EQ(quick->dump(), general->value.dump()) << text;
    if (quick->is_object()) ++objects;
    // The same members as views, wherever they can be taken as views.
    if (auto members = plain_string_members(text)) {
      ASSERT_TRUE(quick->is_object()) << text;
      ASSERT_EQ(members->size(), quick->size()) << text;
      auto it = quick->items().begin();
      for (const auto& [key, value] : *members) {
        ASSERT_EQ(key, it.key()) << text;
        ASSERT_TRUE(it.value().is_string()) << text;
        ASSERT_EQ(value, it.value().get_ref<const std::string&>()) << text;
        ASSERT_EQ(plain_member(*members, key), value) << text;
        ++it;
      }
    }
  }
  // Makes sure enough rounds produced objects that the comparisons above were not mostly on
  // refused texts.
  EXPECT_GT(objects, 5'000u);
}

// Mesh messages, game bodies and other nested texts of strings, integers,
// literals, arrays and objects go the quick way too. Texts built of their
// pieces with what the quick reader leaves to the general one mixed in
// (floats, big and malformed numbers, every escape, well- and ill-formed
// UTF-8, control characters, deep nesting, large objects, repeated keys at
// any depth, broken punctuation) read exactly as the general strict reader
// reads them: the same value with the same kinds of numbers and the same
// order, or none for both.
TEST(JsonRead, NestedTextsReadAsTheGeneralReaderReadsThem) {
  // Every kind of scalar the two readers might treat differently. These include integers near and
  // past the 64-bit limits, leading zeros, floats, broken literals, each escape, valid, overlong,
  // surrogate and out-of-range UTF-8, and raw control bytes, among them an embedded NUL kept by
  // the explicit length.
  const std::vector<std::string> scalars = {
      "0", "-0", "7", "-7", "1700000000123", "123456789012345678", "-123456789012345678",
      "1234567890123456789", "18446744073709551615", "18446744073709551616", "-9223372036854775809",
      "01", "-", "--1", "+1", "1.5", "1e3", "2E-2", "-0.0", "1.", ".5", "true", "false", "null", "tru", "nul",
      "\"\"", "\"plain text, long enough for a run of eight\"", "\"a\\\"b\\\\c\\/d\"", "\"\\b\\f\\n\\r\\t\"",
      "\"\\x\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\\ud800\"", "\"\\", "\"\xC3\xA9\"",
      "\"\xE2\x82\xAC\"", "\"\xF0\x9F\x98\x80\"", "\"\xE0\xA0\x80\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"",
      "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xC0\x80\"", "\"\xC2\"", "\"\xF0\x9F\x98\"", "\"\xff\"",
      "\"\x7f\"", "\"a\tb\"", "\"\x01\"", std::string("\"\0\"", 3)};
  std::mt19937_64 rng(11);
  const std::vector<std::string> common = {"0", "42", "-3", "1700000000123", "true", "null", "\"ab\"",
                                           "\"x\\\"y\"", "\"\xC3\xA9 and text\""};
  // Mostly what peers send, now and then anything of the list above.
  auto scalar = [&] { return rng() % 4 ? common[rng() % common.size()] : scalars[rng() % scalars.size()]; };
  // A value nested up to `depth` levels; now and then with punctuation broken.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // With depth left, 40% of picks give a scalar, 30% an object and 30% an array.
    const auto pick = rng() % 10;
    if (depth <= 0 || pick < 4) return scalar();
    const std::string space = rng() % 5 ? "" : (rng() % 2 ? " " : "\r\n\t");
    // One container in nine gets 30 to 35 entries; the others get 0 to 4.
    const std::size_t n = rng() % 9 == 0 ? 30 + rng() % 6 : rng() % 5;
    std::string out;
    if (pick < 7) {
      out = "{" + space;
      for (std::size_t k = 0; k < n; ++k) {
        // One separator in forty is dropped, and one colon in forty becomes a comma, breaking the
        // text.
        if (k) out += rng() % 40 ? "," + space : "";
        const char name = static_cast<char>('a' + rng() % (n > 8 ? 26 : 3));
        // Keys of large objects are distinct through the index, while small ones repeat among
        // three names, so repeated keys appear at every depth.
        out += "\"" + std::string(1, name) + std::to_string(n > 8 ? k % 40 : 0) + "\"" + space;
        out += rng() % 40 ? ":" : ",";
        out += space + value(depth - 1);
      }
      // One object in forty ends with a trailing comma or is left unclosed.
      out += rng() % 40 ? "}" : (rng() % 2 ? ",}" : "");
    } else {
      out = "[" + space;
      for (std::size_t k = 0; k < n; ++k) {
        if (k) out += rng() % 40 ? "," + space : " ";
        out += value(depth - 1);
      }
      out += rng() % 40 ? "]" : ",]";
    }
    return out;
  };
  std::size_t nested = 0;
  for (int round = 0; round < 30'000; ++round) {
    std::string text;
    // Every fiftieth round nests 20 to 49 levels deep.
    if (round % 50 == 0) {
      // Deeper than the quick reader goes, well-formed or not closed.
      const std::size_t levels = 20 + rng() % 30;
      for (std::size_t k = 0; k < levels; ++k) text += rng() % 2 ? "[" : "{\"d\":";
      text += scalar();
      for (std::size_t k = levels; k > 0; --k) text += text[k - 1] == '[' ? "]" : "}";
    } else {
      // Other rounds nest one to four levels deep, with a rare leading space or trailing text.
      text = (rng() % 6 ? "" : " ") + value(1 + static_cast<int>(rng() % 4)) + (rng() % 30 ? "" : " x");
    }
    auto general = read_strict_json(text, std::numeric_limits<std::size_t>::max());
    auto quick = parse_json_value(text);
    ASSERT_EQ(quick.has_value(), general.has_value()) << text;
    if (!quick) continue;
    // Stricter than comparing dumps: it also requires the same kinds of numbers, per the comment
    // above the test.
    ASSERT_TRUE(same_json_exactly(*quick, general->value)) << text << "\n" << quick->dump() << "\n" << general->value.dump();
    // Counts only non-empty arrays and objects, so the bound below shows real nesting was
    // compared.
    if (quick->is_structured() && !quick->empty()) ++nested;
  }
  EXPECT_GT(nested, 5'000u);
}

// The quick reader's own limits, each with the general parser's answer.
TEST(JsonRead, QuickReaderLimitsKeepTheGeneralAnswer) {
  // Nesting counts just around 32 and far past it, each of which both readers must accept with the
  // same value.
  auto deep = [](std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
  for (const std::string& text :
       {deep(31), deep(32), deep(33), deep(200), std::string(R"({"n":123456789012345678})"),
        std::string(R"({"n":1234567890123456789})"), std::string(R"({"n":-9223372036854775808})"),
        std::string(R"({"n":18446744073709551616})"), std::string(R"({"s":"\u00e9\ud83d\ude00"})")}) {
    auto general = read_strict_json(text, std::numeric_limits<std::size_t>::max());
    auto quick = parse_json_value(text);
    ASSERT_TRUE(general) << text;
    ASSERT_TRUE(quick) << text;
    EXPECT_TRUE(same_json_exactly(*quick, general->value)) << text;
  }
  // A peer message whose "b" member is JSON text escaped inside a string: it must stay that
  // string, not be read as nested JSON.
  auto message = parse_json_object(R"({"k":"gt","id":"a1","ts":1700000000123,"b":"{\"n\":[1,-2]}","g":"x"})");
  ASSERT_TRUE(message);
  // A positive integer that fits is kept as an unsigned number.
  EXPECT_TRUE((*message)["ts"].is_number_unsigned());
  EXPECT_EQ((*message)["b"], R"({"n":[1,-2]})");
  // A repeated key replaces the value in the first key's place even when the kinds differ, so "a"
  // becomes the array and still dumps before "b".
  auto repeated = parse_json_object(R"({"a":{"x":1},"b":2,"a":[true,null]})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->dump(), R"({"a":[true,null],"b":2})");
}

}  // namespace
}  // namespace sorvane
