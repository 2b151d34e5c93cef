// The media pass of the 2-second tick, the tick's order and games gate, and
// the media section of the snapshot, on complete applications whose
// background tasks stay off: each test runs the pass itself, with the
// reachable map, the clocks and the media state set by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "../messenger_test_util.h"
#include "sorvane/app/media/media_module.h"
#include "sorvane/app/media/media_upkeep.h"
#include "sorvane/app/messenger/messaging.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/log_names.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/random.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/log_capture.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Index of the only app in the one-app mesh.
constexpr std::size_t A = 0;
// One day in milliseconds: 24 × 60 × 60 × 1000 = 86,400,000.
constexpr std::int64_t kDay = 86'400'000;

// One app with only the media feature and no background tasks, so a media pass runs only when a
// test calls tick().
class Upkeep : public ::testing::Test {
 protected:
  AppMesh mesh{1, options()};
  Messenger& m = mesh[A];
  // Text form of the same number as b; both name the one peer, so change them together.
  const std::string peer_b = peer_id_text(0x0123456789abcdefULL);
  const std::uint64_t b = 0x0123456789abcdefULL;

  static AppMesh::Options options() {
    AppMesh::Options o = app_test::no_background_tasks();
    o.features = [](std::size_t) {
      Features f;
      f.media = std::make_shared<MediaModule>();
      return f;
    };
    return o;
  }

  // The media folder exists from the start (media_state makes it).
  void SetUp() override { state(); }

  fs::path media() { return mesh.folder(A) / "media"; }
  // The media lock is held only while the store is looked up; the reference is used after it is
  // released.
  TransferStore& state() {
    auto lock = lock_media(m);
    TransferStore* store = media_state(*lock, m.dir);
    EXPECT_TRUE(store);
    return *store;  // the tests change it only while no pass runs
  }
  // Runs one media upkeep pass to completion on the mesh.
  void tick() { mesh.run(media_upkeep(m)); }
  // No clean-up in the next pass.
  void cleaned_just_now() { lock_media(m)->last_cleanup = now_ms(m); }

  // A media row with a fresh fid; its kind, owner and expiry as given.
  std::string media_row(const std::string& kind = "file", bool mine = true, std::int64_t expires = 0) {
    // A fresh transfer id serves as both the message id and the media file's fid, so files named
    // after it are referred to by this row.
    Message row;
    row.id = new_transfer_id();
    row.convo = peer_b;
    // Rows marked mine carry the app's own id as sender; others carry peer_b.
    row.sender = mine ? own_id_text(m) : peer_b;
    row.kind = kind;
    row.body = "{}";
    row.ts = now_ms(m);
    row.mine = mine;
    // An expiry of 0 means the row never expires, as the transfer check cases show.
    row.expires = expires;
    EXPECT_TRUE(insert_message(*db_lock(m), row));
    return row.id;
  }
  // An incoming transfer with its partial file.
  void incoming(const std::string& fid) {
    // Each incoming entry is paired with a one-byte partial file, the two things the transfer
    // check removes together.
    state().state.incoming[fid] = In{fid, std::string(64, 'a'), b, 100, {}, 0, 1};
    write_file(media() / (fid + ".part"), "x");
  }
  void outgoing(const std::string& fid, std::uint64_t last, std::uint32_t n = 1, std::set<std::uint32_t> acked = {},
                std::uint64_t peer = 0x0123456789abcdefULL) {
    // Keyed by fid and peer together, so one file sent to two peers gives two entries, as the
    // snapshot test uses.
    state().state.outgoing[format_id_text(fid, peer)] = Out{fid, peer, std::move(acked), {}, last, n, 0};
  }
  // Only peer_b, under the number b, is made reachable; any other peer counts as out of reach.
  void make_reachable() { live_lock(m)->reachable[peer_b] = ReachablePeer{b, 1, -50, true}; }
  bool has(const std::string& name) { return fs::exists(media() / name); }
  // Sets a file's last-write time to `ms` of the Unix epoch.
  void written_at(const fs::path& p, std::int64_t ms) {
    timespec times[2];
    // Both access and modification times are set; milliseconds split into seconds and nanoseconds,
    // e.g. 1,500 ms gives 1 s and 500,000,000 ns.
    times[0] = times[1] = timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  // Makes every query of the messages table fail.
  void break_messages() { ASSERT_EQ(db_lock(m)->exec("ALTER TABLE messages RENAME TO messages_away"), 0); }
  void mend_messages() { ASSERT_EQ(db_lock(m)->exec("ALTER TABLE messages_away RENAME TO messages"), 0); }
};

// ---------------------------------------------------------------- transfer check

TEST_F(Upkeep, TransfersWhoseMessageWentAreForgottenAndOthersStay) {
  // Marks the clean-up as done, so only the transfer check acts in this pass.
  cleaned_just_now();
  const std::int64_t now = now_ms(m);
  struct Case {
    const char* what;
    std::string fid;
    bool forgotten;
  };
  const std::string deleted = media_row();
  ASSERT_TRUE(mark_deleted(*db_lock(m), deleted));
  const std::string in_hand = new_transfer_id();
  // An id with no row but held in hand, as while its row is still being written.
  lock_media(m)->in_hand.insert(in_hand);
  // Expiry counts as reached when it equals now, so "expired now" goes and now + 1 stays. A row
  // whose kind is not media counts as no media message.
  const std::vector<Case> cases = {
      {"no row", new_transfer_id(), true},
      {"deleted for everyone", deleted, true},
      {"expired now", media_row("image", false, now), true},
      {"expires in 1 ms", media_row("voice", false, now + 1), false},
      {"never expires", media_row("file", false, 0), false},
      {"not a media kind", media_row("text", false, 0), true},
      {"its row is being written", in_hand, false},
  };
  // Every case starts with an incoming entry and its partial file.
  for (const auto& c : cases) incoming(c.fid);

  tick();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A forgotten transfer loses its entry and partial file and gains a .gone marker; a kept one
    // keeps both and gets no marker.
    EXPECT_EQ(!state().state.incoming.contains(c.fid), c.forgotten);
    EXPECT_EQ(has(c.fid + ".part"), !c.forgotten);
    EXPECT_EQ(has(c.fid + ".gone"), c.forgotten);
  }

  // The marker of the message deleted for everyone outlives every clean-up
  // while its row lives.
  written_at(media() / (deleted + ".gone"), now - 30 * kDay);
  // Zero makes the clean-up due. The marker, aged 30 days, must survive it because its deleted row
  // still exists.
  lock_media(m)->last_cleanup = 0;
  tick();
  EXPECT_TRUE(has(deleted + ".gone"));
}

TEST_F(Upkeep, AStoreThatCannotAnswerRemovesNothing) {
  const std::string fid = media_row();
  incoming(fid);
  // Zero makes the clean-up due in this pass, so both the transfer check and the clean-up meet the
  // failing store.
  lock_media(m)->last_cleanup = 0;
  break_messages();
  tick();
  // The table is restored before the checks, which read the store again.
  mend_messages();
  EXPECT_TRUE(state().state.incoming.contains(fid));
  EXPECT_TRUE(has(fid + ".part"));
  EXPECT_FALSE(has(fid + ".gone"));
  // The clean-up did not run, so it is still due.
  EXPECT_EQ(lock_media(m)->last_cleanup, 0);
}

// ---------------------------------------------------------------- re-offers and saving

TEST_F(Upkeep, AnIdleOutgoingFileIsOfferedAgainOnlyToAReachablePeer) {
  cleaned_just_now();
  make_reachable();
  // The re-offer gate reads the media clock, so last values are set against it rather than now_ms.
  const std::uint64_t t = media_now(m);
  struct Case {
    const char* what;
    std::uint64_t last;
    std::uint64_t peer;
    bool offered;
  };
  // Idle must exceed 8,000 ms: exactly 8,000 is not enough. A last time in the future never counts
  // as idle. An unreachable peer gets no offer, however long idle.
  const std::vector<Case> cases = {
      {"idle 8,000 ms", t - 8000, b, false},
      {"idle 8,001 ms", t - 8001, b, true},
      {"last in the future", t + 20'000, b, false},
      {"peer out of reach", t - 60'000, 0x1111222233334444ULL, false},
  };
  std::vector<std::string> fids;
  // Rows of someone else: the re-offer itself then sends nothing, so only
  // the gate shows.
  for (const auto& c : cases) {
    // Rows of someone else, so the existing comment's point holds: only last shows whether the
    // gate opened.
    fids.push_back(media_row("file", false));
    outgoing(fids.back(), c.last, 1, {}, c.peer);
  }
  // Removing the state file and clearing dirty lets the test see whether the pass saved anything.
  fs::remove(media() / kTransfersFile);
  state().dirty = false;

  tick();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Out& out = state().state.outgoing.at(format_id_text(fids[i], cases[i].peer));
    // An offered transfer has last set to the media clock's t; the rest keep their value.
    EXPECT_EQ(out.last, cases[i].offered ? t : cases[i].last);
  }
  // A re-offer alone leaves the state file as it was.
  EXPECT_FALSE(has(kTransfersFile));

  // With dirty set the pass writes the state file and then clears the flag.
  state().dirty = true;
  tick();
  EXPECT_TRUE(has(kTransfersFile));
  EXPECT_FALSE(state().dirty);
}

// ---------------------------------------------------------------- hourly clean-up

TEST_F(Upkeep, TheCleanUpRunsAtTheFirstTickAndThenHourly) {
  // The clock stands still between these ticks, so each run of the clean-up records the same now.
  const std::int64_t now = now_ms(m);
  EXPECT_EQ(lock_media(m)->last_cleanup, 0);
  // last_cleanup starts at 0, so the first tick always runs the clean-up.
  tick();
  EXPECT_EQ(lock_media(m)->last_cleanup, now);

  // One millisecond short of the interval: not due, so the value stays.
  lock_media(m)->last_cleanup = now - kMediaCleanupEveryMs + 1;
  tick();
  EXPECT_EQ(lock_media(m)->last_cleanup, now - kMediaCleanupEveryMs + 1);

  // Exactly the interval has passed: due, and last_cleanup becomes now.
  lock_media(m)->last_cleanup = now - kMediaCleanupEveryMs;
  tick();
  EXPECT_EQ(lock_media(m)->last_cleanup, now);

  // A wall clock set back waits until it passed the recorded time by an hour.
  lock_media(m)->last_cleanup = now + 10'000;
  tick();
  EXPECT_EQ(lock_media(m)->last_cleanup, now + 10'000);
}

TEST_F(Upkeep, TheCleanUpKeepsWhatMessagesReferAndAgesMarkers) {
  // Marker ages below are set against the media clock.
  const std::int64_t t = static_cast<std::int64_t>(media_now(m));
  const std::string kept = media_row();
  const std::string kept_voice = media_row("voice", false);
  const std::string stray = new_transfer_id();
  const std::string old_mark = new_transfer_id();
  const std::string young_mark = new_transfer_id();
  const std::string paused = new_transfer_id();  // stored from a picked file, row not yet written
  lock_media(m)->in_hand.insert(paused);
  // Besides transfer files and markers, the folder holds a name that is not a transfer id ("abc")
  // with its marker, a dot-file, and a bare ".gone".
  for (const auto& name : {kept, kept + ".gone", kept_voice + ".part", stray, stray + ".part", old_mark + ".gone",
                           young_mark + ".gone", std::string("abc"), std::string("abc.gone"), paused,
                           std::string(".hidden"), std::string(".gone")})
    write_file(media() / name, "");
  written_at(media() / (kept + ".gone"), t - 30 * kDay);
  // Markers older than the limit go. The test expects 8 days old to go and 6 days to stay, so the
  // limit lies between the two.
  written_at(media() / (old_mark + ".gone"), t - 8 * kDay);
  written_at(media() / (young_mark + ".gone"), t - 6 * kDay);
  written_at(media() / "abc.gone", t - 8 * kDay);
  // A dot-file 300 days old still stays: the clean-up leaves dot-names alone.
  written_at(media() / ".hidden", t - 300 * kDay);
  // Records of files no message refers to.
  outgoing(stray, 0);
  state().state.announced[stray] = Announced{b, peer_b, Meta{}};
  state().state.mine.insert(stray);
  state().state.mine.insert(kept);
  // Opened copies.
  const fs::path open = media() / kOpenFolder;
  // The opened-copy folder of a referred file stays. Only subfolders named after nothing referred
  // are removed, with their contents. A loose file there stays.
  fs::create_directories(open / kept);
  write_file(open / kept / "notes.txt", "x");
  const std::string lonely = new_transfer_id();  // no transfer, no message
  fs::create_directories(open / lonely / "inner");
  write_file(open / lonely / "inner" / "notes.txt", "x");
  write_file(open / "loose.txt", "x");

  tick();
  struct Expect {
    std::string name;
    bool stays;
  };
  for (const auto& [name, stays] : std::vector<Expect>{{kept, true},
                                                        {kept + ".gone", true},
                                                        {kept_voice + ".part", true},
                                                        {stray, false},
                                                        {stray + ".part", false},
                                                        {old_mark + ".gone", false},
                                                        {young_mark + ".gone", true},
                                                        {"abc", false},
                                                        {"abc.gone", false},
                                                        {paused, true},
                                                        {".hidden", true},
                                                        {".gone", true},
                                                        {".open/" + kept, true},
                                                        {".open/" + lonely, false},
                                                        {".open/loose.txt", true}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(has(name), stays);
  }
  // The orphaned transfer left its own marker behind (fresh, so it stays).
  EXPECT_TRUE(has(stray + ".gone"));
  const State& s = state().state;
  EXPECT_TRUE(s.outgoing.empty());
  EXPECT_FALSE(s.announced.contains(stray));
  // Only kept remains in mine; stray is dropped.
  EXPECT_EQ(s.mine, std::set<std::string>{kept});
  // The changed records are saved in the same pass, and the cached listing is dropped.
  EXPECT_TRUE(has(kTransfersFile));
  EXPECT_FALSE(lock_media(m)->listing);
}

// ---------------------------------------------------------------- the whole tick

struct Trail {
  // Guards steps so add and take may be called from different threads.
  std::mutex mu;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    // Returns the steps so far and leaves the trail empty for the next tick.
    return std::exchange(steps, {});
  }
};

class TrailGames : public GamesFeature {
 public:
  explicit TrailGames(std::shared_ptr<Trail> t) : trail(std::move(t)) {}
  Task<void> sweep(Messenger&, std::optional<std::string> peer) override {
    // Records "games", or "games <peer>" when a sweep names a peer.
    trail->add(peer ? "games " + *peer : "games");
    co_return;
  }
  std::shared_ptr<Trail> trail;
};
class TrailBoard : public BoardFeature {
 public:
  explicit TrailBoard(std::shared_ptr<Trail> t) : trail(std::move(t)) {}
  Task<void> tick(Messenger& m) override {
    // Records whether the pending challenges were already emptied when the board ran; the extras
    // recorder does the same, so the trail shows where the badge step falls.
    trail->add(badges_state(m)->pending.empty() ? "board, challenge gone" : "board");
    co_return;
  }
  std::shared_ptr<Trail> trail;
};
class TrailExtras : public ExtrasFeature {
 public:
  explicit TrailExtras(std::shared_ptr<Trail> t) : trail(std::move(t)) {}
  Task<void> tick(Messenger& m) override {
    trail->add(badges_state(m)->pending.empty() ? "extras, challenge gone" : "extras");
    co_return;
  }
  std::shared_ptr<Trail> trail;
};

// Games, board and extras are recorders, so each messaging tick leaves its order of steps in the
// trail.
class Tick : public ::testing::Test {
 protected:
  std::shared_ptr<Trail> trail = std::make_shared<Trail>();
  AppMesh mesh{1, options(trail)};
  Messenger& m = mesh[A];

  static AppMesh::Options options(std::shared_ptr<Trail> trail) {
    AppMesh::Options o = app_test::no_background_tasks();
    o.features = [trail](std::size_t) {
      Features f;
      f.media = std::make_shared<MediaModule>();
      f.games = std::make_shared<TrailGames>(trail);
      f.board = std::make_shared<TrailBoard>(trail);
      f.extras = std::make_shared<TrailExtras>(trail);
      return f;
    };
    return o;
  }
  void tick() { mesh.run(m.features.messaging->tick(m)); }
  // A pending challenge 61 s old, which the tests expect the badge step to drop.
  void stale_challenge() { badges_state(m)->pending["x"] = PendingProof{"c", {}, m.time->now() - 61s}; }
};

TEST_F(Tick, WithoutAMediaFolderEveryTickWarnsOnceAndTheOtherPassesRun) {
  // A file where the media folder should be.
  fs::remove_all(mesh.folder(A) / "media");
  // A plain file in the folder's place makes the media folder unavailable.
  write_file(mesh.folder(A) / "media", "");
  LogCapture log(kMediaLog);
  // The badge step comes between the board and the extras: the board still
  // sees the stale challenge, the extras no longer.
  stale_challenge();
  tick();
  EXPECT_EQ(trail->take(), (std::vector<std::string>{"games", "board", "extras, challenge gone"}));
  stale_challenge();
  tick();
  // The second tick has no games step: the five-second games gate is not yet due. The media
  // failure still lets board and extras run.
  EXPECT_EQ(trail->take(), (std::vector<std::string>{"board", "extras, challenge gone"}));
  std::size_t warnings = 0;
  for (const auto& e : log.entries())
    if (e.text.starts_with("media folder unavailable: ")) ++warnings;
  // One warning per tick, two ticks, two warnings. With the folder unusable the snapshot is null.
  EXPECT_EQ(warnings, 2u);
  EXPECT_TRUE(media_snapshot(m).is_null());
}

TEST_F(Tick, TheGamesPassRunsAtTheFirstTickAndThenEveryFiveSeconds) {
  auto games_ran = [&] {
    auto steps = trail->take();
    return !steps.empty() && steps.front() == "games";
  };
  tick();
  EXPECT_TRUE(games_ran());
  // 4,999 ms after the first pass the games step is not due; 1 ms more makes exactly 5 s, and it
  // runs.
  mesh.advance(4999ms);
  tick();
  EXPECT_FALSE(games_ran());
  mesh.advance(1ms);
  tick();
  EXPECT_TRUE(games_ran());
  // A last pass later than now (the clock read earlier) is not due.
  m.games.lock()->last_games_sweep = m.time->now() + 1s;
  mesh.advance(5s);
  tick();
  EXPECT_FALSE(games_ran());
}

// ---------------------------------------------------------------- snapshot

TEST_F(Upkeep, TheSnapshotShowsTheSlowestRecipientAndTheCachedListing) {
  const std::string sent = media_row();
  // Four chunks to two recipients, one with 1 acked, the other with 3. The snapshot shows the
  // slowest: 1 / 4 = 0.25.
  outgoing(sent, 0, 4, {0});
  outgoing(sent, 0, 4, {0, 1, 2}, 0x2222333344445555ULL);
  const std::string got = new_transfer_id();
  incoming(got);
  // The test expects 1.0 for this incoming entry with chunk 0 received.
  state().state.incoming[got].got = {0};
  const std::string gone = new_transfer_id();
  // "done" lists plain names (sent, "abcd"). "gone" lists marker names without ".gone" (gone,
  // "x"). The dot-file appears in neither.
  for (const auto& name : {sent, gone + ".gone", std::string(".hidden"), std::string("abcd"), std::string("x.gone")})
    write_file(media() / name, "");

  OrderedJson snap = media_snapshot(m);
  ASSERT_TRUE(snap.is_object());
  EXPECT_EQ(json_dump(snap["progress"][sent]), "0.25");
  EXPECT_EQ(json_dump(snap["progress"][got]), "1.0");
  std::vector<std::string> keys;
  for (const auto& [key, value] : snap["progress"].items()) keys.push_back(key);
  // The progress keys come out in sorted order.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(snap["done"].get<std::vector<std::string>>()), sorted({sent, "abcd"}));
  EXPECT_EQ(sorted(snap["gone"].get<std::vector<std::string>>()), sorted({gone, "x"}));

  // A file that appears later shows only once the listing is dropped.
  write_file(media() / "later", "");
  // The first snapshot cached the folder listing, so "later" is not counted until the cache is
  // reset: 2 becomes 3.
  EXPECT_EQ(media_snapshot(m)["done"].size(), 2u);
  lock_media(m)->listing.reset();
  EXPECT_EQ(media_snapshot(m)["done"].size(), 3u);
}

}  // namespace
}  // namespace sorvane
