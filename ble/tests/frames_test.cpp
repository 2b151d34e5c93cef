/*
 * Checks how packets are cut into frames sized from the MTU and joined again. A packet that fits
 * in chunk - 1 bytes goes as one whole frame led by a 0 byte. Longer packets become fragments with
 * a 7-byte header: type 1, a 32-bit id taken from the caller's counter, then the index and the
 * count. `reassemble_frame` holds fragments in a `PartialTable` keyed by that id until every slot
 * is filled. The table also enforces a cap on partials, a size bound and a 30-second expiry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sorvane/ble/frames.h"
#include "sorvane/core/packet.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// The bytes run through a period of 256 (31 is odd), so a misplaced fragment shows up as a
// mismatch.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

const Instant t0 = Instant{} + 1000s;

// Fails if any frame but the last completes the packet, and returns the packet that the last frame
// finished.
std::optional<Bytes> feed_all(PartialTable& t, const std::vector<Bytes>& frames, Instant now = t0) {
  std::optional<Bytes> out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto r = reassemble_frame(t, frames[i], now);
    if (r) {
      EXPECT_EQ(i, frames.size() - 1) << "completed before the last frame";
      out = std::move(r);
    }
  }
  return out;
}

TEST(Frames, ChunkSizeFromMtu) {
  struct Case { std::size_t mtu, chunk; };
  // The chunk is the MTU minus 3, kept between 20 and 512: 185 gives 182, 517 gives 512, and
  // anything up to 23 gives 20.
  for (auto c : {Case{0, 20}, Case{2, 20}, Case{3, 20}, Case{23, 20}, Case{24, 21}, Case{185, 182},
                 Case{247, 244}, Case{515, 512}, Case{517, 512}, Case{9000, 512}}) {
    EXPECT_EQ(chunk_size_for_mtu(c.mtu), c.chunk) << "mtu " << c.mtu;
  }
}

TEST(Frames, RoundTripEveryChunkSize) {
  std::mt19937 rng(7);
  for (std::size_t chunk = 20; chunk <= 512; ++chunk) {
    // `d` is the data room in each fragment. With at most 255 fragments, chunk 20 gives 13 × 255 =
    // 3,315 bytes.
    const std::size_t d = chunk - 7;
    const std::size_t limit = std::min<std::size_t>(kMaxPacketLen, d * 255);
    // The limit the radio task checks a send against is the one splitting keeps.
    ASSERT_EQ(max_packet_for_chunk(chunk), limit) << "chunk " << chunk;
    std::uint32_t spare = 1;
    // One byte over the limit is refused.
    EXPECT_FALSE(split_into_frames(pattern(limit + 1), chunk, spare)) << "chunk " << chunk;
    for (std::size_t len : {std::size_t{1}, chunk - 1, chunk, chunk + 1, limit / 2, limit}) {
      auto packet = pattern(len);
      std::uint32_t counter = 1;
      auto frames = split_into_frames(packet, chunk, counter);
      ASSERT_TRUE(frames) << "chunk " << chunk << " len " << len;
      // The counter advances once per packet, not once per frame.
      EXPECT_EQ(counter, 2u);
      for (std::size_t i = 0; i + 1 < frames->size(); ++i) ASSERT_EQ((*frames)[i].size(), chunk);
      ASSERT_LE(frames->back().size(), chunk);
      // Shuffling shows that arrival order does not matter, and the table is emptied once the
      // packet completes.
      std::shuffle(frames->begin(), frames->end(), rng);
      PartialTable table;
      auto joined = feed_all(table, *frames);
      ASSERT_TRUE(joined) << "chunk " << chunk << " len " << len;
      EXPECT_EQ(*joined, packet);
      EXPECT_TRUE(table.empty());
    }
  }
}

TEST(Frames, NoPacketFitsBelowTheSmallestChunk) {
  EXPECT_EQ(max_packet_for_chunk(19), 0u);
  EXPECT_EQ(max_packet_for_chunk(9000), kMaxPacketLen);
}

TEST(Frames, WholeAndFragmentBoundaries) {
  struct Case { std::size_t chunk, len, frames, first_data, last_data; };
  // first/last data: bytes behind the header (whole frames: behind the leading 0).
  for (auto c : {Case{20, 19, 1, 19, 19}, Case{20, 20, 2, 13, 7}, Case{512, 511, 1, 511, 511},
                 Case{512, 512, 2, 505, 7}, Case{512, 32'768, 65, 505, 32'768 - 64 * 505},
                 Case{20, 3'315, 255, 13, 13}}) {
    std::uint32_t counter = 77;
    auto frames = split_into_frames(pattern(c.len), c.chunk, counter);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), c.frames) << c.chunk << "/" << c.len;
    const std::size_t header = c.frames == 1 ? 1 : 7;
    EXPECT_EQ(frames->front().size() - header, c.first_data);
    EXPECT_EQ(frames->back().size() - header, c.last_data);
    if (c.frames > 1) {
      EXPECT_EQ(frames->front()[0], 1);
      // Bytes 1 to 4 carry the counter's value before it advances, bytes 5 and 6 the index and the
      // count.
      EXPECT_EQ(get_u32(frames->front().data() + 1), 77u);
      EXPECT_EQ(frames->back()[5], c.frames - 1);
      EXPECT_EQ(frames->back()[6], c.frames);
    } else {
      EXPECT_EQ(frames->front()[0], 0);
    }
  }
}

TEST(Frames, UnsendablePacketsStillAdvanceTheCounter) {
  struct Case { std::size_t chunk, len; };
  // An over-long packet, a chunk below 20 and a chunk of 0 are all refused, yet each still uses up
  // an id.
  for (auto c : {Case{20, 3'316}, Case{512, 32'769}, Case{19, 10}, Case{0, 10}}) {
    std::uint32_t counter = 5;
    EXPECT_FALSE(split_into_frames(pattern(c.len), c.chunk, counter)) << c.chunk << "/" << c.len;
    EXPECT_EQ(counter, 6u);
  }
  // The counter wraps from 0xFFFFFFFF to 0.
  std::uint32_t counter = 0xFFFFFFFF;
  EXPECT_TRUE(split_into_frames(pattern(10), 20, counter));
  EXPECT_EQ(counter, 0u);
}

TEST(Frames, ChunkSizeAbove512IsCapped) {
  std::uint32_t counter = 1;
  // A chunk of 4000 acts as 512, so 600 bytes split into 505 and 95.
  auto frames = split_into_frames(pattern(600), 4000, counter);
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0].size(), 512u);
}

Bytes fragment(std::uint32_t id, std::uint8_t index, std::uint8_t count, Bytes data) {
  Bytes f{1};
  put_u32(f, id);
  f.push_back(index);
  f.push_back(count);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST(Frames, MalformedFramesAreDropped) {
  PartialTable t;
  // Each of these frames is dropped without creating a partial: empty, over 512 bytes, an unknown
  // type 2, a fragment shorter than its 7-byte header, an index at or past the count, and a count
  // of 0.
  EXPECT_FALSE(reassemble_frame(t, Bytes{}, t0));
  EXPECT_FALSE(reassemble_frame(t, Bytes(513, 0), t0));
  EXPECT_FALSE(reassemble_frame(t, Bytes{2, 1, 2, 3}, t0));
  EXPECT_FALSE(reassemble_frame(t, Bytes{1, 0, 0, 0, 1, 0}, t0));  // 6 bytes
  EXPECT_FALSE(reassemble_frame(t, fragment(1, 2, 2, {1}), t0));   // index >= count
  EXPECT_FALSE(reassemble_frame(t, fragment(1, 0, 0, {1}), t0));
  EXPECT_TRUE(t.empty());
  // A lone 0 byte is an empty whole packet, which decoding refuses.
  auto empty = reassemble_frame(t, Bytes{0}, t0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(decode_packet(*empty));
  // A 7-byte fragment completes a one-slot partial with nothing in it.
  auto none = reassemble_frame(t, fragment(9, 0, 1, {}), t0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Frames, OutOfOrderDuplicateAndMismatch) {
  PartialTable t;
  // A repeated index overwrites its slot, so `bytes_held` counts it once: 2 + 2 = 4.
  EXPECT_FALSE(reassemble_frame(t, fragment(3, 2, 3, {5, 6}), t0));
  EXPECT_FALSE(reassemble_frame(t, fragment(3, 0, 3, {1, 2}), t0));
  EXPECT_FALSE(reassemble_frame(t, fragment(3, 0, 3, {1, 2}), t0));  // duplicate replaces its slot
  EXPECT_EQ(t.at(3).bytes_held, 4u);
  auto done = reassemble_frame(t, fragment(3, 1, 3, {3, 4}), t0);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (Bytes{1, 2, 3, 4, 5, 6}));

  // A fragment whose count differs from its partial's discards that partial as well as itself.
  EXPECT_FALSE(reassemble_frame(t, fragment(4, 0, 2, {1}), t0));
  EXPECT_FALSE(reassemble_frame(t, fragment(4, 1, 3, {2}), t0));  // count mismatch discards
  EXPECT_EQ(t.count(4), 0u);
}

TEST(Frames, PartialCapAndOversize) {
  PartialTable t;
  // At most 64 partials are held, and a fragment with a new id is dropped once that many exist.
  for (std::uint32_t id = 0; id < 64; ++id) EXPECT_FALSE(reassemble_frame(t, fragment(id, 0, 2, {1}), t0));
  EXPECT_EQ(t.size(), 64u);
  EXPECT_FALSE(reassemble_frame(t, fragment(100, 0, 2, {1}), t0));
  EXPECT_EQ(t.count(100), 0u);
  // An existing partial still takes fragments at the cap.
  EXPECT_TRUE(reassemble_frame(t, fragment(5, 1, 2, {2}), t0));

  PartialTable big;
  Bytes data(505, 1);
  // `bytes_held` tracks the data held so far against the 32,768-byte packet bound.
  for (std::uint8_t i = 0; i < 64; ++i) EXPECT_FALSE(reassemble_frame(big, fragment(1, i, 70, data), t0));
  EXPECT_EQ(big.at(1).bytes_held, 64u * 505);
  // 65 x 505 = 32,825 > 32,768: the partial goes.
  EXPECT_FALSE(reassemble_frame(big, fragment(1, 64, 70, data), t0));
  EXPECT_TRUE(big.empty());
}

TEST(Frames, PartialsExpireAfterThirtySeconds) {
  PartialTable t;
  // Partials 30 s old or more are swept before each frame is handled; at 29,999 ms both are still
  // held.
  EXPECT_FALSE(reassemble_frame(t, fragment(1, 0, 2, {1}), t0));
  EXPECT_FALSE(reassemble_frame(t, fragment(2, 0, 2, {1}), t0 + 29'999ms));
  EXPECT_EQ(t.size(), 2u);
  // At t0 + 30 s the first partial is gone before its second fragment is looked at,
  // so that fragment starts a new partial.
  EXPECT_FALSE(reassemble_frame(t, fragment(1, 1, 2, {2}), t0 + 30s));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at(1).created, t0 + 30s);
  // The fragment founds a fresh partial, so slot 0 is empty and the packet cannot complete.
  EXPECT_FALSE(t.at(1).slots[0]);
}

}  // namespace
}  // namespace sorvane
