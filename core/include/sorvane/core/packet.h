#pragma once
// The packet exchanged between neighbours and relayed through the mesh:
// a 24-byte big-endian header and a payload, 24 to 32,768 bytes in all.
#include <cstdint>
#include <optional>

#include "sorvane/core/bytes.h"

namespace sorvane {

inline constexpr std::uint8_t kPacketVersion = 2;
inline constexpr std::size_t kPacketHeaderLen = 24;
inline constexpr std::size_t kMaxPacketLen = 32'768;
inline constexpr std::size_t kMaxPayloadLen = kMaxPacketLen - kPacketHeaderLen;

enum class PacketKind : std::uint8_t {
  Hello = 1,
  Routes = 2,
  CardRequest = 3,
  Card = 4,
  Routed = 5,
  Flooded = 6,
};

// Kinds 1..4 stay on their link; 5 and 6 are relayed. Anything else is dropped by the dispatcher.
inline bool is_known_kind(std::uint8_t kind) { return kind >= 1 && kind <= 6; }

struct Packet {
  Bytes payload;
  std::uint64_t destination = 0;
  std::uint64_t origin = 0;
  std::uint32_t message_id = 0;
  std::uint8_t kind = 0;
  std::uint8_t ttl = 0;
  std::uint8_t hops = 0;
};

// Checks no bound: callers keep the payload within kMaxPayloadLen.
Bytes encode_packet(std::uint8_t kind, std::uint8_t ttl, std::uint8_t hops, std::uint64_t destination,
                    std::uint64_t origin, std::uint32_t message_id, ByteView payload);
inline Bytes encode_packet(PacketKind kind, std::uint8_t ttl, std::uint8_t hops, std::uint64_t destination,
                           std::uint64_t origin, std::uint32_t message_id, ByteView payload) {
  return encode_packet(static_cast<std::uint8_t>(kind), ttl, hops, destination, origin, message_id, payload);
}

// None when the length is outside 24..32,768 or the version byte is not 2.
// The kind is not checked here.
std::optional<Packet> decode_packet(ByteView bytes);

// A relayed copy: same addressing, id and payload, ttl - 1, hops + 1 wrapping in 8 bits.
Bytes encode_relay(const Packet& p, PacketKind kind);
// The hop count reported with a delivery: received hops + 1, saturating at 255.
inline std::uint8_t delivery_hops(std::uint8_t received_hops) {
  return received_hops == 255 ? 255 : static_cast<std::uint8_t>(received_hops + 1);
}

// xorshift64* generator behind message ids and rebroadcast jitter. The state is never zero.
std::uint64_t seed_generator(std::uint64_t random_bits);  // sets the lowest bit
std::uint64_t next_random(std::uint64_t& state);
std::uint32_t next_message_id(std::uint64_t& state);

}  // namespace sorvane
