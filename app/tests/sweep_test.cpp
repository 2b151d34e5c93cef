// The background tasks' schedule and the 30-second sweep, on manual time.
#include "sorvane/app/tasks/background.h"

#include <atomic>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "messenger_test_util.h"
#include "sorvane/testing/sealed_payloads.h"
#include "sorvane/testing/waits.h"
#include "sorvane/testing/slack.h"

namespace sorvane {
namespace {

using namespace app_test;
using std::chrono::seconds;

// run_every runs the pass at once, then at each 2 s mark counted from the start; after a jump it
// runs every missed mark back to back instead of restarting the period from the late pass.
TEST(RunEvery, PassesAtOnceThenOnScheduleCatchingUpWithoutDrift) {
  boost::asio::thread_pool pool(2);
  auto time = std::make_shared<ManualTimebase>();
  const Instant start = time->now();
  std::mutex mu;
  std::vector<Millis> at;  // when each pass began, after the start
  // Passes run on pool threads, so the record is kept under mu.
  auto pass = [&]() -> Task<void> {
    std::lock_guard lock(mu);
    at.push_back(std::chrono::duration_cast<Millis>(time->now() - start));
    co_return;
  };
  auto passes = [&] {
    std::lock_guard lock(mu);
    return at.size();
  };
  boost::asio::cancellation_signal stop;
  auto strand = boost::asio::make_strand(pool);
  // The future completes when run_every returns; the bound slot lets the test cancel it below.
  auto done = boost::asio::co_spawn(strand, run_every(time, Millis(2'000), pass),
                                    boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::use_future));

  ASSERT_TRUE(AppMesh::eventually([&] { return passes() == 1; }));
  time->advance(Millis(1'999));
  // A missing pass cannot be waited for, so the test sleeps briefly and then checks that none came
  // at 1,999 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(passes(), 1u);
  time->advance(Millis(1));  // 2,000
  ASSERT_TRUE(AppMesh::eventually([&] { return passes() == 2; }));
  // A jump of 7 s: the three periods missed run at once, one after another...
  time->advance(Millis(7'000));  // 9,000
  // At 9,000 the marks 4,000, 6,000 and 8,000 are all past, so three passes run, each stamped
  // 9,000: 2 + 3 = 5.
  ASSERT_TRUE(AppMesh::eventually([&] { return passes() == 5; }));
  // ...and the schedule keeps its start: the next pass is at 10,000, not 11,000.
  time->advance(Millis(1'000));
  ASSERT_TRUE(AppMesh::eventually([&] { return passes() == 6; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(at, (std::vector<Millis>{Millis(0), Millis(2'000), Millis(9'000), Millis(9'000), Millis(9'000),
                                       Millis(10'000)}));
  }
  // Emitted on the coroutine's strand, since a cancellation signal must be used from the context
  // its handler runs on.
  boost::asio::post(strand, [&] { stop.emit(boost::asio::cancellation_type::terminal); });
  EXPECT_EQ(done.wait_for(slack(seconds(5))), std::future_status::ready);
  pool.join();
}

// Passes driven by the test, without the background tasks.
AppMesh::Options without_tasks(std::vector<std::shared_ptr<RecordingMessaging>>& messaging) {
  // With background tasks off, a sweep runs only when pass() calls it, so each test decides
  // exactly when that happens.
  AppMesh::Options options = recording(messaging);
  options.background_tasks = false;
  return options;
}

class Sweep : public ::testing::Test {
 protected:
  std::vector<std::shared_ptr<RecordingMessaging>> messaging;
  // Initialised after messaging by declaration order, since without_tasks is handed that vector.
  AppMesh mesh{1, without_tasks(messaging)};
  Messenger& m = mesh[0];
  const std::string peer = "00000000000000aa";

  void insert(const Message& message) { ASSERT_TRUE(insert_message(*db_lock(m), message)); }
  bool exists(const std::string& id) { return get_message(*db_lock(m), id).has_value(); }
  void pass() { mesh.run(sweep_pass(m)); }
  std::vector<std::string> transmitted() {
    std::vector<std::string> ids;
    for (const auto& t : messaging[0]->transmits()) ids.push_back(t.id);
    return ids;
  }
};

// The last argument of text_message is the expiry: 0 is kept, and a row goes once its expiry is
// before the wall clock, so 1, now - 1 and now - 30,000 go while now and now + 1 stay.
TEST_F(Sweep, DeletesWhatExpiredWithOneChange) {
  const std::int64_t now = mesh.time().wall_ms();
  insert(text_message("never", "#here", 1, false, 10, 0));
  insert(text_message("past1", "#here", 1, false, 10, now - 1));
  insert(text_message("past2", "#here", 2, false, 10, 1));
  insert(text_message("past3", peer, 3, true, 2, now - 30'000));
  insert(text_message("now", "#here", 4, false, 10, now));
  insert(text_message("later", "#here", 5, false, 10, now + 1));
  const int before = mesh.ui(0).changes();
  pass();
  EXPECT_EQ(mesh.ui(0).changes(), before + 1) << "one change for the pass, however many rows went";
  EXPECT_TRUE(exists("never"));
  EXPECT_FALSE(exists("past1"));
  EXPECT_FALSE(exists("past2"));
  EXPECT_FALSE(exists("past3"));
  EXPECT_TRUE(exists("now")) << "expiring exactly now survives this pass";
  EXPECT_TRUE(exists("later"));

  pass();
  EXPECT_EQ(mesh.ui(0).changes(), before + 1) << "nothing went, nothing to announce";
  // One millisecond on, the row that expired exactly at now is in the past and goes.
  mesh.advance(Millis(1));
  pass();
  EXPECT_FALSE(exists("now"));
  EXPECT_TRUE(exists("later"));
  // No peer is in the reachable list in this fixture, so the sweep has nobody to resend to.
  EXPECT_TRUE(transmitted().empty()) << "nobody reachable";
}

// Age is now minus the stored time; an entry 6,000 ms old or older goes, so a and c are dropped
// while b at 5,999 stays.
TEST_F(Sweep, DropsTypingSignalsSixSecondsOld) {
  const std::int64_t now = mesh.time().wall_ms();
  {
    auto live = live_lock(m);
    live->typing_seen = {{"a", now - 6'000}, {"b", now - 5'999}, {"c", now - 60'000}, {"d", now}};
  }
  pass();
  auto live = live_lock(m);
  EXPECT_EQ(live->typing_seen, (std::map<std::string, std::int64_t>{{"b", now - 5'999}, {"d", now}}));
}

// Only this installation's own queued or sent messages to a reachable peer are resent, and not if
// their last send was under 60 s ago: delivered, read, incoming, other and recent (59 s) stay out,
// and minute (exactly 60 s) goes.
TEST_F(Sweep, ResendsToReachablePeersAtMostOnceAMinute) {
  const Instant mono = mesh.time().now();
  insert(text_message("queued", peer, 1, true, kStatusQueued));
  insert(text_message("sent", peer, 2, true, kStatusSent));
  insert(text_message("delivered", peer, 3, true, kStatusDelivered));
  insert(text_message("read", peer, 4, true, kStatusRead));
  insert(text_message("recent", peer, 5, true, kStatusSent));
  insert(text_message("minute", peer, 6, true, kStatusQueued));
  insert(text_message("incoming", peer, 7, false, kStatusUnread));
  insert(text_message("other", "00000000000000bb", 8, true, kStatusQueued));
  ASSERT_TRUE(add_peer_if_new(*db_lock(m), peer, "Ann", "e", 0, {}, {}, 1));
  // The peer's timer flag of 300 is what each resend carries, as checked below.
  ASSERT_TRUE(set_peer_flag(*db_lock(m), peer, PeerFlag::Timer, 300));
  {
    auto live = live_lock(m);
    live->reachable[peer] = ReachablePeer{0xaa, 1, -60, true};
    // sent_at holds monotonic instants, so it is set relative to mono, not the wall clock.
    live->sent_at["recent"] = mono - seconds(59);
    live->sent_at["minute"] = mono - seconds(60);
  }
  pass();
  EXPECT_EQ(transmitted(), (std::vector<std::string>{"queued", "sent", "minute"}));
  for (const auto& t : messaging[0]->transmits()) {
    EXPECT_EQ(t.peer, peer);
    EXPECT_EQ(t.timer, 300);
  }
  // The pass also records a cards request and then a messages request for the reachable peer.
  EXPECT_EQ(messaging[0]->resends(), (std::vector<std::string>{"cards " + peer, "messages " + peer}));

  // A second later the one sent 59 s ago is due too; the recorder keeps no sent_at, so the others come again.
  mesh.advance(seconds(1));
  pass();
  // Three from the first pass, plus queued, sent, recent and minute from this one; in ts order,
  // recent lands at index 5.
  EXPECT_EQ(transmitted().size(), 3u + 4u);
  EXPECT_EQ(transmitted()[5], "recent");
}

// The typing signal arrives at time zero; the ticks at 2 s and 4 s keep it, and the tick at 6 s
// finds it 6,000 ms old and drops it.
TEST(TickTask, TypingLapsesWithinATickOfSixSeconds) {
  AppMesh mesh(2);
  ASSERT_TRUE(name_link_and_meet(mesh, {{0, "Ann"}, {1, "Ben"}}));
  Messenger& ben = mesh[1];
  const std::string ann = mesh.id_text(0);
  auto typing = [&] { return live_lock(ben)->typing_seen.contains(ann); };
  // Time has not moved since the start: the tick and the sweep ran at it, the
  // next sweep is 30 s away and the ticks fall every 2 s from here.
  take_event(mesh, 1, payload_event(seal_for(mesh, 0, 1, OrderedJson{{"k", "typing"}, {"id", "ty1"}, {"ts", 1}}),
                                    mesh.id(0)));
  ASSERT_TRUE(typing());
  for (int tick = 1; tick <= 2; ++tick) {
    mesh.advance(Millis(2'000));
    // Gives the tick at this mark time to run before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(typing()) << "still fresh after " << 2 * tick << " s";
  }
  const int changes = mesh.ui(1).changes();
  mesh.advance(Millis(2'000));
  EXPECT_TRUE(AppMesh::eventually([&] { return !typing(); })) << "six seconds old at this tick";
  EXPECT_TRUE(AppMesh::eventually([&] { return mesh.ui(1).changes() > changes; })) << "the window is told";
}

TEST(SweepTask, RunsEveryThirtySeconds) {
  AppMesh mesh(1);
  const std::int64_t now = mesh.time().wall_ms();
  mesh.stop(0);
  // Stored while no instance runs, so its removal proves that the restarted
  // instance's own first pass ran (and its schedule was set) before time moves.
  {
    Db db = open_store(mesh.folder(0)).value();
    ASSERT_TRUE(insert_message(db, text_message("expired", "#here", 1, false, 10, now - 1)));
  }
  ASSERT_EQ(mesh.start(0), std::nullopt);
  Messenger& m = mesh[0];
  auto exists = [&](const std::string& id) { return get_message(*db_lock(m), id).has_value(); };
  // The first pass runs at the start.
  ASSERT_TRUE(AppMesh::eventually([&] { return !exists("expired"); }));
  // Expires 10 s on, yet only the next sweep, 30 s after the first, removes it.
  ASSERT_TRUE(insert_message(*db_lock(m), text_message("soon", "#here", 1, false, 10, now + 10'000)));
  mesh.advance(Millis(29'999));
  // At 29,999 ms no second pass has run, so the already expired row is still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(exists("soon"));
  mesh.advance(Millis(1));
  EXPECT_TRUE(AppMesh::eventually([&] { return !exists("soon"); }));
}

}  // namespace
}  // namespace sorvane

namespace sorvane {
namespace {

TEST(BackgroundTasks, TheTickGoesOnWhenTheRadioEnds) {
  std::vector<std::shared_ptr<RecordingMessaging>> messaging;
  AppMesh mesh(1, recording(messaging));
  // The first tick runs at the start, before any time has passed.
  ASSERT_TRUE(AppMesh::eventually([&] { return messaging[0]->ticks() == 1; }));
  mesh.radio().stop(mesh.id(0));  // the event channel closes: the receiver ends
  mesh.advance(Millis(2'000));
  EXPECT_TRUE(AppMesh::eventually([&] { return messaging[0]->ticks() == 2; }));
  mesh.advance(Millis(4'000));
  // Ticks fall at 0, 2, 4 and 6 s, so 6 s in there are four, even though the receiver ended after
  // the first.
  EXPECT_TRUE(AppMesh::eventually([&] { return messaging[0]->ticks() == 4; }));
}

}  // namespace
}  // namespace sorvane
