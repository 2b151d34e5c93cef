// links: sorvane_testing_app sorvane_app_extras
// The proximity extras of complete applications (AppMesh). Times, on the
// wall clock:
//   - one received carry message taken into a table of 199 rows, and one
//     refused by the table's cap of 200 (aim < 1 ms each), the median of 50;
//   - one pass handing 200 eligible texts to two linked carriers (aim < 100 ms),
//     the median of 5;
//   - the extras snapshot section over 20,000 encounter rows (aim < 10 ms),
//     the median of 20.
//   build/release/bench/bench_extras
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sorvane/app/extras/extras.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_extras.h"
#include "sorvane/testing/app_mesh.h"

using namespace sorvane;
using WallTimer = std::chrono::steady_clock;

namespace {

// Milliseconds elapsed on the steady clock since t, as a fraction.
double ms_since(WallTimer::time_point t) { return std::chrono::duration<double, std::milli>(WallTimer::now() - t).count(); }

// Takes the vector by value so sorting leaves the caller's copy alone. The vector must not be
// empty. For an even count it picks the upper middle: with 50 samples, index 25 after sorting.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The random source handed to produce_carry: every draw is all zero bytes, so each pass sees the
// same bytes.
void zero_random(std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0); }

// Links a and b, then waits up to 20 s until each reaches the other. On timeout it only prints and
// carries on.
void wait_linked(AppMesh& mesh, std::size_t a, std::size_t b) {
  mesh.link(a, b);
  if (!AppMesh::eventually([&] { return mesh.reaches(a, b) && mesh.reaches(b, a); }, std::chrono::seconds(20)))
    std::printf("link %zu-%zu did not come up\n", a, b);
}

}  // namespace

int main() {
  AppMesh mesh(4);
  constexpr std::size_t A = 0, B = 1, C = 2, D = 3;
  for (std::size_t i : {A, B, C, D}) mesh.name(i, "bench" + std::to_string(i));
  // A first meets C, then the link is cut, so C is known to A but not reachable. B and D stay
  // linked to A.
  wait_linked(mesh, A, C);
  mesh.cut(A, C);
  AppMesh::eventually([&] { return !mesh.reaches(A, C); });
  wait_linked(mesh, A, B);
  wait_linked(mesh, A, D);
  // The mesh clock's wall time in milliseconds: the base for every timestamp and expiry below.
  const std::int64_t now = mesh.time().wall_ms();

  // ---- a carry into 199 and 200 rows, at B from A
  {
    Messenger& b = mesh[B];
    const std::string dst = "00000000000000cc";
    (void)extras_state(b);
    {
      auto db = db_lock(b);
      // 199 carry rows of 2,048 bytes each, all expiring 1,000,000 ms after now. k / 10 groups
      // them ten to an origin, origin0 to origin19.
      for (int k = 0; k < 199; ++k)
        (void)insert_carry(*db, "fill" + std::to_string(k), dst, "origin" + std::to_string(k / 10),
                           Bytes(2048, static_cast<std::uint8_t>(k)), now + 1'000'000);
    }
    // A's peer row as B stores it, used as the sender of every carry below.
    std::optional<Peer> sender = get_peer(*db_lock(b), mesh.id_text(A));
    std::vector<double> into_199, into_200;
    for (int run = 0; run < 50; ++run) {
      Bytes packet(2048, 0xee);
      // A different first byte each run gives each run's packet its own carry_id.
      packet[0] = static_cast<std::uint8_t>(run);
      const std::string id = carry_id(packet);
      const WireMessage msg = new_message(now, "carry", carry_body_text(dst, now + 1'000'000, packet), "");
      auto t = WallTimer::now();
      mesh.run(b.features.extras->receive(b, *sender, msg));
      into_199.push_back(ms_since(t));
      // A second, different packet, received while the table holds 200 rows, times the refusal at
      // the cap.
      packet[1] = 1;
      const WireMessage refused = new_message(now, "carry", carry_body_text(dst, now + 1'000'000, packet), "");
      t = WallTimer::now();
      mesh.run(b.features.extras->receive(b, *sender, refused));
      into_200.push_back(ms_since(t));
      // Removes the accepted row, so the next run starts again from 199.
      delete_carry(*db_lock(b), id);
    }
    std::printf("carry into 199 rows: %.3f ms (median of 50)\n", median(into_199));
    std::printf("carry into 200 rows: %.3f ms (median of 50)\n", median(into_200));
  }

  // ---- 200 texts for C handed to B and D
  {
    Messenger& a = mesh[A];
    {
      auto db = db_lock(a);
      for (int k = 0; k < 200; ++k) {
        Message msg;
        msg.id = "text" + std::to_string(k);
        msg.convo = mesh.id_text(C);
        msg.sender = mesh.id_text(A);
        msg.kind = "text";
        msg.body = std::string(100, 'x');
        // Each text is stamped 120,000 ms (two minutes) before now.
        msg.ts = now - 120'000;
        msg.mine = true;
        (void)insert_message(*db, msg);
      }
    }
    std::vector<double> passes;
    for (int run = 0; run < 5; ++run) {
      {
        // Clears what the previous pass recorded, so each pass starts as the first did.
        auto extras = extras_state(a);
        extras->handed_to.clear();
        extras->last_carry_run = 0;
      }
      auto t = WallTimer::now();
      // now + run gives each pass its own time; each pass may run up to 60 s.
      mesh.run(produce_carry(a, now + run, zero_random), std::chrono::seconds(60));
      passes.push_back(ms_since(t));
    }
    std::printf("produce_carry, 200 texts, two carriers: %.1f ms (median of 5)\n", median(passes));
  }

  // ---- the snapshot section over 20,000 encounter rows
  {
    Messenger& a = mesh[A];
    (void)extras_state(a);
    {
      auto db = db_lock(a);
      // One transaction around all 20,000 inserts.
      StoreTransaction txn(*db);
      // ?2 is bound once and fills both start and end.
      Stmt stmt = db->prepare("INSERT INTO encounters(peer,start,end) VALUES(?1,?2,?2)");
      for (int k = 0; k < 20'000; ++k) {
        stmt.reset();
        (void)stmt.bind_text(1, peer_id_text(0xf000 + k % 200));
        (void)stmt.bind_int(2, now - (k % 14) * 43'200'000LL);
        (void)stmt.step();
      }
      (void)txn.commit();
    }
    std::vector<double> snaps;
    std::size_t crossed = 0;
    for (int run = 0; run < 20; ++run) {
      auto t = WallTimer::now();
      OrderedJson section = a.features.extras->snapshot(a);
      snaps.push_back(ms_since(t));
      // Only the last run's count is kept; it is printed beside the median.
      crossed = section["crossed"].size();
    }
    std::printf("extras snapshot, 20,000 encounter rows (%zu peers): %.3f ms (median of 20)\n", crossed,
                median(snaps));
  }
  return 0;
}
