/*
 * Checks the byte helpers: big-endian integer packing and its hex form, strict hex parsing,
 * wrap-around comparison of 16-bit sequence numbers, and that the OS random source fills buffers
 * with draws that differ.
 */
#include <gtest/gtest.h>

#include "sorvane/core/bytes.h"
#include "sorvane/core/random.h"

namespace sorvane {
namespace {

TEST(Bytes, BigEndianRoundTrip) {
  Bytes b;
  put_u16(b, 0x0102);
  put_u32(b, 0x03040506);
  put_u64(b, 0x0708090A0B0C0D0EULL);
  EXPECT_EQ(to_hex(b), "0102030405060708090a0b0c0d0e");
  // Offsets 0, 2 and 6 follow from the 2- and 4-byte widths written before each value.
  EXPECT_EQ(get_u16(b.data()), 0x0102);
  EXPECT_EQ(get_u32(b.data() + 2), 0x03040506u);
  EXPECT_EQ(get_u64(b.data() + 6), 0x0708090A0B0C0D0EULL);
}

TEST(Bytes, HexParsing) {
  // Upper-case digits parse, while to_hex above writes lower case.
  EXPECT_EQ(from_hex("00ffAB"), (Bytes{0x00, 0xff, 0xab}));
  EXPECT_EQ(from_hex(""), Bytes{});
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("zz"));
  EXPECT_FALSE(from_hex("0 "));
}

TEST(Bytes, SequenceNumbersWrapAround) {
  struct Case { std::uint16_t a, b; bool newer; };
  // The cases fit a being newer when a minus b, taken mod 65536, lies in 1..32767: 1 vs 65535
  // gives 2, so newer, and a gap of exactly 32768 is newer in neither direction.
  for (auto c : {Case{1, 65535, true}, Case{65535, 1, false}, Case{5, 5, false}, Case{2, 1, true},
                 Case{32767, 0, true}, Case{32768, 0, false}, Case{0, 32768, false}}) {
    EXPECT_EQ(u16_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
}

TEST(Random, FillsAndDiffers) {
  auto a = os_random_bytes(32);
  auto b = os_random_bytes(32);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(os_random_u64(), os_random_u64());
}

}  // namespace
}  // namespace sorvane
