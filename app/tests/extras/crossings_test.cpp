// Crossed paths (periods during which peers were linked nearby), the extras'
// snapshot section, the tick's expiry of badge challenges, and the tick's
// upkeep against a failing commit and a clock set back.
#include <sqlite3.h>

#include <algorithm>

#include "extras_fixture.h"
#include "sorvane/app/messenger/build_snapshot.h"
#include "sorvane/app/messenger/mesh_messaging.h"

namespace sorvane::extras_test::crossings {
namespace {

// Node indices into the mesh. A is the only node whose encounters are recorded and read; B is
// linked directly, and C is linked at three hops with no signal strength. Both durations are in
// milliseconds, the unit of now().
constexpr std::size_t A = 0, B = 1, C = 2;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;

// One row of A's encounters table. The defaulted comparison orders by peer, then start, then end,
// so sorted() puts an expected list in the order periods() reads rows (ORDER BY peer, start).
struct Period {
  std::string peer;
  std::int64_t start = 0, end = 0;
  auto operator<=>(const Period&) const = default;
};
std::vector<Period> sorted(std::vector<Period> v) {
  std::sort(v.begin(), v.end());
  return v;
}
// Lets gtest print a Period when an expected list differs.
std::ostream& operator<<(std::ostream& os, const Period& p) {
  return os << p.peer << " " << p.start << ".." << p.end;
}

class Crossings : public ExtrasMesh {
 protected:
  Crossings() : ExtrasMesh(3) {}
  // A-B uses the default link; A-C has three hops and no signal strength. Waiting until
  // last_encounters is set proves the start-up tick has already recorded. Deleting the rows
  // afterwards leaves each test an empty table, while last_encounters still holds that tick's
  // time.
  void SetUp() override {
    name_all();
    link(A, B);
    link(A, C, {.hops = 3, .rssi = std::nullopt});
    // The first tick, at the start, has recorded what it saw; start afresh.
    ASSERT_TRUE(mesh.eventually([&] { return extras_state(mesh[A])->last_encounters != 0; }));
    delete_encounters(*db_lock(mesh[A]));
  }

  // Reads every encounters row of node i under its database lock. A statement that fails to
  // prepare gives an empty list.
  std::vector<Period> periods(std::size_t i) {
    std::vector<Period> out;
    auto db = db_lock(mesh[i]);
    Stmt stmt = db->prepare("SELECT peer, start, end FROM encounters ORDER BY peer, start");
    while (stmt && stmt.step() == Stmt::Step::Row)
      out.push_back({std::string(stmt.column_text(0)), stmt.column_int(1), stmt.column_int(2)});
    return out;
  }
  // Runs the recording step on A at a chosen time instead of waiting for the background tick. This
  // lets the tests place sightings minutes or days apart.
  void record(std::int64_t at) { record_crossings(mesh[A], at); }
  // Writes a period straight into A's table, bypassing the recording. Tests use it to place
  // periods far in the past or for peers that were never linked.
  void add_period(const std::string& peer, std::int64_t start, std::int64_t end) {
    auto db = db_lock(mesh[A]);
    Stmt stmt = db->prepare("INSERT INTO encounters(peer,start,end) VALUES(?1,?2,?3)");
    ASSERT_TRUE(stmt && stmt.bind_text(1, peer) && stmt.bind_int(2, start) && stmt.bind_int(3, end) &&
                stmt.step() == Stmt::Step::Done);
  }
};

TEST_F(Crossings, SightingsWithinHalfAnHourMakeOnePeriod) {
  // A day ahead of the clock, so every recording here is later than the one the set-up's tick
  // made.
  const std::int64_t t = now() + kDay;  // "10:00"
  record(t);
  // C stays reachable but its link flag goes.
  live_lock(mesh[A])->reachable[id(C)].visible = false;
  record(t + 20 * kMinute);
  record(t + 60 * kMinute);
  // Trace for B: seen at t and again at t+20 min, so one period runs from t to t+20 min. The next
  // sighting, at t+60 min, comes 40 minutes after that period's end, which is more than half an
  // hour, so it opens a second period. C was visible only at t, so its period is t..t.
  EXPECT_EQ(periods(A), sorted({{id(B), t, t + 20 * kMinute},
                                {id(C), t, t},
                                {id(B), t + 60 * kMinute, t + 60 * kMinute}}))
      << "C counted at three hops while visible, not after";
  // The snapshot's crossed map counts periods per peer: two for B, one for C.
  const OrderedJson section = mesh[A].features.extras->snapshot(mesh[A]);
  EXPECT_EQ(section["crossed"][id(B)], 2);
  EXPECT_EQ(section["crossed"][id(C)], 1);
}

TEST_F(Crossings, RecordingsAreAMinuteApart) {
  const std::int64_t t = now() + kDay;
  record(t);
  // One millisecond short of a minute after the last recording, so this call is skipped.
  // last_encounters stays at t and no period grows.
  record(t + kMinute - 1);
  EXPECT_EQ(extras_state(mesh[A])->last_encounters, t);
  EXPECT_EQ(periods(A), sorted({{id(B), t, t}, {id(C), t, t}}));
  // Exactly a minute after t, so the recording runs and both periods are extended to t+kMinute.
  record(t + kMinute);
  EXPECT_EQ(extras_state(mesh[A])->last_encounters, t + kMinute);
  EXPECT_EQ(periods(A), sorted({{id(B), t, t + kMinute}, {id(C), t, t + kMinute}}));
}

TEST_F(Crossings, PeriodsEnded90DaysAgoGoEvenWithNobodyAround) {
  const std::int64_t t = now() + kDay;
  // The boundary: a period that ended one millisecond more than 90 days ago is removed. One that
  // ended exactly 90 days ago, added next, is kept.
  add_period("00000000000000e1", t - 100 * kDay, t - 90 * kDay - 1);
  add_period("00000000000000e2", t - 100 * kDay, t - 90 * kDay);
  // With nobody reachable there is nothing to record, yet the recording still prunes old periods.
  live_lock(mesh[A])->reachable.clear();
  record(t);
  EXPECT_EQ(periods(A), (std::vector<Period>{{"00000000000000e2", t - 100 * kDay, t - 90 * kDay}}));
}

TEST_F(Crossings, TurningTheSwitchOffDeletesTheRecordAndStopsIt) {
  const std::int64_t t = now() + kDay;
  record(t);
  ASSERT_EQ(periods(A).size(), 2u);
  // With the preference off, the next recording deletes all rows, and later recordings add none.
  set_pref(A, "crossings", "0");
  record(t + kMinute);
  EXPECT_TRUE(periods(A).empty());
  record(t + 2 * kMinute);
  EXPECT_TRUE(periods(A).empty()) << "nothing recorded while off";
  // Back on, recording resumes from an empty table and finds both linked peers again.
  set_pref(A, "crossings", "1");
  record(t + 3 * kMinute);
  EXPECT_EQ(periods(A).size(), 2u);

  // Off at start-up: the first tick deletes what the last run recorded.
  set_pref(A, "crossings", "0");
  mesh.stop(A);
  ASSERT_FALSE(mesh.start(A));
  ASSERT_TRUE(mesh.eventually([&] { return periods(A).empty(); }));
}

TEST_F(Crossings, AFailedCommitLeavesNoTransactionOpen) {
  // A deferred constraint that the recording's inserts break: its COMMIT fails.
  ASSERT_EQ(db_lock(mesh[A])->exec("PRAGMA foreign_keys=ON;"
                                   "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                                   "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
                                   "CREATE TRIGGER break_commit AFTER INSERT ON encounters "
                                   "BEGIN INSERT INTO child(p) VALUES(7); END;"),
            SQLITE_OK);
  record(now() + kDay);
  // A non-zero autocommit flag means the failed COMMIT was rolled back rather than left open. The
  // pref write and the restart then show that a later write is committed and survives, not held
  // inside a transaction left open.
  EXPECT_NE(sqlite3_get_autocommit(db_lock(mesh[A])->handle()), 0) << "rolled back, back in autocommit";
  EXPECT_TRUE(periods(A).empty());
  ASSERT_TRUE(put_pref(*db_lock(mesh[A]), "theme", "dark"));
  mesh.stop(A);
  ASSERT_FALSE(mesh.start(A));
  EXPECT_EQ(get_pref(*db_lock(mesh[A]), "theme"), "dark");
}

TEST_F(Crossings, TheSnapshotSection) {
  const std::int64_t t = now();
  // A find for an id nobody is linked to, so its live value is false and its rssi and hops are
  // null.
  const std::string waiting = "0000000000000001";
  {
    auto extras = extras_state(mesh[A]);
    extras->finds.clear();
    extras->finds[waiting] = FindEntry{.asked = true};
    // B is directly linked, so its entry is expected to show live true with the direct link's rssi
    // and hops.
    extras->finds[id(B)] = FindEntry{.until = t + 100'000, .accepted_at = t - 1'000, .asked = true};
  }
  // Two periods for one peer, one and eight days old. The expected crossed count for it is 1, so
  // only the newer one counts.
  add_period("00000000000000b1", t - kDay, t - kDay);
  add_period("00000000000000b1", t - 8 * kDay, t - 8 * kDay);
  add_period("00000000000000c1", t - 60 * kMinute, t);
  {
    auto db = db_lock(mesh[A]);
    // The expected met count stays 2 with this peer, which has a 31-byte key, added.
    ASSERT_TRUE(add_peer_if_new(*db, "00000000000000f1", "Short key", "e", 0, Bytes(31, 1), Bytes(10, 1), t));
    // Two carried messages give the expected carrying count of 2.
    ASSERT_TRUE(insert_carry(*db, "one", "00000000000000d1", id(B), Bytes(3, 1), t + 1));
    ASSERT_TRUE(insert_carry(*db, "two", "00000000000000d1", id(B), Bytes(3, 2), t + 1));
  }
  const std::string want =
      R"({"finds":{"0000000000000001":{"asked":true,"incoming":false,"until":0,"declined":false,"accepted_at":0,)"
      R"("note":"","live":false,"rssi":null,"hops":null},")" +
      id(B) + R"(":{"asked":true,"incoming":false,"until":)" + std::to_string(t + 100'000) +
      R"(,"declined":false,"accepted_at":)" + std::to_string(t - 1'000) +
      R"(,"note":"","live":true,"rssi":-60,"hops":1}},"crossed":{"00000000000000b1":1,"00000000000000c1":1},)"
      R"("met":2,"carrying":2})";
  // The JSON text is compared exactly, so key order matters as well as the values. The same
  // section must come from the module and from the snapshot's extras entry.
  EXPECT_EQ(mesh[A].features.extras->snapshot(mesh[A]).dump(), want);
  EXPECT_EQ(snapshot_ext(mesh[A])["extras"].dump(), want);
}

TEST(LaterTicks, BadgeChallengesAreForgottenAfterAMinute) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  const Instant now = m.time->now();
  {
    auto badges = badges_state(m);
    // 59 seconds old stays; 60 seconds old is dropped, so the limit includes exactly one minute. A
    // challenge dated in the future is kept, as its age is negative.
    badges->pending["young"] = PendingProof{"c1", Badge{}, now - std::chrono::seconds(59)};
    badges->pending["old"] = PendingProof{"c2", Badge{}, now - std::chrono::seconds(60)};
    badges->pending["ahead"] = PendingProof{"c3", Badge{}, now + std::chrono::seconds(1)};
  }
  badges_tick(m);
  auto badges = badges_state(m);
  EXPECT_TRUE(badges->pending.contains("young"));
  EXPECT_FALSE(badges->pending.contains("old"));
  EXPECT_TRUE(badges->pending.contains("ahead")) << "an age that cannot be measured";
}

}  // namespace
}  // namespace sorvane::extras_test::crossings
