// The application state's locks, its feature holders' defaults and the
// small operations that live on it.
#include "sorvane/app/messenger/messenger.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "messenger_test_util.h"
#include "sorvane/core/log_names.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/log_capture.h"

namespace sorvane {
namespace {

using namespace app_test;
namespace fs = std::filesystem;

TEST(LockOrder, TheOrderOfTheStateIsAllowed) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  {
    auto board = lock_board(m);
    auto db = db_lock(m);
    auto live = live_lock(m);
  }
  {
    auto games = lock_games(m);
    auto live = live_lock(m);
  }
  // One at a time, in any order.
  (void)live_lock(m);
  (void)db_lock(m);
  (void)extras_state(m);  // the store lock inside the extras lock
  SUCCEED();
}

void take_both(LockRank first, LockRank second) {
  Guarded<int> a(first);
  Guarded<int> b(second);
  auto held = a.lock();
  auto taken = b.lock();
}

void release_elsewhere() {
  Guarded<int> a(LockRank::Live);
  auto held = std::make_unique<Guarded<int>::Lock>(a.lock());
  std::thread([&] { held.reset(); }).join();
}

FindEntry find_until(std::int64_t until, bool incoming = false) {
  FindEntry e;
  e.until = until;
  e.incoming = incoming;
  return e;
}

TEST(LockOrderDeathTest, ABreachStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    LockRank first, second;
    const char* says;
  };
  const Case cases[] = {
      {"feature under store", LockRank::Store, LockRank::Feature,
       "taking a feature lock while holding the store lock"},
      {"store under live", LockRank::Live, LockRank::Store, "taking the store lock while holding the live lock"},
      {"two features", LockRank::Feature, LockRank::Feature, "taking a feature lock while holding a feature lock"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(take_both(c.first, c.second), c.says) << c.what;
  }
  // Held across a wait, a lock may be released on another thread.
  EXPECT_DEATH(release_elsewhere(), "released on a thread that does not hold it");
}

TEST(FeatureHolders, DoNothingUntilBuilt) {
  // The set-up puts the built board module in place; the base holder is asked for here.
  AppMesh::Options options;
  options.features = [](std::size_t) {
    Features f;
    f.board = std::make_shared<BoardFeature>();
    return f;
  };
  AppMesh mesh(1, options);
  Messenger& m = mesh[0];
  const Features& f = m.features;
  EXPECT_EQ(f.media->snapshot(m).dump(), "null");
  EXPECT_EQ(f.games->snapshot(m).dump(), R"({"waiting":0,"error":null})");
  EXPECT_EQ(f.board->snapshot(m).dump(), R"({"posts":[]})");
  EXPECT_EQ(f.badges->snapshot(m).dump(), R"({"mine":null,"officials":{},"lists":0})");
  EXPECT_EQ(f.extras->snapshot(m).dump(), R"({"finds":{},"crossed":{},"met":0,"carrying":0})");
  EXPECT_EQ(f.media->serve(m, MediaRequest{}).status, 503);

  ExtAnswer answer;
  mesh.run([&]() -> Task<void> { answer = co_await f.board->action(m, "publish", OrderedJson::object()); }());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "unknown action publish");

  // The games' capability tags are constant: on every card, games built or not.
  OrderedJson tags = OrderedJson::object();
  f.games->card_tags(tags);
  EXPECT_EQ(tags.dump(), R"({"gm":"chess/1","gi":"imposter/2","gt":"table/1","gx":"boards/1"})");
}

// Without the background tasks: the first tick would load the board itself.
TEST(FeatureStates, LoadOnFirstUse) {
  AppMesh mesh(1, {.background_tasks = false});
  Messenger& m = mesh[0];
  const std::string deleted(16, 'a');
  write_file(m.dir / kBoardFile, R"({"records":[],"deleted":[")" + deleted + R"("]})");
  EXPECT_TRUE(lock_board(m)->board->deleted.contains(deleted));
  // Once loaded, the file is not read again in this run.
  write_file(m.dir / kBoardFile, "garbage");
  EXPECT_TRUE(lock_board(m)->board->deleted.contains(deleted));

  EXPECT_FALSE(m.badges.lock()->loaded);
  EXPECT_TRUE(badges_state(m)->loaded);
  EXPECT_TRUE(lock_games(m)->stores.has_value());

  (void)extras_state(m);
  auto db = db_lock(m);
  EXPECT_EQ(scalar(*db, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE name IN "
                        "('carry','encounters','encounters_peer') ORDER BY name)"),
            "carry encounters encounters_peer");
}

TEST(FeatureStates, AnUnreadableBoardFileIsAnEmptyBoard) {
  AppMesh mesh(1, {.background_tasks = false});
  Messenger& m = mesh[0];
  write_file(m.dir / kBoardFile, "{\"records\":");
  auto board = lock_board(m);
  ASSERT_TRUE(board->board.has_value());
  EXPECT_TRUE(board->board->records.empty());
  EXPECT_TRUE(board->board->deleted.empty());
}

TEST(MediaState, MakesTheFolderOnceAndSaysWhenItCannot) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  {
    LogCapture log(kMediaLog);
    write_file(m.dir / kMediaFolder, "a file where the folder belongs");
    auto media = lock_media(m);
    EXPECT_EQ(media_state(*media, m.dir), nullptr);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].text.rfind("media folder unavailable: ", 0), 0u) << log.entries()[0].text;
    EXPECT_FALSE(media->transfers.has_value());
  }
  fs::remove(m.dir / kMediaFolder);
  auto media = lock_media(m);
  TransferStore* store = media_state(*media, m.dir);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(fs::is_directory(m.dir / kMediaFolder));
  EXPECT_EQ(store->dir, m.dir / kMediaFolder);
  EXPECT_EQ(media_state(*media, m.dir), store);
}

TEST(MediaTime, IsTheWallClockPlusTheOffset) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  m.media_clock_offset = -1'000;
  EXPECT_EQ(media_now(m), static_cast<std::uint64_t>(mesh.time().wall_ms() - 1'000));
  // Readable under the media lock: the transfer driver stamps its records there.
  auto media = lock_media(m);
  EXPECT_EQ(media_now(m), static_cast<std::uint64_t>(mesh.time().wall_ms() - 1'000));
}

TEST(PruneFinds, TellsTheRadioOnlyWhenLiveSignalsTurnOnOrOff) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  const std::int64_t now = mesh.time().wall_ms();
  {
    auto extras = extras_state(m);
    extras->finds["aa"] = find_until(now);           // ended
    extras->finds["bb"] = find_until(now + 10'000);  // live
    extras->finds["cc"] = find_until(0, true);       // never shared: stays
  }
  prune_finds(m);
  EXPECT_EQ(extras_state(m)->finds.size(), 2u);
  prune_finds(m);  // no change, nothing said
  mesh.advance(Millis(10'000));
  prune_finds(m);
  EXPECT_EQ(extras_state(m)->finds.size(), 1u);
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.radio().live_rssi(mesh.id(0)).size() == 2; }));
  EXPECT_EQ(mesh.radio().live_rssi(mesh.id(0)), (std::vector<bool>{true, false}));
}

TEST(WindowFocus, IsKeptInTheLiveState) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  EXPECT_TRUE(live_lock(m)->focused);
  on_window_focus(m, false);
  EXPECT_FALSE(live_lock(m)->focused);
}

TEST(SaveBeforeExit, SavesTheTransfersAndEmptiesTheLog) {
  // At exit the background tasks have stopped first; one still running could
  // write to the database again just after the log was emptied.
  AppMesh mesh(1, {.background_tasks = false});
  Messenger& m = mesh[0];
  {
    auto media = lock_media(m);
    TransferStore* store = media_state(*media, m.dir);
    ASSERT_NE(store, nullptr);
    store->state.mine.insert("abcdefgh");
    store->dirty = true;
  }
  {
    auto db = db_lock(m);
    ASSERT_TRUE(put_pref(*db, "theme", "dark"));
  }
  ASSERT_GT(fs::file_size(m.dir / "sorvane.db-wal"), 0u);
  save_before_exit(m);
  EXPECT_FALSE(lock_media(m)->transfers->dirty);
  EXPECT_NE(read_file(m.dir / kMediaFolder / kTransfersFile).find("abcdefgh"), std::string::npos);
  EXPECT_EQ(fs::file_size(m.dir / "sorvane.db-wal"), 0u);
}

}  // namespace
}  // namespace sorvane
