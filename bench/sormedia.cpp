// links: sorvane_media sorvane_testing
// The media scheme serving a 4 MiB photo from a data folder whose store,
// media state and file are warm: the whole file, and the first two bytes
// (which still reads the whole file). Aim: under 5 ms per request.
//   build/release/bench/bench_sormedia
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sorvane/app/media/media_scheme.h"
#include "sorvane/core/meta.h"
#include "sorvane/testing/temp_dir.h"

using namespace sorvane;

namespace {

constexpr const char* kFid = "abcdefgh0123456789";

struct Folder {
  TempDir data{"sorvane-sormedia"};
  Guarded<Db> db{LockRank::Store, open_store(data.path()).value()};
  Guarded<MediaState> media{LockRank::Feature};

  Folder() {
    const std::size_t size = 4u << 20;
    Meta meta;
    meta.fid = kFid;
    meta.name = "photo.webp";
    meta.mime = "image/webp";
    meta.size = static_cast<std::int64_t>(size);
    meta.sha = std::string(64, '0');
    meta.n = 512;
    Message row;
    row.id = kFid;
    row.convo = "00000000000000aa";
    row.sender = row.convo;
    row.kind = "image";
    row.body = write_meta(meta);
    row.ts = 1;
    if (!insert_message(*db.lock(), row)) std::abort();
    std::filesystem::create_directories(data / kMediaFolder);
    std::ofstream(data / kMediaFolder / kFid, std::ios::binary) << std::string(size, 'x');
  }
};

void serve(benchmark::State& state, const char* range) {
  Folder f;
  MediaRequest request{"GET", std::string("/") + kFid, {}};
  if (range != nullptr) request.headers.emplace_back("Range", range);
  const int want = range != nullptr ? 206 : 200;
  for (auto _ : state) {
    MediaResponse r = serve_media(f.db, f.media, f.data.path(), request);
    if (r.status != want) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(r.body.data());
  }
}

void BM_ServeWhole(benchmark::State& state) { serve(state, nullptr); }
void BM_ServeFirstTwoBytes(benchmark::State& state) { serve(state, "bytes=0-1"); }

BENCHMARK(BM_ServeWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServeFirstTwoBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
