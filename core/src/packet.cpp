/*
 * Builds and parses the fixed packet header that comes before every payload, and holds the small
 * random generator the router uses for message ids and rebroadcast delays. The header holds
 * version, kind, ttl and hop bytes, then destination and origin ids and a message id.
 */
#include "sorvane/core/packet.h"

namespace sorvane {

Bytes encode_packet(std::uint8_t kind, std::uint8_t ttl, std::uint8_t hops, std::uint64_t destination,
                    std::uint64_t origin, std::uint32_t message_id, ByteView payload) {
  Bytes out;
  out.reserve(kPacketHeaderLen + payload.size());
  put_u8(out, kPacketVersion);
  put_u8(out, kind);
  put_u8(out, ttl);
  put_u8(out, hops);
  put_u64(out, destination);
  put_u64(out, origin);
  put_u32(out, message_id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Packet> decode_packet(ByteView bytes) {
  // Header fields end at offset 24, so anything shorter is rejected, as is anything over the size
  // cap or with another version byte.
  if (bytes.size() < kPacketHeaderLen || bytes.size() > kMaxPacketLen) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  if (p[0] != kPacketVersion) return std::nullopt;
  Packet out;
  out.kind = p[1];
  out.ttl = p[2];
  out.hops = p[3];
  out.destination = get_u64(p + 4);
  out.origin = get_u64(p + 12);
  out.message_id = get_u32(p + 20);
  out.payload.assign(bytes.begin() + kPacketHeaderLen, bytes.end());
  return out;
}

Bytes encode_relay(const Packet& p, PacketKind kind) {
  // Callers relay only packets whose ttl is at least 2, so this decrement never wraps.
  return encode_packet(kind, static_cast<std::uint8_t>(p.ttl - 1), static_cast<std::uint8_t>(p.hops + 1),
                       p.destination, p.origin, p.message_id, p.payload);
}

// Setting the low bit keeps the state nonzero, since a zero state would stay zero under the shifts
// and xors.
std::uint64_t seed_generator(std::uint64_t random_bits) { return random_bits | 1u; }

std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t x = state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  state = x;
  return x * 0x2545F4914F6CDD1DULL;
}

std::uint32_t next_message_id(std::uint64_t& state) {
  return static_cast<std::uint32_t>(next_random(state));
}

}  // namespace sorvane
