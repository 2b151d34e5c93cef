/*
 * Cuts packets into frames that fit a link's chunk size and puts them back together on receipt. A
 * frame starting with 0 carries a whole packet. A frame starting with 1 carries a header (fragment
 * id, index, count) and one slice. Partial packets are kept in a PartialTable keyed by fragment
 * id. Entries are dropped when they age past kPartialMaxAge, conflict on count, or grow past
 * kMaxPacketLen.
 */
#include "sorvane/ble/frames.h"

#include <algorithm>

#include "sorvane/core/packet.h"

namespace sorvane {

std::size_t chunk_size_for_mtu(std::size_t mtu) {
  // Three bytes of the MTU are not usable. An MTU below 3 leaves 0, which the clamp raises to
  // kMinChunkSize.
  std::size_t usable = mtu < 3 ? 0 : mtu - 3;
  return std::max(kMinChunkSize, std::min(usable, kMaxFrameLen));
}

std::size_t max_packet_for_chunk(std::size_t chunk_size) {
  if (chunk_size < kMinChunkSize) return 0;
  const std::size_t c = std::min(chunk_size, kMaxFrameLen);
  // The largest packet split_into_frames accepts at this chunk size: every fragment full, capped
  // at kMaxPacketLen.
  return std::min(kMaxPacketLen, kMaxFragments * (c - kFragmentHeaderLen));
}

std::optional<std::vector<Bytes>> split_into_frames(ByteView packet, std::size_t chunk_size,
                                                    std::uint32_t& fragment_counter) {
  // The counter advances even when the packet is then refused.
  const std::uint32_t fragment_id = fragment_counter++;
  const std::size_t c = std::min(chunk_size, kMaxFrameLen);
  const std::size_t len = packet.size();
  if (len > kMaxPacketLen || chunk_size < kMinChunkSize) return std::nullopt;

  std::vector<Bytes> frames;
  // Only a packet strictly shorter than the chunk fits in one frame with its leading 0. A packet
  // exactly c bytes long is fragmented.
  if (len < c) {
    Bytes f;
    f.reserve(len + 1);
    f.push_back(0);
    f.insert(f.end(), packet.begin(), packet.end());
    frames.push_back(std::move(f));
    return frames;
  }

  // If c is 20 and the header is 7 bytes, d is 13 and a 30-byte packet becomes 3 frames carrying
  // 13, 13 and 4 bytes.
  const std::size_t d = c - kFragmentHeaderLen;
  const std::size_t n = (len + d - 1) / d;
  if (n > kMaxFragments) return std::nullopt;
  frames.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t begin = i * d;
    const std::size_t end = std::min(begin + d, len);
    Bytes f;
    f.reserve(kFragmentHeaderLen + (end - begin));
    f.push_back(1);
    put_u32(f, fragment_id);
    f.push_back(static_cast<std::uint8_t>(i));
    f.push_back(static_cast<std::uint8_t>(n));
    f.insert(f.end(), packet.begin() + static_cast<std::ptrdiff_t>(begin),
             packet.begin() + static_cast<std::ptrdiff_t>(end));
    frames.push_back(std::move(f));
  }
  return frames;
}

std::optional<Bytes> reassemble_frame(PartialTable& partials, ByteView frame, Instant now) {
  // Stale partials are swept on every call, before the frame is looked at.
  std::erase_if(partials, [now](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.created) >= kPartialMaxAge;
  });

  const std::size_t n = frame.size();
  if (n < 1 || n > kMaxFrameLen) return std::nullopt;

  if (frame[0] == 0) return Bytes(frame.begin() + 1, frame.end());
  if (frame[0] != 1) return std::nullopt;
  if (n < kFragmentHeaderLen) return std::nullopt;

  const std::uint32_t id = get_u32(frame.data() + 1);
  const std::uint8_t index = frame[5];
  const std::uint8_t count = frame[6];
  if (index >= count) return std::nullopt;

  auto it = partials.find(id);
  if (it == partials.end()) {
    // A new fragment id is refused once kMaxPartials are pending. Fragments of ids already held
    // are still accepted.
    if (partials.size() >= kMaxPartials) return std::nullopt;
    PartialPacket p;
    p.fragment_id = id;
    p.count = count;
    p.slots.resize(count);
    p.created = now;
    it = partials.emplace(id, std::move(p)).first;
  }
  PartialPacket& p = it->second;
  // Fragments that disagree on the count discard the whole partial.
  if (p.count != count) {
    partials.erase(it);
    return std::nullopt;
  }

  const std::size_t data_len = n - kFragmentHeaderLen;
  auto& slot = p.slots[index];
  // A repeated index replaces its slot, so the old slot's size is taken out of the running total
  // before the new one is added.
  const std::size_t held = p.bytes_held - (slot ? slot->size() : 0) + data_len;
  if (held > kMaxPacketLen) {
    partials.erase(it);
    return std::nullopt;
  }
  if (!slot) ++p.filled;
  slot.emplace(frame.begin() + kFragmentHeaderLen, frame.end());
  p.bytes_held = held;

  if (p.filled < p.slots.size()) return std::nullopt;
  Bytes whole;
  whole.reserve(p.bytes_held);
  // Every slot is filled at this point, so slices join in index order.
  for (auto& s : p.slots) whole.insert(whole.end(), s->begin(), s->end());
  partials.erase(it);
  return whole;
}

}  // namespace sorvane
