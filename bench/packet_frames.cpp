// links: sorvane_frames
// Packet decode+encode, and split+reassemble of 32 KiB packets at chunk sizes
// 20, 185 and 512, in bytes per second beside a plain memcpy of the same bytes.
// At chunk size 20 the largest packet that fits is 3,315 bytes, so that row uses it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "sorvane/ble/frames.h"
#include "sorvane/core/packet.h"

using namespace sorvane;

namespace {

// Each fragment carries chunk minus kFragmentHeaderLen bytes of packet, so the largest packet that
// splits into at most kMaxFragments fragments is that times kMaxFragments, capped at
// kMaxPacketLen; chunk must exceed kFragmentHeaderLen.
std::size_t packet_len_for(std::size_t chunk) {
  return std::min<std::size_t>(kMaxPacketLen, (chunk - kFragmentHeaderLen) * kMaxFragments);
}

// Baseline row: its two sizes match the packet lengths used at chunk size 20 and the full 32 KiB
// packet.
void BM_Memcpy(benchmark::State& state) {
  const std::size_t len = static_cast<std::size_t>(state.range(0));
  Bytes src(len, 7), dst(len);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), len);
    // Without these two calls the copy into dst, never read, could be dropped as a dead store.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
}
BENCHMARK(BM_Memcpy)->Arg(3315)->Arg(32768);

void BM_PacketDecodeEncode(benchmark::State& state) {
  const std::size_t payload = static_cast<std::size_t>(state.range(0));
  // The packet is encoded once before the loop, so only a decode followed by a re-encode of its
  // fields is timed.
  Bytes bytes = encode_packet(PacketKind::Routed, 5, 1, 1, 2, 3, Bytes(payload, 9));
  for (auto _ : state) {
    auto p = decode_packet(bytes);
    auto again = encode_packet(p->kind, p->ttl, p->hops, p->destination, p->origin, p->message_id, p->payload);
    benchmark::DoNotOptimize(again.data());
  }
  // The rate counts the whole encoded packet, header included, not just the payload.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PacketDecodeEncode)->Arg(200)->Arg(8192)->Arg(32744);

void BM_SplitReassemble(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  const std::size_t len = packet_len_for(chunk);
  Bytes packet(len, 3);
  std::uint32_t counter = 1;
  Instant now{};
  // One table is shared by every iteration, so each pass reassembles into the state the previous
  // pass left.
  PartialTable table;
  for (auto _ : state) {
    auto frames = split_into_frames(packet, chunk, counter);
    std::optional<Bytes> out;
    // Only the result after the last fragment is kept; that one must be the whole packet.
    for (auto& f : *frames) out = reassemble_frame(table, f, now);
    if (!out || out->size() != len) state.SkipWithError("reassembly failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
  // The label shows the packet length, which differs for each chunk size.
  state.SetLabel(std::to_string(len) + "-byte packets");
}
BENCHMARK(BM_SplitReassemble)->Arg(20)->Arg(185)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
