/*
 * Writes JSON text directly into a string. Strings are escaped by hand, and well-formed UTF-8 is
 * copied through unchanged. JsonMembers builds an object's members one at a time: each member
 * method writes its key through key(), then its value, and returns the builder so calls chain.
 * When a string holds invalid UTF-8, the hand-written escape is discarded and the common json_dump
 * writes that whole string instead.
 */
#include "sorvane/app/messenger/json_write.h"

#include <charconv>

#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i] (1 to 4), or 0
// when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Bytes are read only after left shows they exist; each && chain stops before any index past the
  // end.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  const std::size_t left = s.size() - i;
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  // Two-byte leads start at C2 because C0 and C1 could only begin overlong forms; for example C3
  // A9 gives 2.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  // Leads F5 to FF, C0, C1 and a lone continuation byte (80 to BF) all end here.
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";

// Decimal, as JSON writes an integer.
template <class Int>
void append_number(std::string& out, Int value) {
  // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // start marks where the opening quote goes, so a failed string can be rolled back entirely.
  const std::size_t start = out.size();
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes below 0x80 are ASCII; from 0x80 up, a whole valid sequence is copied unescaped.
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(text, i);
      if (n == 0) {
        // Invalid UTF-8 is rare: the common dump decides how it is replaced.
        out.resize(start);
        out += json_dump(OrderedJson(std::string(text)));
        return;
      }
      out.append(text.data() + i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void append_json_strings(std::string& out, const std::vector<std::string>& items) {
  append_json_list(out, items, [](const std::string& item, std::string& o) { append_json_string(o, item); });
}

std::string& JsonMembers::entry() {
  // A comma goes before every member but the first.
  if (!first_) out_ += ',';
  first_ = false;
  return out_;
}

std::string& JsonMembers::key(std::string_view key) {
  // Keys are the writers' own names: nothing in them needs escaping.
  entry() += '"';
  out_ += key;
  out_ += "\":";
  return out_;
}

JsonMembers& JsonMembers::text(std::string_view k, std::string_view value) {
  append_json_string(key(k), value);
  return *this;
}

// An empty optional writes null, not an empty string.
JsonMembers& JsonMembers::text_or_null(std::string_view k, const std::optional<std::string>& value) {
  if (value) return text(k, *value);
  key(k) += "null";
  return *this;
}

JsonMembers& JsonMembers::integer(std::string_view k, std::int64_t value) {
  append_number(key(k), value);
  return *this;
}

JsonMembers& JsonMembers::integer_or_null(std::string_view k, std::optional<std::int64_t> value) {
  if (value) return integer(k, *value);
  key(k) += "null";
  return *this;
}

// Unsigned, so values above the int64 range are written exactly.
JsonMembers& JsonMembers::count(std::string_view k, std::uint64_t value) {
  append_number(key(k), value);
  return *this;
}

JsonMembers& JsonMembers::boolean(std::string_view k, bool value) {
  key(k) += value ? "true" : "false";
  return *this;
}

JsonMembers& JsonMembers::texts(std::string_view k, const std::vector<std::string>& values) {
  append_json_strings(key(k), values);
  return *this;
}

}  // namespace sorvane
