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

// Both directions write into storage sized once: appending character by
// character costs more than the AES-GCM pass over an envelope's body.
std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, bool pad) {
  const char* a = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  std::string out(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  char* o = out.data();
  const std::uint8_t* in = bytes.data();
  for (std::size_t k = 0; k < whole; ++k, in += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    o[0] = a[v >> 18];
    o[1] = a[(v >> 12) & 63];
    o[2] = a[(v >> 6) & 63];
    o[3] = a[v & 63];
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16;
    o[0] = a[v >> 18];
    o[1] = a[(v >> 12) & 63];
    if (pad) o[2] = o[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8);
    o[0] = a[v >> 18];
    o[1] = a[(v >> 12) & 63];
    o[2] = a[(v >> 6) & 63];
    if (pad) o[3] = '=';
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

  const std::size_t quads = data.size() / 4;
  Bytes out(quads * 3 + (rem == 0 ? 0 : rem - 1));
  std::uint8_t* o = out.data();
  const auto value = [&](char c) { return table[static_cast<unsigned char>(c)]; };
  const char* in = data.data();
  // A character outside the alphabet reads as -1: the bytes it spoils are
  // thrown away with the whole output once the groups are done.
  std::int8_t any_bad = 0;
  for (std::size_t k = 0; k < quads; ++k, in += 4, o += 3) {
    const std::int8_t v0 = value(in[0]), v1 = value(in[1]), v2 = value(in[2]), v3 = value(in[3]);
    any_bad |= v0 | v1 | v2 | v3;
    const std::uint32_t v = (std::uint32_t(v0) << 18) | (std::uint32_t(v1) << 12) | (std::uint32_t(v2) << 6) |
                            std::uint32_t(v3);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (any_bad < 0) return std::nullopt;
  // A last group of 2 or 3 characters: 1 or 2 bytes, and the bits left over
  // after them (4 or 2) must be zero in strict mode.
  std::uint32_t leftover = 0;
  if (rem == 2) {
    const std::int8_t v0 = value(in[0]), v1 = value(in[1]);
    if ((v0 | v1) < 0) return std::nullopt;
    o[0] = static_cast<std::uint8_t>((v0 << 2) | (v1 >> 4));
    leftover = std::uint32_t(v1) & 0x0F;
  } else if (rem == 3) {
    const std::int8_t v0 = value(in[0]), v1 = value(in[1]), v2 = value(in[2]);
    if ((v0 | v1 | v2) < 0) return std::nullopt;
    const std::uint32_t v = (std::uint32_t(v0) << 12) | (std::uint32_t(v1) << 6) | std::uint32_t(v2);
    o[0] = static_cast<std::uint8_t>(v >> 10);
    o[1] = static_cast<std::uint8_t>(v >> 2);
    leftover = v & 0x03;
  }
  if (leftover != 0 && !rules.allow_nonzero_trailing_bits) return std::nullopt;
  return out;
}

}  // namespace sorvane
