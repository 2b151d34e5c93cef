// links: sorvane_media sorvane_testing_app
// One file of 4 MiB (the largest there is) from one complete application to
// another over the radio stand-in, from handing the stored message to the
// transfer driver until the sender reads it delivered: throughput (MB/s of
// file bytes) and process CPU time per MiB, first on an unpaced link, then on
// one paced at 125 kB/s with 40 ms of delay each way (where the aim is 85% of
// the link's rate).
//   build/release/bench/bench_media_transfer [runs] [unpaced]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sorvane/app/media/media_module.h"
#include "sorvane/app/media/transfer_driver.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/app_mesh.h"

using namespace sorvane;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
  double seconds = 0;
  double cpu = 0;
  bool done = false;
};

Outcome run_once(RadioStandIn::Link link, std::chrono::seconds limit) {
  AppMesh::Options options;
  options.features = [](std::size_t) {
    Features f;
    f.media = std::make_shared<MediaModule>();
    return f;
  };
  AppMesh mesh(2, options);
  mesh.name(0, "Ann");
  mesh.name(1, "Ben");
  mesh.link(0, 1, link);
  if (!AppMesh::eventually([&] { return mesh.reaches(0, 1) && mesh.reaches(1, 0); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the two applications did not meet\n");
    std::exit(1);
  }

  Bytes bytes(static_cast<std::size_t>(kMaxFileSize));
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  Meta meta;
  meta.fid = new_transfer_id();
  meta.name = "big.bin";
  meta.mime = "application/octet-stream";
  meta.size = kMaxFileSize;
  meta.sha = sha256_hex(bytes);
  meta.n = chunk_count(meta.size);
  Message message;
  message.id = meta.fid;
  message.convo = mesh.id_text(1);
  message.sender = mesh.id_text(0);
  message.kind = "file";
  message.body = write_meta(meta);
  message.mine = true;
  {
    auto lock = lock_media(mesh[0]);
    if (store_file(*media_state(*lock, mesh.folder(0)), meta, bytes)) std::exit(1);
  }
  if (!insert_message(*db_lock(mesh[0]), message)) std::exit(1);

  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  mesh.run(deliver_media(mesh[0], mesh.id_text(1), message));
  Outcome out;
  // Polled every 5 ms, so that the waiting adds little to the CPU time.
  const auto deadline = t0 + limit;
  while (!out.done && std::chrono::steady_clock::now() < deadline) {
    auto row = get_message(*db_lock(mesh[0]), message.id);
    out.done = row && row->status == kStatusDelivered;
    if (!out.done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.cpu = cpu_seconds() - cpu0;
  return out;
}

void report(const char* label, const Outcome& o, double link_rate) {
  const double mib = static_cast<double>(kMaxFileSize) / (1024.0 * 1024.0);
  const double mbps = static_cast<double>(kMaxFileSize) / o.seconds / 1e6;
  std::printf("%-10s %s  %6.2f s  %7.3f MB/s  %6.1f ms CPU per MiB", label, o.done ? "done  " : "UNDONE", o.seconds,
              mbps, o.cpu * 1000.0 / mib);
  if (link_rate > 0) std::printf("  %5.1f%% of the link", 100.0 * mbps * 1e6 / link_rate);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const bool paced_too = argc <= 2 || std::string(argv[2]) != "unpaced";
  for (int r = 0; r < runs; ++r) {
    report("unpaced", run_once(RadioStandIn::Link{}, std::chrono::seconds(120)), 0);
    if (!paced_too) continue;
    RadioStandIn::Link paced;
    paced.bytes_per_second = 125'000;
    paced.delay = std::chrono::milliseconds(40);
    report("125 kB/s", run_once(paced, std::chrono::seconds(120)), 125'000.0);
  }
}
