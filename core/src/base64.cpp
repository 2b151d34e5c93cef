#include "sorvane/core/base64.h"

#include <array>

namespace sorvane {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

}  // namespace

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, bool pad) {
  const char* a = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(a[v >> 18]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(a[(v >> 6) & 63]);
    out.push_back(a[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(a[v >> 18]);
    out.push_back(a[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(a[v >> 18]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(a[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text, const Base64Rules& rules) {
  const auto& table = rules.alphabet == Base64Alphabet::Standard ? kStandardTable : kUrlSafeTable;

  // Split off the padding; "=" may only appear at the very end.
  std::size_t pads = 0;
  while (pads < text.size() && pads < 3 && text[text.size() - 1 - pads] == '=') ++pads;
  std::string_view data = text.substr(0, text.size() - pads);
  std::size_t rem = data.size() % 4;
  if (rem == 1) return std::nullopt;  // no byte string encodes to this length
  std::size_t canonical = rem == 0 ? 0 : 4 - rem;
  switch (rules.padding) {
    case Base64Padding::Required:
      if (pads != canonical) return std::nullopt;
      break;
    case Base64Padding::Optional:
      if (pads != 0 && pads != canonical) return std::nullopt;
      break;
    case Base64Padding::Forbidden:
      if (pads != 0) return std::nullopt;
      break;
  }

  Bytes out;
  out.reserve(data.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    std::int8_t v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // The bits left over after the last whole byte (2 or 4) must be zero in strict mode.
  if (bits > 0 && acc != 0 && !rules.allow_nonzero_trailing_bits) return std::nullopt;
  return out;
}

}  // namespace sorvane
