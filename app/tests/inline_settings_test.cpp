// The window's settings changes and the erase through the dispatcher, on
// complete applications: what each stores, what it leaves alone, and when
// the window is told; then the read path beside the running application.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "inline_test_util.h"
#include "messenger_test_util.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/store/store_groups.h"
#include "sorvane/app/tasks/setup.h"

namespace sorvane::inline_settings_test {
namespace {

using namespace inline_test;

constexpr std::size_t A = 0, B = 1;
// A group conversation id; each test saves the group before using it.
const std::string kGroup = "g:00112233445566aa";

// The first column of the first row of a one-value query, or -1 when the statement fails to
// prepare or gives no row, so a failure cannot pass for a count of zero.
std::int64_t rows(Messenger& m, const std::string& sql) {
  auto db = db_lock(m);
  Stmt s = db->prepare(sql);
  return s && s.step() == Stmt::Step::Row ? s.column_int(0) : -1;
}

// Ann (A) and Ben (B), named and in reach of each other.
class Settings : public ::testing::Test {
 protected:
  AppMesh mesh{2};
  std::unique_ptr<CommandShell> shell;

  // The meeting has to finish before the shell is built on Ann's messenger.
  void SetUp() override {
    mesh.name(A, "Ann");
    mesh.name(B, "Ben");
    mesh.link(A, B);
    ASSERT_TRUE(app_test::meet(mesh, {{A, "Ann"}, {B, "Ben"}}));
    shell = std::make_unique<CommandShell>(mesh.messenger(A));
    // The counts below start once meeting has stopped telling the window.
    (void)mesh.ui(A).settled_changes();
  }
  void TearDown() override { shell.reset(); }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  Messenger& a() { return mesh[A]; }
  // Count of window announcements at Ann; tests compare it before and after each call.
  int changes() { return mesh.ui(A).changes(); }
  // Dereferences without a check, relying on Ben's row stored when the two met in SetUp.
  Peer ben() { return *get_peer(*db_lock(a()), id(B)); }
  std::optional<std::string> pref(const std::string& key) { return get_pref(*db_lock(a()), key); }
};

TEST_F(Settings, OnlyTheWindowsSevenPreferencesAreStored) {
  // Keys match case for case: "Theme" is not "theme" and is dropped, as is "me", with no
  // announcement either way.
  int before = changes();
  EXPECT_EQ(shell->call("set_pref", {{"key", "Theme"}, {"value", "dark"}}), ok("null"));
  EXPECT_EQ(shell->call("set_pref", {{"key", "me"}, {"value", "{}"}}), ok("null"));
  EXPECT_EQ(pref("Theme"), std::nullopt);
  EXPECT_NE(pref("me"), "{}") << "the profile is no window setting";
  EXPECT_EQ(changes(), before) << "nothing stored, nothing announced";

  // Each of the seven keys stores any value as given and announces exactly once.
  for (const char* key : {"theme", "carry", "typing", "crossings", "stickerTint", "readReceipts", "notifications"}) {
    before = changes();
    EXPECT_EQ(shell->call("set_pref", {{"key", key}, {"value", "purple"}}), ok("null"));
    EXPECT_EQ(pref(key), "purple") << key << ": stored unchanged, whatever the value";
    EXPECT_EQ(changes(), before + 1) << key;
  }
  EXPECT_EQ(shell->call("set_pref", {{"key", "theme"}, {"value", "dark"}}), ok("null"));
  EXPECT_EQ(pref("theme"), "dark") << "a second write replaces the first";
  // The snapshot reads the stored theme back.
  EXPECT_EQ(shell->value("snapshot")["theme"], "dark");
}

// The window puts the back end's notice away once shown, and can write no notice of its own.
TEST_F(Settings, TheWindowOnlyEmptiesTheNotice) {
  const std::string notice = "Your identity key was missing, so Sorvane made a new one.";
  ASSERT_TRUE(put_pref(*db_lock(a()), kPrefIdentityNotice, notice));
  EXPECT_EQ(shell->value("snapshot")["notice"], notice);
  // A window write of a non-empty notice is answered but stores nothing.
  EXPECT_EQ(shell->call("set_pref", {{"key", "identityNotice"}, {"value", "Someone else wrote this"}}), ok("null"));
  EXPECT_EQ(pref(kPrefIdentityNotice), notice);
  const int before = changes();
  // Only the empty string is taken: stored, shown in the snapshot, announced once.
  EXPECT_EQ(shell->call("set_pref", {{"key", "identityNotice"}, {"value", ""}}), ok("null"));
  EXPECT_EQ(pref(kPrefIdentityNotice), "");
  EXPECT_EQ(shell->value("snapshot")["notice"], "");
  EXPECT_EQ(changes(), before + 1);
}

TEST_F(Settings, SetFlagTakesTheThreeWindowFlags) {
  int before = changes();
  // The blocked and accepted flags and the miscased "Pinned" are all answered, yet nothing is
  // stored or announced.
  EXPECT_EQ(shell->call("set_flag", {{"id", id(B)}, {"flag", "blocked"}, {"value", true}}), ok("null"));
  EXPECT_EQ(shell->call("set_flag", {{"id", id(B)}, {"flag", "accepted"}, {"value", true}}), ok("null"));
  EXPECT_EQ(shell->call("set_flag", {{"id", id(B)}, {"flag", "Pinned"}, {"value", true}}), ok("null"));
  EXPECT_FALSE(ben().blocked);
  EXPECT_FALSE(ben().accepted);
  EXPECT_FALSE(ben().pinned);
  EXPECT_EQ(changes(), before);

  // pinned, archived and verified are taken; these four writes make four announcements.
  shell->call("set_flag", {{"id", id(B)}, {"flag", "pinned"}, {"value", true}});
  shell->call("set_flag", {{"id", id(B)}, {"flag", "archived"}, {"value", true}});
  shell->call("set_flag", {{"id", id(B)}, {"flag", "verified"}, {"value", true}});
  Peer row = ben();
  EXPECT_TRUE(row.pinned && row.archived && row.verified);
  EXPECT_FALSE(row.blocked);
  // Clearing one flag leaves the others as they were.
  shell->call("set_flag", {{"id", id(B)}, {"flag", "archived"}, {"value", false}});
  EXPECT_FALSE(ben().archived);
  EXPECT_TRUE(ben().pinned);
  EXPECT_EQ(changes(), before + 4);

  // An id without a row: nothing to change, the window is still told.
  EXPECT_EQ(shell->call("set_flag", {{"id", "00000000000000ff"}, {"flag", "pinned"}, {"value", true}}), ok("null"));
  EXPECT_FALSE(get_peer(*db_lock(a()), "00000000000000ff"));
  EXPECT_EQ(changes(), before + 5);
}

TEST_F(Settings, BlockingDropsThePeerFromReachUnblockingLeavesReachAlone) {
  int before = changes();
  // Unblocking someone not blocked still announces, and leaves reach alone.
  EXPECT_EQ(shell->call("block", {{"id", id(B)}, {"blocked", false}}), ok("null"));
  EXPECT_FALSE(ben().blocked);
  EXPECT_TRUE(mesh.reaches(A, B));
  EXPECT_EQ(changes(), before + 1);

  // Blocking removes Ben from Ann's reach at once.
  EXPECT_EQ(shell->call("block", {{"id", id(B)}, {"blocked", true}}), ok("null"));
  EXPECT_TRUE(ben().blocked);
  EXPECT_FALSE(mesh.reaches(A, B));
  EXPECT_EQ(changes(), before + 2);

  // Put back by hand, as the link layer's next report would.
  live_lock(a())->reachable[id(B)] = ReachablePeer{mesh.id(B), 1, std::nullopt, true};
  // Unblocking does not put reach back; the entry restored by hand above is what keeps Ben in
  // reach.
  EXPECT_EQ(shell->call("block", {{"id", id(B)}, {"blocked", false}}), ok("null"));
  EXPECT_FALSE(ben().blocked);
  EXPECT_TRUE(mesh.reaches(A, B));
  EXPECT_EQ(changes(), before + 3);
}

TEST_F(Settings, ABlankNameChangesNothing) {
  // Live card, stored profile and announcement count are kept to show the blank name touched none
  // of them.
  const CardFields before = live_lock(a())->me;
  const std::string stored = *pref("me");
  const int announced = changes();
  const Json blank = {{"name", " \t "}, {"emoji", "\U0001F98A"}, {"color", 2}, {"status", ""},
                      {"gender", ""},  {"interests", Json::array()}, {"visible", true}};
  // The name is blank once trimmed, so the whole profile is refused, emoji and colour included.
  EXPECT_EQ(shell->call("set_profile", {{"me", blank}}), ok("null"));
  EXPECT_EQ(live_lock(a())->me, before);
  EXPECT_EQ(pref("me"), stored);
  EXPECT_EQ(changes(), announced);

  Json named = blank;
  named["name"] = "  Annie  ";
  named["color"] = 10;
  EXPECT_EQ(shell->call("set_profile", {{"me", named}}), ok("null"));
  const CardFields now = live_lock(a())->me;
  EXPECT_EQ(now.name, "Annie");
  // 10 is binary 1010; its low three bits, 010, give 2.
  EXPECT_EQ(now.color, 2) << "the low three bits";
  EXPECT_EQ(now.emoji, "\U0001F98A");
  EXPECT_GT(changes(), announced);
  // The changed card travels to Ben over the link, so this waits for it to land in his store.
  EXPECT_TRUE(mesh.eventually([&] { return get_peer(*db_lock(mesh[B]), id(A))->name == "Annie"; }))
      << "the new card reached Ben";
}

TEST_F(Settings, ClearChatRemovesOnlyTheMessages) {
  {
    auto db = db_lock(a());
    ASSERT_TRUE(save_group(*db, kGroup, "Club", "e", 0, id(A), {id(A), id(B)}, 1, true));
    ASSERT_TRUE(insert_message(*db, stored_message("g1", kGroup, 1, "one", "text", id(B))));
    ASSERT_TRUE(insert_message(*db, stored_message("g2", kGroup, 2, "two", "text", id(A))));
    // Ben's acknowledgment of g2, to show that clearing the chat leaves acknowledgments alone.
    ASSERT_TRUE(add_group_ack(*db, "g2", id(B)));
    ASSERT_TRUE(insert_message(*db, stored_message("b1", id(B), 3, "other")));
  }
  const int before = changes();
  EXPECT_EQ(shell->call("clear_chat", {{"id", kGroup}}), ok("null"));
  EXPECT_EQ(rows(a(), "SELECT COUNT(*) FROM messages WHERE convo='" + kGroup + "'"), 0);
  EXPECT_EQ(rows(a(), "SELECT COUNT(*) FROM messages"), 1) << "another conversation keeps its messages";
  EXPECT_TRUE(get_group(*db_lock(a()), kGroup));
  EXPECT_TRUE(get_peer(*db_lock(a()), kGroup)) << "the group's display row stays";
  // The acknowledgment outlives the message it was for.
  EXPECT_EQ(acked_members(*db_lock(a()), "g2"), std::vector<std::string>{id(B)});
  EXPECT_EQ(changes(), before + 1);

  // Nothing to clear: still answered and announced.
  EXPECT_EQ(shell->call("clear_chat", {{"id", "00000000000000ff"}}), ok("null"));
  EXPECT_EQ(changes(), before + 2);
  // Clearing an unknown id removes no person row.
  EXPECT_TRUE(get_peer(*db_lock(a()), id(B)));
}

// A failed write is ignored: answered, announced, and the next one works.
TEST_F(Settings, AFailedWriteIsIgnored) {
  // With the prefs table renamed, the write fails inside the command.
  db_lock(a())->exec_or_throw("ALTER TABLE prefs RENAME TO prefs_away");
  const int before = changes();
  // The failed write is still answered with null and announced once.
  EXPECT_EQ(shell->call("set_pref", {{"key", "theme"}, {"value", "dark"}}), ok("null"));
  EXPECT_EQ(changes(), before + 1);
  db_lock(a())->exec_or_throw("ALTER TABLE prefs_away RENAME TO prefs");
  EXPECT_EQ(shell->call("set_pref", {{"key", "theme"}, {"value", "dark"}}), ok("null"));
  EXPECT_EQ(pref("theme"), "dark");
}

// The erase runs to its end, then asks for one restart; the call is never answered.
TEST(InlineWipe, ErasesThenRestartsOnceWithoutAnswering) {
  // One application, stopped at once so it can be rebuilt below from its own setup parts with a
  // recording window and a restart hook.
  AppMesh mesh(1, app_test::no_background_tasks());
  mesh.stop(0);
  // What the restart hook saw; shared, so the hook writes into the one record the test reads
  // afterwards.
  struct AtRestart {
    int restarts = 0;
    std::int64_t messages = -1;
    std::string name = "?";
    int changes = 0;
  };
  auto seen = std::make_shared<AtRestart>();
  std::shared_ptr<Messenger> m;
  RecordingUi* ui = nullptr;
  SetupParts parts = mesh.setup_parts(0);
  // The assembled application owns the window; the raw pointer lets the hook and the test read its
  // count.
  parts.make_ui = [&ui] {
    auto made = std::make_unique<RecordingUi>();
    ui = made.get();
    return made;
  };
  // Runs at restart and records the store and live state at that moment, so the checks see what
  // the erase left.
  parts.restart = [&] {
    ++seen->restarts;
    seen->messages = rows(*m, "SELECT COUNT(*) FROM messages");
    seen->name = live_lock(*m)->me.name;
    seen->changes = ui->changes();
  };
  auto made = assemble_messenger(std::move(parts));
  ASSERT_TRUE(made) << made.error();
  m = made.value().messenger;
  CardFields me = live_lock(*m)->me;
  me.name = "Ann";
  // A name and a message, so the erase can be seen clearing both.
  save_profile(*m, me);
  ASSERT_TRUE(insert_message(*db_lock(*m), stored_message("h1", "#here", 1, "hello", "room")));
  const int before = ui->changes();
  {
    // The shell lives in its own block so it is gone before the messenger is dropped.
    CommandShell shell(m);
    // A default Answer: the call is never answered.
    EXPECT_EQ(shell.call("wipe", {{"x", 1}}), Answer{});
  }
  EXPECT_EQ(seen->restarts, 1);
  EXPECT_EQ(seen->messages, 0);
  EXPECT_EQ(seen->name, "");
  EXPECT_GT(seen->changes, before) << "the window was told before the restart";
  // The id is read before the messenger is dropped, then the radio is stopped for it.
  const std::uint64_t own = m->own_identity.id();
  m.reset();
  mesh.radio().stop(own);
}

// The read path on the delivering thread beside the running application:
// messages arriving and being sent, settings changing. Under the thread
// sanitizer this shows no race; the lock order check shows no inversion.
TEST_F(Settings, TheReadPathRunsBesideTheApplication) {
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Each reader thread has its own shell and loops until done, counting any call that fails or
  // goes unanswered.
  auto reader = [&](const char* name, Json args) {
    CommandShell own(mesh.messenger(A));
    while (!done) {
      Answer answer = own.call(name, args);
      if (!answer.answered || !answer.ok) ++failures;
    }
  };
  std::thread chats(reader, "chat", Json{{"id", id(B)}});
  std::thread snapshots(reader, "snapshot", Json::object());
  std::thread searches(reader, "search", Json{{"q", "note"}});
  // Flips pinned and the typing setting and clears #here, which holds none of the notes counted at
  // the end.
  std::thread settings([&] {
    CommandShell own(mesh.messenger(A));
    for (int i = 0; !done; ++i) {
      own.call("set_flag", {{"id", id(B)}, {"flag", "pinned"}, {"value", i % 2 == 0}});
      own.call("set_pref", {{"key", "typing"}, {"value", i % 2 ? "1" : "0"}});
      own.call("clear_chat", {{"id", "#here"}});
    }
  });
  for (int i = 0; i < 30; ++i) {
    // Ben sends to Ann; Ann sends to Ben, as the send command does.
    for (auto [from, to] : {std::pair{B, A}, std::pair{A, B}}) {
      // Ids are unique per round and sender; the time is the mesh's wall clock.
      Message msg = stored_message("n" + std::to_string(i) + "-" + std::to_string(from), id(to), mesh.time().wall_ms(),
                                   "note " + std::to_string(i), "text", id(from));
      msg.mine = true;
      // Queued and marked mine, as the send command would store it, before it is transmitted.
      msg.status = kStatusQueued;
      ASSERT_TRUE(insert_message(*db_lock(mesh[from]), msg));
      mesh.run(transmit_message(mesh[from], id(to), msg, 0));
    }
    live_lock(a())->typing_seen[id(B)] = now_ms(a());
    // Moves mesh time on between rounds.
    mesh.advance(Millis(100));
  }
  // Ann must hold all thirty received notes before the threads are stopped.
  EXPECT_TRUE(mesh.eventually([&] { return rows(a(), "SELECT COUNT(*) FROM messages WHERE mine=0") == 30; }));
  done = true;
  for (auto* t : {&chats, &snapshots, &searches, &settings}) t->join();
  EXPECT_EQ(failures, 0);
  // Thirty received and thirty sent make sixty in Ann's chat with Ben.
  EXPECT_EQ(shell->value("chat", {{"id", id(B)}})["messages"].size(), 60u);
}

}  // namespace
}  // namespace sorvane::inline_settings_test
