// A neighbour that makes up a new id for each card it sends, heard through
// the intake of a complete application: the people merely heard stay within
// their bound, the people the user knows stay for good (in the store and in
// what the radio is told), and once the tick has run the process is hardly
// larger than before the flood.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sorvane/app/messenger/messaging.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/store/store.h"
#include "sorvane/app/tasks/background.h"
#include "sorvane/core/identity.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/slack.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// Resident memory of this process in bytes.
std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// What resident memory may grow by over a flood: the store then holds its
// bound of merely heard people, with SQLite's page cache over them (some
// 1.5 MB, live). What the flood and the refreshes freed goes back at the next
// tick; kept, it added another 2 MB.
constexpr std::int64_t kFloodResidentMargin = 2'500'000;

std::int64_t count_peers(Messenger& m) {
  auto db = db_lock(m);
  Stmt s = db->prepare("SELECT COUNT(*) FROM peers");
  return s && s.step() == Stmt::Step::Row ? s.column_int(0) : -1;
}

class HeardFlood : public ::testing::Test {
 protected:
  AppMesh mesh{1, quiet()};

  static AppMesh::Options quiet() {
    AppMesh::Options o;
    o.background_tasks = false;
    return o;
  }

  // Cards of `count` made-up ids from `first` on, one wall-clock millisecond
  // apart, through the application's own handling of radio events.
  void flood(std::uint64_t first, int count) {
    mesh.run(
        [](AppMesh& mesh, std::uint64_t first, int count) -> Task<void> {
          Messenger& m = mesh[0];
          for (int n = 0; n < count; ++n) {
            Identity identity;
            identity.id = first + static_cast<std::uint64_t>(n);
            identity.name = "Ghost " + std::to_string(n);
            identity.emoji = "\U0001F47B";
            identity.pub.fill(static_cast<std::uint8_t>(n));
            const std::string card = R"({"made":"up","n":)" + std::to_string(n) + "}";
            BleEvent event{BleEvent::Peer{std::move(identity), to_bytes(card)}};
            co_await m.features.messaging->handle_ble_event(m, std::move(event));
            mesh.time().advance(1ms);
          }
        }(mesh, first, count),
        120s);
  }
};

TEST_F(HeardFlood, TwentyThousandMadeUpIdsLeaveTheBoundAndKeepEveryKnownPerson) {
  // Known people, each known one way, heard before the flood begins.
  struct Known {
    const char* how;
    std::uint64_t id;
  };
  const std::vector<Known> known = {{"accepted", 0xA1}, {"blocked", 0xA2}, {"chatted with", 0xA3}, {"in a group", 0xA4}};
  flood(0xA1, 4);
  Messenger& m = mesh[0];
  const std::string group = "g:00000000000000ff";
  {
    auto db = db_lock(m);
    ASSERT_TRUE(set_peer_flag(*db, peer_id_text(0xA1), PeerFlag::Accepted, 1));
    ASSERT_TRUE(set_peer_flag(*db, peer_id_text(0xA2), PeerFlag::Blocked, 1));
    Message text;
    text.id = "hello-1";
    text.convo = text.sender = peer_id_text(0xA3);
    text.kind = "text";
    text.body = "hi";
    text.ts = now_ms(m);
    ASSERT_TRUE(insert_message(*db, text));
    ASSERT_TRUE(save_group(*db, group, "Pals", "x", 1, own_id_text(m), {own_id_text(m), peer_id_text(0xA4)}, 1, true));
  }

  // The window reads every stored person on each refresh.
  auto refreshed = [&] { return stored_peers(*db_lock(m)).size(); };
  (void)refreshed();
  const std::int64_t start = resident_bytes();
  const std::uint64_t first = 0x1000000;
  flood(first, 20'000);
  EXPECT_LE(refreshed(), kMaxHeardPeers + known.size() + 1);
  // The next tick, after the refreshes the flood set off.
  mesh.run(tick_pass(m));
  const std::int64_t after = resident_bytes();

  EXPECT_LE(count_peers(m), static_cast<std::int64_t>(kMaxHeardPeers + known.size() + 1));
  {
    auto db = db_lock(m);
    for (const auto& k : known) EXPECT_TRUE(get_peer(*db, peer_id_text(k.id))) << k.how;
    EXPECT_TRUE(get_peer(*db, group));
    // The most recently heard stay, the first heard went.
    EXPECT_TRUE(get_peer(*db, peer_id_text(first + 19'999)));
    EXPECT_FALSE(get_peer(*db, peer_id_text(first)));
  }
  // The radio was last told of the people kept: the known ones are among
  // them, the ones the store let go are not.
  const auto told = mesh.radio().known_peers(mesh.id(0));
  ASSERT_TRUE(told);
  const std::set<std::uint64_t> named(told->begin(), told->end());
  for (const auto& k : known) EXPECT_TRUE(named.contains(k.id)) << k.how;
  EXPECT_FALSE(named.contains(first));
  EXPECT_LE(named.size(), kMaxHeardPeers + known.size());

  std::printf("resident memory: %.1f MB at the start, %.1f MB after 20,000 made-up ids\n", start / 1e6, after / 1e6);
#ifdef SORVANE_SANITIZED
  // A sanitizer's allocator holds freed memory back on purpose (and the
  // process runs other suites beside this one), so its resident size says
  // nothing of the store's; the optimised build checks it.
  (void)after;
#else
  EXPECT_LE(after, start + kFloodResidentMargin);
#endif
}

}  // namespace
}  // namespace sorvane
