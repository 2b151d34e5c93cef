#include "sorvane/core/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "sorvane/core/json_strict.h"

namespace sorvane {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view skip_json_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_json_space(text[i])) ++i;
  return text.substr(i);
}

// A character of a key or string value the quick reader takes as it is:
// printable ASCII that neither ends the string nor starts an escape.
bool is_plain_string_char(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// How many leading characters, in whole groups of eight, are all plain:
// eight at a time, since a long body is mostly such characters.
std::size_t plain_run(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    // Below 0x20 or at/above 0x80 (and 0x7F), or a quote or backslash.
    const std::uint64_t bad = ((x - ones * 0x20) & ~x & highs) | (x & highs) | has_zero(x ^ (ones * 0x7F)) |
                              has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'));
    if (bad) break;
  }
  return i;
}

// How many leading characters are plain: whole groups of eight first, then
// one by one up to the first that is not.
std::size_t plain_prefix(std::string_view text) {
  std::size_t i = plain_run(text);
  while (i < text.size() && is_plain_string_char(text[i])) ++i;
  return i;
}

// The UTF-8 sequence that starts at text[i] (a byte at or above 0x80): its
// length when it is well-formed (the sequences the general parser admits in a
// string, no more and no fewer), otherwise the bytes of its ill-formed start,
// at least one, which a replacement stands for.
struct Utf8Sequence {
  std::size_t length = 1;
  bool whole = false;
};

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    const unsigned char lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
    if (j >= text.size()) return {j - i, false};
    const auto b = static_cast<unsigned char>(text[j]);
    if (b < lo_k || b > hi_k) return {j - i, false};
  }
  return {need + 1, true};
}

// Objects are read by the quick readings only up to this many members: their
// members are matched one by one.
constexpr std::size_t kMaxQuickMembers = 32;

// The quick reading of the shapes peers send (envelopes, mesh messages, game
// bodies): objects and arrays of strings, integers, booleans and null. The
// general parser walks every character through its lexer and builds each
// string a character at a time, which cost more than the opening of an
// envelope; here runs of plain characters are copied in one piece. Whatever
// this reader does not take up (floats, \u escapes, integers of 19 digits or
// more, large objects, deep nesting) and every malformed text gives none, and
// the general parser then reads the text: so it either gives exactly the value
// the general parser would give, or leaves the text to it.
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : t_(text) {}

  std::optional<OrderedJson> read() {
    OrderedJson out;
    skip_space();
    if (!value(out, 0)) return std::nullopt;
    skip_space();
    if (i_ != t_.size()) return std::nullopt;
    return out;
  }

 private:
  static constexpr std::size_t kMaxDepth = 32;
  static constexpr std::size_t kMaxDigits = 18;   // never overflows either sign

  void skip_space() {
    while (i_ < t_.size() && is_json_space(t_[i_])) ++i_;
  }

  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }

  bool value(OrderedJson& out, std::size_t depth) {
    if (i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case 't':
        return word("true", out, true);
      case 'f':
        return word("false", out, false);
      case 'n':
        return word("null", out, nullptr);
      default:
        return number(out);
    }
  }

  template <class V>
  bool word(std::string_view w, OrderedJson& out, V v) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    out = v;
    return true;
  }

  bool number(OrderedJson& out) {
    const bool negative = at('-');
    if (negative) ++i_;
    const std::size_t first = i_;
    if (at('0')) {
      ++i_;
    } else {
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    }
    const std::size_t digits = i_ - first;
    if (digits == 0 || digits > kMaxDigits) return false;
    // A fraction, an exponent or a digit after a leading zero: the general parser's.
    if (i_ < t_.size() && (t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E' || (t_[i_] >= '0' && t_[i_] <= '9')))
      return false;
    std::uint64_t v = 0;
    for (std::size_t k = first; k < i_; ++k) v = v * 10 + static_cast<std::uint64_t>(t_[k] - '0');
    if (negative) {
      out = static_cast<OrderedJson::number_integer_t>(-static_cast<std::int64_t>(v));
    } else {
      out = static_cast<OrderedJson::number_unsigned_t>(v);
    }
    return true;
  }

  bool string(std::string& out) {
    if (!at('"')) return false;
    std::size_t start = ++i_;
    for (;;) {
      i_ += plain_prefix(t_.substr(i_));
      if (i_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        out.append(t_.data() + start, i_ - start);
        ++i_;
        return true;
      }
      if (c == '\\') {
        out.append(t_.data() + start, i_ - start);
        if (++i_ >= t_.size()) return false;
        switch (t_[i_]) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          default: return false;  // \u and anything else: the general parser's
        }
        start = ++i_;
      } else if (c == 0x7F) {
        ++i_;
      } else if (c >= 0x80) {
        const Utf8Sequence sequence = utf8_sequence_at(t_, i_);
        if (!sequence.whole) return false;
        i_ += sequence.length;
      } else {
        return false;  // a control character
      }
    }
  }

  bool object(OrderedJson& out, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    out = OrderedJson::object();
    auto& members = out.get_ref<OrderedJson::object_t&>();
    skip_space();
    if (at('}')) {
      ++i_;
      return true;
    }
    // Growing one member at a time moved every earlier member three times over.
    members.reserve(8);
    for (;;) {
      skip_space();
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (!at(':')) return false;
      ++i_;
      skip_space();
      OrderedJson member;
      if (!value(member, depth)) return false;
      // A key given twice keeps its place and takes the later value.
      auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
      if (same != members.end()) {
        same->second = std::move(member);
      } else {
        if (members.size() >= kMaxQuickMembers) return false;
        members.emplace_back(std::move(key), std::move(member));
      }
      skip_space();
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at('}')) return false;
      ++i_;
      return true;
    }
  }

  bool array(OrderedJson& out, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    out = OrderedJson::array();
    auto& items = out.get_ref<OrderedJson::array_t&>();
    skip_space();
    if (at(']')) {
      ++i_;
      return true;
    }
    for (;;) {
      skip_space();
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_space();
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at(']')) return false;
      ++i_;
      return true;
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<PlainMembers> plain_string_members(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skip_space = [&] {
    while (i < n && is_json_space(text[i])) ++i;
  };
  // A string of plain characters at text[i], past its closing quote.
  auto plain_string = [&]() -> std::optional<std::string_view> {
    if (i >= n || text[i] != '"') return std::nullopt;
    const std::size_t start = ++i;
    i += plain_prefix(text.substr(i));
    if (i >= n || text[i] != '"') return std::nullopt;
    return text.substr(start, i++ - start);
  };
  skip_space();
  if (i >= n || text[i] != '{') return std::nullopt;
  ++i;
  PlainMembers members;
  skip_space();
  if (i < n && text[i] == '}') {
    ++i;
  } else {
    members.reserve(8);
    for (;;) {
      skip_space();
      auto key = plain_string();
      if (!key) return std::nullopt;
      skip_space();
      if (i >= n || text[i] != ':') return std::nullopt;
      ++i;
      skip_space();
      auto value = plain_string();
      if (!value) return std::nullopt;
      auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == *key; });
      if (same != members.end()) {
        same->second = *value;
      } else {
        if (members.size() >= kMaxQuickMembers) return std::nullopt;
        members.emplace_back(*key, *value);
      }
      skip_space();
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < n && text[i] == '}') {
        ++i;
        break;
      }
      return std::nullopt;
    }
  }
  skip_space();
  if (i != n) return std::nullopt;
  return members;
}

std::optional<std::string_view> plain_member(const PlainMembers& members, std::string_view key) {
  for (const auto& [k, v] : members)
    if (k == key) return v;
  return std::nullopt;
}

namespace {

// Received JSON has no depth limit of its own here; its size limits bound it.
std::optional<OrderedJson> parse_any(std::string_view text) {
  if (auto quick = QuickReader(text).read()) return quick;
  auto read = read_strict_json(text, std::numeric_limits<std::size_t>::max());
  if (!read) return std::nullopt;
  return std::move(read->value);
}

// Decodes the UTF-8 character at text[i]; an invalid sequence reads as one
// byte that is no white space.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  std::size_t need = c >= 0xF8 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (need == 0 || i + need >= text.size()) return 0xFFFD;
  char32_t cp = c & (0x3F >> need);
  for (std::size_t k = 1; k <= need; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[need]) return 0xFFFD;  // overlong
  len = need + 1;
  return cp;
}

// An optional sign and at least one decimal digit, nothing else; saturates.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate toward the sign so that the minimum is reached without overflow.
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool saturated = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (saturated) continue;
    int digit = c - '0';
    if (negative) {
      if (value < (lo + digit) / 10) {
        saturated = true;
        value = lo;
      } else {
        value = value * 10 - digit;
      }
    } else {
      if (value > (hi - digit) / 10) {
        saturated = true;
        value = hi;
      } else {
        value = value * 10 + digit;
      }
    }
  }
  return value;
}

}  // namespace

std::optional<OrderedJson> parse_json_object(std::string_view text) {
  std::string_view rest = skip_json_space(text);
  if (rest.empty() || rest.front() != '{') return std::nullopt;
  auto value = parse_any(rest);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<OrderedJson> parse_json_value(std::string_view text) { return parse_any(text); }

std::optional<std::int64_t> json_integer(const OrderedJson& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int32_t> json_number_i32(const OrderedJson& value) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (value.is_number_integer()) {
    auto whole = json_integer(value);
    if (!whole || *whole < lo || *whole > hi) return std::nullopt;
    return static_cast<std::int32_t>(*whole);
  }
  if (!value.is_number_float()) return std::nullopt;
  double d = value.get<double>();
  // The range test comes first so the cast below is always defined.
  if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0 || std::trunc(d) != d) return std::nullopt;
  return static_cast<std::int32_t>(d);
}

std::optional<std::int64_t> json_lenient_i64(const OrderedJson& value) {
  if (value.is_string()) {
    std::string_view text = trim_unicode(value.get_ref<const std::string&>());
    if (auto whole = parse_decimal_i64(text)) return whole;
    auto d = parse_decimal_float(text);
    if (!d) return std::nullopt;
    return saturate_to_i64(*d);
  }
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return saturate_to_i64(value.get<double>());
  return std::nullopt;
}

std::int64_t saturate_to_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int32_t saturate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::optional<double> parse_decimal_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  auto lower_equals = [&](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (lower_equals("inf") || lower_equals("infinity")) return negative ? -inf : inf;
  if (lower_equals("nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the grammar here so that exactly this form reaches the converter, and
  // note the decimal position of the leading digit to tell overflow from underflow.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  long long lead_pos = 0;
  bool seen_nonzero = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (!seen_nonzero && text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++lead_pos;
    ++i;
    ++int_digits;
  }
  long long frac_lead = 0;
  bool frac_nonzero = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (!seen_nonzero && !frac_nonzero) {
        --frac_lead;
        if (text[i] != '0') frac_nonzero = true;
      }
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Decimal exponent of the leading significant digit: above zero is overflow.
    long long magnitude = (seen_nonzero ? lead_pos - 1 : frac_lead) + exponent;
    value = magnitude >= 0 ? inf : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string json_dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void append_json_dump(std::string& out, const OrderedJson& value) {
  // What dump(-1, ' ', false, replace) does, with the caller's string as the
  // output: the adapter appends.
  nlohmann::detail::serializer<OrderedJson> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                   nlohmann::detail::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

// ---------------------------------------------------------------- text rules
bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 0;
    if (!is_unicode_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t len = 0;
    char32_t c = decode_at(text, lead, len);
    if (lead + len != end || !is_unicode_white_space(c)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

bool is_all_white_space(std::string_view text) { return trim_unicode(text).empty(); }

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view first_scalars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;
    n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool is_plain_json_text(std::string_view text) { return plain_prefix(text) == text.size(); }

std::string utf8_with_replacement(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    // An ill-formed start is replaced once for the bytes read so far; the
    // offending byte starts afresh.
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    if (sequence.whole) {
      out.append(text.substr(i, sequence.length));
    } else {
      out.append(kReplacement);
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace sorvane
