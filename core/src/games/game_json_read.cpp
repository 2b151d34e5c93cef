#include "sorvane/core/games/game_json_read.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace sorvane {

namespace {

// Beyond these the general parser reads the text: deeper nesting than any
// body has, and objects whose members would be matched one by one too often.
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxMembers = 64;
// At most this many digits fit a signed 64-bit integer whatever they are.
constexpr std::size_t kMaxDigits = 18;

// A direct descent over the text. Every step either reads what the general
// parser would read, giving the same value, or gives up (none), and then the
// general parser decides; so giving up is never wrong, only slower.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : t_(text) {}

  std::optional<OrderedJson> object() {
    skip_space();
    if (!at('{')) return std::nullopt;
    OrderedJson out;
    if (!value(out, 0)) return std::nullopt;
    skip_space();
    if (i_ != t_.size()) return std::nullopt;
    return out;
  }

 private:
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }

  void skip_space() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  bool value(OrderedJson& out, std::size_t depth) {
    if (i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '{': return object_at(out, depth + 1);
      case '[': return array_at(out, depth + 1);
      case '"': {
        std::string s;
        if (!string_at(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return word("true", out, true);
      case 'f': return word("false", out, false);
      case 'n': return word("null", out, nullptr);
      default: return number_at(out);
    }
  }

  template <class V>
  bool word(std::string_view w, OrderedJson& out, V v) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    out = v;
    return true;
  }

  bool object_at(OrderedJson& out, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++i_;  // '{'
    out = OrderedJson::object();
    auto& members = out.get_ref<OrderedJson::object_t&>();
    skip_space();
    if (at('}')) {
      ++i_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (!at('"') || !string_at(key)) return false;
      skip_space();
      if (!at(':')) return false;
      ++i_;
      skip_space();
      // A key given twice keeps its first place and takes the later value.
      auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
      OrderedJson* slot = nullptr;
      if (same != members.end()) {
        slot = &same->second;
      } else {
        if (members.size() == kMaxMembers) return false;
        members.emplace_back(std::move(key), nullptr);
        slot = &members.back().second;
      }
      if (!value(*slot, depth)) return false;
      skip_space();
      if (at(',')) {
        ++i_;
        continue;
      }
      if (at('}')) {
        ++i_;
        return true;
      }
      return false;
    }
  }

  bool array_at(OrderedJson& out, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++i_;  // '['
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
      if (at(']')) {
        ++i_;
        return true;
      }
      return false;
    }
  }

  // A string without escapes or control characters, in well-formed UTF-8 (the
  // ranges the general parser accepts), past its closing quote.
  bool string_at(std::string& out) {
    const std::size_t start = ++i_;
    const std::size_t n = t_.size();
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(t_[k]); };
    while (i_ < n) {
      const unsigned char c = b(i_);
      if (c == '"') {
        out.assign(t_.data() + start, i_ - start);
        ++i_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++i_;
        continue;
      }
      std::size_t need = 0;
      unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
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
        return false;
      }
      if (i_ + need >= n) return false;
      if (b(i_ + 1) < lo || b(i_ + 1) > hi) return false;
      for (std::size_t k = 2; k <= need; ++k)
        if (b(i_ + k) < 0x80 || b(i_ + k) > 0xBF) return false;
      i_ += need + 1;
    }
    return false;
  }

  // An integer as the general parser reads it: without a sign unsigned, with
  // one signed ("-0" too). Fractions, exponents, leading zeros and long digit
  // runs are left to it.
  bool number_at(OrderedJson& out) {
    const bool negative = at('-');
    if (negative) ++i_;
    const std::size_t start = i_;
    std::uint64_t v = 0;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(t_[i_] - '0');
      ++i_;
    }
    const std::size_t digits = i_ - start;
    if (digits == 0 || digits > kMaxDigits || (digits > 1 && t_[start] == '0')) return false;
    if (at('.') || at('e') || at('E')) return false;
    if (negative) {
      out = static_cast<OrderedJson::number_integer_t>(-static_cast<std::int64_t>(v));
    } else {
      out = static_cast<OrderedJson::number_unsigned_t>(v);
    }
    return true;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<OrderedJson> read_plain_game_body(std::string_view text) { return PlainReader(text).object(); }

std::optional<OrderedJson> read_game_body(std::string_view text) {
  if (auto plain = read_plain_game_body(text)) return plain;
  return parse_json_object(text);
}

}  // namespace sorvane
