// links: sorvane_testing_app sorvane_media
// The media pass of the tick in one complete application (AppMesh, no
// background tasks). Times, on the wall clock, the median of several runs:
//   - a tick with 100 active outgoing transfers, each with its row, no
//     clean-up due (aim < 5 ms);
//   - a tick whose hourly clean-up meets 10,000 entries in the media folder:
//     2,500 referenced files, 2,500 unreferenced files, 2,500 partial files
//     and 2,500 fresh removal markers without a message, and 1,000 transfer
//     records (aim < 200 ms).
//   build/release/bench/bench_media_tick
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sorvane/app/media/media_module.h"
#include "sorvane/app/media/media_upkeep.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/random.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/app_mesh.h"

using namespace sorvane;
using WallTimer = std::chrono::steady_clock;

namespace {

double ms_since(WallTimer::time_point t) { return std::chrono::duration<double, std::milli>(WallTimer::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr std::uint64_t kPeer = 0x0123456789abcdefULL;

std::string own_media_row(Messenger& m, Db& db) {
  Message row;
  row.id = new_transfer_id();
  row.convo = peer_id_text(kPeer);
  row.sender = own_id_text(m);
  row.kind = "file";
  row.body = "{}";
  row.ts = now_ms(m);
  row.mine = true;
  (void)insert_message(db, row);
  return row.id;
}

void touch(const std::filesystem::path& p) { std::ofstream(p) << ""; }

}  // namespace

int main() {
  AppMesh::Options options;
  options.background_tasks = false;
  options.features = [](std::size_t) {
    Features f;
    f.media = std::make_shared<MediaModule>();
    return f;
  };
  AppMesh mesh(1, options);
  Messenger& m = mesh[0];
  const std::filesystem::path media = mesh.folder(0) / "media";

  {
    std::vector<std::string> fids;
    {
      auto db = db_lock(m);
      db->exec("BEGIN");
      for (int i = 0; i < 100; ++i) fids.push_back(own_media_row(m, *db));
      db->exec("COMMIT");
    }
    auto lock = lock_media(m);
    TransferStore* store = media_state(*lock, m.dir);
    for (const auto& fid : fids)
      store->state.outgoing[format_id_text(fid, kPeer)] = Out{fid, kPeer, {}, {}, media_now(m), 4, 0};
  }
  std::vector<double> ticks;
  for (int run = 0; run < 25; ++run) {
    lock_media(m)->last_cleanup = now_ms(m);
    const auto t = WallTimer::now();
    mesh.run(media_upkeep(m));
    ticks.push_back(ms_since(t));
  }
  std::printf("tick, 100 active transfers: %.3f ms (median of %zu)\n", median(ticks), ticks.size());

  std::vector<double> cleanups;
  for (int run = 0; run < 5; ++run) {
    std::vector<std::string> kept;
    {
      auto db = db_lock(m);
      db->exec("DELETE FROM messages");
      db->exec("BEGIN");
      for (int i = 0; i < 2500; ++i) kept.push_back(own_media_row(m, *db));
      db->exec("COMMIT");
    }
    {
      auto lock = lock_media(m);
      TransferStore* store = media_state(*lock, m.dir);
      store->state = State{};
      for (const auto& fid : kept) touch(media / fid);
      for (int i = 0; i < 2500; ++i) {
        const std::string stray = new_transfer_id();
        touch(media / stray);
        touch(media / (new_transfer_id() + ".part"));
        touch(media / (new_transfer_id() + ".gone"));
        if (i < 500) store->state.outgoing[format_id_text(stray, kPeer)] = Out{stray, kPeer, {}, {}, 0, 4, 0};
      }
      for (int i = 0; i < 500; ++i) store->state.outgoing[format_id_text(kept[i], kPeer)] = Out{kept[i], kPeer, {}, {}, media_now(m), 4, 0};
      lock->last_cleanup = 0;
    }
    const auto t = WallTimer::now();
    mesh.run(media_upkeep(m));
    cleanups.push_back(ms_since(t));
    // Markers stay (they are fresh): clear the folder for the next run.
    for (const auto& e : std::filesystem::directory_iterator(media))
      if (!e.path().filename().string().starts_with(".")) std::filesystem::remove(e.path());
  }
  std::printf("tick with the clean-up of 10,000 entries: %.1f ms (median of %zu)\n", median(cleanups),
              cleanups.size());
  return 0;
}
