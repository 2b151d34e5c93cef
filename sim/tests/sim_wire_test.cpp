// The simulated air's wire format: a byte stream cut into messages whatever
// the reads, bounded, and the message bodies read back as written.
#include <gtest/gtest.h>

#include <algorithm>

#include "sorvane/sim/sim_wire.h"

namespace sorvane::sim {
namespace {

// Builds one frame as the reader expects it: a four-byte length that counts the type byte plus the
// body, then the type, then the body. For type 2 and body {1, 2, 3} the length is 4, so seven
// bytes in all.
Bytes framed(std::uint8_t type, const Bytes& body) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(body.size() + 1));
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Feeds the stream in reads of at most `step` bytes; the messages taken, and
// whether the stream broke.
std::pair<std::vector<Message>, bool> read_all(const Bytes& stream, std::size_t step, std::size_t* largest = nullptr) {
  MessageReader reader;
  std::vector<Message> out;
  std::size_t at = 0;
  while (at < stream.size()) {
    // The reader lends out its own free room, so each copy is capped by that room, by `step` and
    // by what is left of the stream; `largest` records the biggest room ever offered.
    auto room = reader.space();
    if (largest) *largest = std::max(*largest, room.size());
    const std::size_t n = std::min({room.size(), step, stream.size() - at});
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
    reader.commit(n);
    at += n;
    // Every complete message is drained after each commit, because one read can finish several.
    // More means the reader needs bytes, and Broken ends the run with whatever was already taken.
    for (;;) {
      Message m{};
      auto next = reader.next(m);
      if (next == MessageReader::Next::Broken) return {out, true};
      if (next == MessageReader::Next::More) break;
      out.push_back(std::move(m));
    }
  }
  return {out, false};
}

TEST(SimWire, StreamIsCutIntoMessagesWhateverTheReads) {
  // The bodies cover an empty one and one of kMaxMessage - 1 bytes, whose length with the type
  // byte is exactly kMaxMessage, the largest that must still pass.
  std::vector<Bytes> bodies = {{}, {1, 2, 3}, Bytes(kMaxMessage - 1, 0x5A), Bytes(5000, 7), {9}};
  Bytes stream;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    auto f = framed(static_cast<std::uint8_t>(i + 1), bodies[i]);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Steps of 1 and 3 split the length prefixes and bodies across reads; one read of the whole
  // stream is still cut down by space().
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(step);
    std::size_t largest = 0;
    auto [messages, broken] = read_all(stream, step, &largest);
    EXPECT_FALSE(broken);
    ASSERT_EQ(messages.size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_EQ(static_cast<int>(messages[i].type), static_cast<int>(i + 1));
      EXPECT_EQ(messages[i].body, bodies[i]);
    }
    EXPECT_LE(largest, kMaxMessage + 4);  // never more than one message and its length
  }
}

TEST(SimWire, LengthsNoMessageHasBreakTheStream) {
  // A length of 0 cannot even hold the type byte, kMaxMessage + 1 is one past the limit, and the
  // last is all ones.
  for (std::uint32_t len : {std::uint32_t{0}, std::uint32_t(kMaxMessage + 1), std::uint32_t{1} << 20, ~std::uint32_t{0}}) {
    SCOPED_TRACE(len);
    Bytes stream = framed(1, {4, 5});
    // The bad length follows a good frame, so the reader must refuse it only after handing over
    // the frame before it.
    put_u32(stream, len);
    stream.push_back(2);
    auto [messages, broken] = read_all(stream, 7);
    EXPECT_TRUE(broken);
    EXPECT_EQ(messages.size(), 1u);  // what came before is still delivered
  }
}

TEST(SimWire, BodiesReadBackAsWritten) {
  const Uuid service = kMeshServiceUuid, mesh = kMeshCharacteristicUuid;
  Advert advert{"phone", -60, {service}, {{service, {2, 1, 2, 3, 4, 0}}}};
  auto a = decode_advert(encode_advert(advert));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "phone");
  EXPECT_EQ(a->rssi, std::optional<std::int16_t>(-60));
  EXPECT_EQ(a->services, advert.services);
  EXPECT_EQ(a->service_data, advert.service_data);
  Bytes longer = encode_advert(advert);
  // One trailing byte is enough for decoding to fail, so the decoders refuse bodies with bytes
  // left over.
  longer.push_back(0);
  EXPECT_FALSE(decode_advert(longer));

  auto c = decode_connect(encode_connect({"desk", {1, 2, 3, 4, 5, 6}, 185}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "desk");
  EXPECT_EQ(c->address, (BleAddress{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(c->mtu, 185);
  EXPECT_FALSE(decode_connect(Bytes{4, 'd', 'e'}));

  const std::vector<Characteristic> table = {{service, mesh}, {mesh, service}};
  EXPECT_EQ(decode_gatt(encode_gatt(table)), table);
  EXPECT_EQ(decode_gatt(encode_gatt({})), std::vector<Characteristic>{});
  // A count the body cannot hold, or a body longer than its count.
  Bytes short_table = encode_gatt(table);
  // The table holds two entries, so a count of 3 asks for more than the body has.
  short_table[1] = 3;
  EXPECT_FALSE(decode_gatt(short_table));
  Bytes long_table = encode_gatt(table);
  long_table.push_back(0);
  EXPECT_FALSE(decode_gatt(long_table));
  EXPECT_FALSE(decode_gatt(Bytes{0xFF, 0xFF}));

  auto v = decode_uuid_value(encode_uuid_value(mesh, Bytes{0, 9}));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->uuid, mesh);
  EXPECT_EQ(v->value, (Bytes{0, 9}));
  EXPECT_FALSE(decode_uuid_value(Bytes(15, 0)));
}

}  // namespace
}  // namespace sorvane::sim
