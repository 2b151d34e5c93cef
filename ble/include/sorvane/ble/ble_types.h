#pragma once
// The plain values of Bluetooth LE that the central interface, its back ends
// and their wire formats share: UUIDs, device addresses, characteristics.
// No I/O and nothing asynchronous, so pure code (and the fuzz targets) can use them.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

// A 128-bit UUID, compared as its 16 bytes.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  auto operator<=>(const Uuid&) const = default;
  // Lower-case 8-4-4-4-12 form.
  std::string text() const;
};

namespace detail {
constexpr int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
}  // namespace detail

// Parses the 8-4-4-4-12 form (either case); none for anything else.
constexpr std::optional<Uuid> parse_uuid(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  Uuid u;
  std::size_t out = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = detail::hex_digit(s[i]), lo = detail::hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[out++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return u;
}

inline constexpr Uuid kMeshServiceUuid = *parse_uuid("6f1b1001-9c3a-4d4e-b1b1-736f7276616e");
inline constexpr Uuid kMeshCharacteristicUuid = *parse_uuid("6f1b1002-9c3a-4d4e-b1b1-736f7276616e");

// The 48-bit device address, first byte first.
using BleAddress = std::array<std::uint8_t, 6>;
// Six upper-case hexadecimal pairs joined by ":" (17 characters).
std::string address_text(const BleAddress& address);
std::optional<BleAddress> parse_address(std::string_view text);

// The ATT default, the MTU of a connection before the system reports another.
inline constexpr std::uint16_t kDefaultAttMtu = 23;

struct Characteristic {
  Uuid service;
  Uuid uuid;
  bool operator==(const Characteristic&) const = default;
};

}  // namespace sorvane
