// links: sorvane_frames
// reassemble_frame fed a sequence of frames: the input is cut into frames by
// 2-byte big-endian lengths, each frame also advancing the clock a little, so
// expiry, the cap and every refusal are reached. Whatever completes must be at
// most one packet long, and the partial table must stay within its cap.
#include <cstdlib>

#include "sorvane/ble/frames.h"
#include "sorvane/core/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  PartialTable table;
  Instant now{};
  std::size_t i = 0;
  while (i + 3 <= size) {
    std::size_t len = get_u16(data + i) % 600;
    now += std::chrono::milliseconds(data[i + 2] * 200);
    i += 3;
    if (len > size - i) len = size - i;
    auto out = reassemble_frame(table, {data + i, len}, now);
    if (out && out->size() > kMaxPacketLen) std::abort();
    if (table.size() > kMaxPartials) std::abort();
    i += len;
  }
  return 0;
}
