/*
 * Writes UUIDs and device addresses as text and parses addresses back, each byte as two hex digits
 * taken from its high and low four bits.
 */
#include "sorvane/ble/ble_types.h"

namespace sorvane {

std::string Uuid::text() const {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string address_text(const BleAddress& address) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(17);
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(digits[address[i] >> 4]);
    out.push_back(digits[address[i] & 15]);
  }
  return out;
}

std::optional<BleAddress> parse_address(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  BleAddress a{};
  for (std::size_t i = 0; i < 6; ++i) {
    // Pair i starts at 3i, with its colon just before at 3i-1; the second pair is at 3–4 and its
    // colon at 2. Either case parses.
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    int hi = detail::hex_digit(text[i * 3]), lo = detail::hex_digit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    a[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return a;
}

}  // namespace sorvane
