// links: sorvane_transfer sorvane_testing
// A 4 MiB file (512 chunks) through two transfer engines in two media folders,
// sender to receiver with nothing lost: chunks per second for the whole
// exchange (window fill, chunk write, acknowledgement, final digest check),
// and for the receiver's chunk intake alone. The counter written_per_received
// is the bytes the process handed to write()/pwrite() (from /proc/self/io)
// per byte of file received.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "sorvane/core/meta.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/temp_dir.h"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSender = 1, kReceiver = 2;
constexpr std::size_t kFileSize = 4 * 1024 * 1024;
const std::string kFid = "0a1b2c3d4e5f60718293";

std::uint64_t bytes_written_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

struct Pair {
  TempDir folder{"sorvane-bench"};
  const fs::path& root = folder.path();
  TransferStore a, b;
  Meta meta;
  Bytes bytes;

  Pair() {
    a.dir = root / "a";
    b.dir = root / "b";
    fs::create_directories(a.dir);
    fs::create_directories(b.dir);
    std::mt19937 rng(1);
    bytes.resize(kFileSize);
    for (auto& x : bytes) x = static_cast<std::uint8_t>(rng());
    meta.fid = kFid;
    meta.name = "bench.bin";
    meta.mime = "application/octet-stream";
    meta.size = static_cast<std::int64_t>(kFileSize);
    meta.sha = sha256_hex(bytes);
    meta.n = chunk_count(meta.size);
    if (store_file(a, meta, bytes)) std::abort();
  }
  // Back to a receiver that has only the announcement.
  void reset_receiver() {
    std::error_code ec;
    fs::remove(b.dir / kFid, ec);
    fs::remove(b.dir / (kFid + ".part"), ec);
    b.state = State{};
    if (!register_incoming_file(b, kSender, "c", meta, 0)) std::abort();
  }
};

// The whole exchange: returns the number of chunks that went over.
int transfer_once(Pair& p) {
  int chunks = 0;
  std::deque<TransferAction> queue;
  for (auto& a : start_outgoing(p.a, kFid, kReceiver, p.meta.n, 0)) queue.push_back(std::move(a));
  while (!queue.empty()) {
    TransferAction action = std::move(queue.front());
    queue.pop_front();
    TransferActions next;
    if (auto c = std::get_if<transfer::SendChunk>(&action)) {
      ++chunks;
      next = accept_chunk(p.b, kSender, c->payload, 1);
    } else if (auto k = std::get_if<transfer::SendAck>(&action)) {
      next = handle_file_ask(p.a, kReceiver, k->fid, k->index, 1);
    } else if (std::get_if<transfer::Completed>(&action)) {
      next = handle_file_done(p.a, kReceiver, kFid);
    } else if (std::get_if<transfer::Failed>(&action)) {
      std::abort();
    }
    for (auto& a : next) queue.push_back(std::move(a));
  }
  return chunks;
}

void BM_TransferFourMebibytes(benchmark::State& state) {
  Pair p;
  std::uint64_t written = 0, received = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.reset_receiver();
    std::uint64_t before = bytes_written_so_far();
    state.ResumeTiming();
    int chunks = transfer_once(p);
    state.PauseTiming();
    written += bytes_written_so_far() - before;
    received += kFileSize;
    if (chunks != 512 || !media_file_ready(p.b.dir, kFid)) state.SkipWithError("transfer did not complete");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 512);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  state.counters["written_per_received"] = received ? static_cast<double>(written) / static_cast<double>(received) : 0;
  state.SetLabel("items = chunks");
}
BENCHMARK(BM_TransferFourMebibytes)->Unit(benchmark::kMillisecond);

// The receiver alone: 511 of 512 chunks accepted (the last one, which would
// trigger the digest check, is left out), payloads built beforehand.
void BM_AcceptChunks(benchmark::State& state) {
  Pair p;
  std::vector<Bytes> payloads;
  for (std::uint32_t i = 0; i + 1 < 512; ++i)
    payloads.push_back(encode_chunk(kFid, i, ByteView(p.bytes).subspan(i * kChunkBytes, kChunkBytes)));
  for (auto _ : state) {
    state.PauseTiming();
    p.reset_receiver();
    state.ResumeTiming();
    for (const auto& payload : payloads) benchmark::DoNotOptimize(accept_chunk(p.b, kSender, payload, 1));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * payloads.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payloads.size() * kChunkBytes));
  state.SetLabel("items = chunks");
}
BENCHMARK(BM_AcceptChunks)->Unit(benchmark::kMillisecond);

// The state file the media tick writes while a 4 MiB file is half received.
void BM_SaveHalfwayState(benchmark::State& state) {
  Pair p;
  p.reset_receiver();
  for (std::uint32_t i = 0; i < 256; ++i) p.b.state.incoming.at(kFid).got.insert(i);
  for (auto _ : state) {
    p.b.dirty = true;
    if (save_transfers(p.b)) state.SkipWithError("save failed");
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(p.b.dir / kTransfersFile));
}
BENCHMARK(BM_SaveHalfwayState)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
