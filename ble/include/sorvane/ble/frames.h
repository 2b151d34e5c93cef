#pragma once
// Frames: the unit written on a link, at most 512 bytes. A packet that fits
// travels whole behind a 0 byte; a longer one is cut into up to 255 fragments
// behind a 1 byte and a 7-byte header, and joined again per link.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/clock.h"

namespace sorvane {

inline constexpr std::size_t kMaxFrameLen = 512;
inline constexpr std::size_t kMinChunkSize = 20;
inline constexpr std::size_t kFragmentHeaderLen = 7;
inline constexpr std::size_t kMaxPartials = 64;
inline constexpr std::size_t kMaxFragments = 255;
inline constexpr auto kPartialMaxAge = std::chrono::seconds(30);

// The largest frame a link takes: max(20, min(MTU - 3, 512)), MTU - 3 being 0 below 3.
std::size_t chunk_size_for_mtu(std::size_t mtu);

// The longest packet a link of this chunk size carries: 32,768 bytes, or what
// 255 fragments hold when that is less (3,315 bytes at chunk size 20, an MTU
// of 23); 0 below the smallest chunk size. split_into_frames refuses anything longer.
std::size_t max_packet_for_chunk(std::size_t chunk_size);

// Cuts a packet for a link with the given chunk size. The fragment id is taken
// from the counter, which advances (wrapping) on every call, even when nothing
// can be sent: a packet over 32,768 bytes, a chunk size below 20, or one that
// would need more than 255 fragments gives none.
std::optional<std::vector<Bytes>> split_into_frames(ByteView packet, std::size_t chunk_size,
                                                    std::uint32_t& fragment_counter);

struct PartialPacket {
  std::uint32_t fragment_id = 0;
  std::uint8_t count = 0;
  std::vector<std::optional<Bytes>> slots;
  std::size_t bytes_held = 0;
  std::size_t filled = 0;  // slots holding data
  Instant created{};
};

// The partial packets of one link, keyed by fragment id, at most 64.
using PartialTable = std::map<std::uint32_t, PartialPacket>;

// Takes one received frame; gives a completed packet's bytes (possibly empty,
// which decoding then refuses) or none. Partials at least 30 whole seconds old
// are discarded first. Every refusal is silent.
std::optional<Bytes> reassemble_frame(PartialTable& partials, ByteView frame, Instant now);

}  // namespace sorvane
