#pragma once
// Strict readers for received JSON and the text rules shared by cards,
// metadata and the board: Unicode scalar values and UTF-16 units, Unicode
// White_Space trimming, and integer-versus-float distinctions that never rely
// on an out-of-range float-to-int conversion.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane {

using OrderedJson = nlohmann::ordered_json;

// One JSON object and nothing else: leading and trailing JSON white space only
// (space, tab, line feed, carriage return), the first other character "{", no
// byte-order mark. A key given twice keeps its last value. None on any error.
std::optional<OrderedJson> parse_json_object(std::string_view text);
// Any JSON value with the same white-space rules; none on any error.
std::optional<OrderedJson> parse_json_value(std::string_view text);

// The members of an object whose members are all strings of printable ASCII
// without escapes (the shape of every envelope), as views into `text`, in
// the order parse_json_value gives them: a key given twice keeps the place of
// its first appearance and takes the later value. None for any other text
// and for more than 32 members: parse_json_value then reads it in full. For
// the readers that only look a few members up in a long text.
using PlainMembers = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<PlainMembers> plain_string_members(std::string_view text);
// The member's value; none when it is not there.
std::optional<std::string_view> plain_member(const PlainMembers& members, std::string_view key);

// The value as a signed 64-bit integer when it was written as an integer (no
// fraction or exponent) that fits; none for floats, huge integers and non-numbers.
std::optional<std::int64_t> json_integer(const OrderedJson& value);

// The number rule of game records and messages: an integer in the signed
// 32-bit range, or a finite float with a zero fraction inside that range (3.0
// reads as 3). Strings, 2.5, 2147483648 and non-numbers give none.
std::optional<std::int32_t> json_number_i32(const OrderedJson& value);

// The lenient integer of stored records: a JSON integer as it is (an unsigned
// one above the signed 64-bit maximum gives the maximum); a float cut toward
// zero and saturated, NaN giving 0; a string trimmed of Unicode white space,
// then read exactly as an optional sign and decimal digits (saturated), or
// failing that as a decimal float treated like a JSON float. Anything else,
// and a string that is neither, gives none.
std::optional<std::int64_t> json_lenient_i64(const OrderedJson& value);

// Truncate toward zero and saturate; NaN gives 0. Never an out-of-range cast.
std::int64_t saturate_to_i64(double value);
std::int32_t saturate_to_i32(double value);

// A decimal floating-point number: optional sign, digits with optional fraction
// and exponent, or inf, infinity, nan in any letter case; the whole text must
// be the number (no white space). Overflow gives an infinity, underflow zero.
std::optional<double> parse_decimal_float(std::string_view text);

// Compact JSON text; invalid UTF-8 is replaced rather than thrown.
std::string json_dump(const OrderedJson& value);
// The same text appended to `out`, without a string of its own.
void append_json_dump(std::string& out, const OrderedJson& value);

// ---------------------------------------------------------------- text rules
// Unicode White_Space.
bool is_unicode_white_space(char32_t c);
// Removes Unicode White_Space at both ends of a UTF-8 text.
std::string_view trim_unicode(std::string_view text);
bool is_all_white_space(std::string_view text);

// Whether the text stands between a JSON string's quotes as it is (printable
// ASCII without a quote or backslash): what json_dump copies unchanged.
bool is_plain_json_text(std::string_view text);

// Exactly `length` characters, each 0-9 or a-f (game and player ids).
bool is_lower_hex(std::string_view text, std::size_t length);

// The bytes as UTF-8, every ill-formed sequence replaced by one U+FFFD per
// maximal subpart (the way browsers and the issuing phones decode it).
std::string utf8_with_replacement(std::string_view bytes);

// Number of Unicode scalar values of a UTF-8 text.
std::size_t count_scalars(std::string_view text);
// The first n scalar values (all of the text when shorter).
std::string_view first_scalars(std::string_view text, std::size_t n);
// Length in UTF-16 units: characters above U+FFFF count 2.
std::size_t utf16_length(std::string_view text);

}  // namespace sorvane
