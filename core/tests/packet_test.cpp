/*
 * Checks the packet codec against fixed bytes and bounds. encode_packet builds a 24-byte
 * big-endian header followed by the payload. decode_packet checks the version and the length and
 * returns an optional. encode_relay rewrites a decoded packet for forwarding. The id generator is
 * pinned to fixed values from known seeds.
 */
#include <gtest/gtest.h>

#include "sorvane/core/packet.h"

namespace sorvane {
namespace {

TEST(Packet, HeaderLayoutIsBigEndian) {
  Bytes payload{0xAA, 0xBB};
  auto b = encode_packet(PacketKind::Routed, 7, 3, 0x1112131415161718ULL, 0x0102030405060708ULL, 0x21222324u,
                         payload);
  ASSERT_EQ(b.size(), 26u);
  // Expected layout: version 2, kind byte (5 for Routed), ttl 7, hops 3, then destination and
  // origin as 8 bytes each and the message id as 4 bytes, all most-significant byte first, then
  // the payload; 4+8+8+4+2 = 26.
  EXPECT_EQ(to_hex(b), "02050703" "1112131415161718" "0102030405060708" "21222324" "aabb");
}

TEST(Packet, DecodeRoundTrip) {
  Bytes payload(100, 0x5A);
  auto b = encode_packet(PacketKind::Flooded, 8, 0, 42, 99, 0xDEADBEEF, payload);
  auto p = decode_packet(b);
  ASSERT_TRUE(p);
  // Flooded decodes as kind 6; the kind is kept as a plain byte.
  EXPECT_EQ(p->kind, 6);
  EXPECT_EQ(p->ttl, 8);
  EXPECT_EQ(p->hops, 0);
  EXPECT_EQ(p->destination, 42u);
  EXPECT_EQ(p->origin, 99u);
  EXPECT_EQ(p->message_id, 0xDEADBEEFu);
  EXPECT_EQ(p->payload, payload);
}

TEST(Packet, DecodeBounds) {
  struct Case { std::size_t len; std::uint8_t version; bool ok; };
  // The header alone, 24 bytes, is the shortest accepted packet and 32768 bytes the longest; a
  // first byte other than 2 is refused as a wrong version.
  for (auto c : {Case{0, 2, false}, Case{23, 2, false}, Case{24, 2, true}, Case{32'768, 2, true},
                 Case{32'769, 2, false}, Case{24, 1, false}, Case{24, 3, false}, Case{100, 0, false}}) {
    Bytes b(c.len, 0);
    // A zero-length buffer has no version byte to set, so that case tests the length check alone.
    if (!b.empty()) b[0] = c.version;
    auto p = decode_packet(b);
    EXPECT_EQ(p.has_value(), c.ok) << c.len << " bytes, version " << int(c.version);
    if (p) {
      EXPECT_EQ(p->payload.size(), c.len - 24);
    }
  }
}

TEST(Packet, UnknownKindsStillDecode) {
  // The decoder does not reject kinds outside the known set; is_known_kind is the separate check.
  for (std::uint8_t kind : {0, 7, 255}) {
    auto p = decode_packet(encode_packet(kind, 1, 0, 0, 1, 1, {}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, kind);
    EXPECT_FALSE(is_known_kind(kind));
  }
}

TEST(Packet, RelayRewritesHopsAndTtl) {
  // Starts at ttl 5 and hops 255: the relay takes one off ttl, adds one to hops, swaps the kind
  // and keeps the id and payload.
  auto p = *decode_packet(encode_packet(PacketKind::Routed, 5, 255, 1, 2, 3, Bytes{9}));
  auto relayed = *decode_packet(encode_relay(p, PacketKind::Flooded));
  EXPECT_EQ(relayed.hops, 0);  // 8-bit wrap on the relay
  EXPECT_EQ(relayed.ttl, 4);
  EXPECT_EQ(relayed.kind, 6);
  EXPECT_EQ(relayed.message_id, 3u);
  EXPECT_EQ(relayed.payload, Bytes{9});
  EXPECT_EQ(delivery_hops(255), 255);  // delivery saturates
  // delivery_hops adds one, so 0 becomes 1 while 255 stays at 255.
  EXPECT_EQ(delivery_hops(0), 1);
}

TEST(Packet, GeneratorVector) {
  std::uint64_t state = 1;
  // Fixed outputs from seed 1 pin the generator, so any change to its arithmetic fails here.
  EXPECT_EQ(next_random(state), 0x47E4CE4B896CDD1DULL);
  EXPECT_EQ(state, 0x0000000002000001ULL);
  state = 1;
  // The message id expected from the same seed equals the low 32 bits of the first next_random
  // value.
  EXPECT_EQ(next_message_id(state), 0x896CDD1Du);
  EXPECT_EQ(seed_generator(0), 1u);
  EXPECT_EQ(seed_generator(0x10), 0x11u);
}

}  // namespace
}  // namespace sorvane
