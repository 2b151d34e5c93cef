// The window's read path through the dispatcher, on complete applications:
// the chat view, person, people, snapshot and about, their argument
// failures, and a damaged store.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "inline_test_util.h"
#include "messenger_test_util.h"
#include "sorvane/app/commands/inline_bodies.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/safety.h"

namespace sorvane {
namespace {

using namespace inline_test;

// Indexes of Ann and Ben in the two-application mesh, as every helper and mesh call below takes
// them.
constexpr std::size_t A = 0, B = 1;
// A group conversation id; each test that uses it saves the group first, in one store or in both.
const std::string kGroup = "g:00112233445566aa";
// An id with no stored person until a test stores one: a sender in #here, and a conversation with
// nothing behind it.
const std::string kStranger = "00000000000000ff";

// Members compared without regard to their order.
nlohmann::json plain(const Json& v) { return nlohmann::json::parse(v.dump()); }

// Collects one field of each item in list order, so the checks below compare order as well as
// content.
std::vector<std::string> member_texts(const Json& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item[key].get<std::string>());
  return out;
}

// Ann (A) and Ben (B), named, one hop apart; A holds B's row from its card.
class ReadPath : public ::testing::Test {
 protected:
  // Two applications; SetUp names and links them, then has them meet.
  AppMesh mesh{2};
  // Built on Ann's messenger only once the meeting has stored Ben's row, and reset in TearDown so
  // it is gone before the mesh is torn down.
  std::unique_ptr<CommandShell> shell;

  void SetUp() override {
    mesh.name(A, "Ann");
    mesh.name(B, "Ben");
    mesh.link(A, B, {1, -60});
    // The meeting must succeed before any test body runs; a failed ASSERT here ends the test.
    ASSERT_TRUE(app_test::meet(mesh, {{A, "Ann"}, {B, "Ben"}}));
    shell = std::make_unique<CommandShell>(mesh.messenger(A));
  }
  void TearDown() override { shell.reset(); }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  Messenger& a() { return mesh[A]; }
  // Writes straight into Ann's store, past the messaging code, so a test sets up exactly the rows
  // it reads back.
  void store(const Message& m) { ASSERT_TRUE(insert_message(*db_lock(a()), m)); }
  // Runs the chat command through the dispatcher and returns its value as the window would get it.
  Json chat(const std::string& convo) { return shell->value("chat", {{"id", convo}}); }
};

// The room is reachable with no peer row, no hops and no safety code, whoever posted in it.
TEST_F(ReadPath, HereIsAlwaysReachableAndHasNoPeer) {
  store(stored_message("h1", "#here", 10, "hi all", "room", id(B)));
  store(stored_message("h2", "#here", 11, "me too", "room", kStranger));
  store(stored_message("h3", "#here", 12, "mine", "room", id(A)));
  const Json v = chat("#here");
  EXPECT_EQ(v["id"], "#here");
  EXPECT_TRUE(v["peer"].is_null());
  EXPECT_EQ(v["reachable"], true);
  EXPECT_TRUE(v["hops"].is_null());
  EXPECT_EQ(v["request"], false);
  EXPECT_EQ(v["safety"], Json::array());
  EXPECT_TRUE(v["group"].is_null());
  // Messages come oldest first by their time: 10, 11, 12.
  EXPECT_EQ(member_texts(v["messages"], "id"), (std::vector<std::string>{"h1", "h2", "h3"}));
  // Ben's emoji comes from the row his card left, so the expected label is built from that row
  // rather than written out.
  const Peer ben = *get_peer(*db_lock(a()), id(B));
  // Each sender with a row, labelled "{emoji} {name}"; the stranger has no label.
  EXPECT_EQ(plain(v["names"]), nlohmann::json({{id(A), "You"}, {id(B), ben.emoji + " Ben"}}));
}

TEST_F(ReadPath, APersonsViewCarriesItsRowReachSafetyAndTyping) {
  store(stored_message("m1", id(B), 5, "hello"));
  // A typing time stamped now counts as typing in the view.
  live_lock(a())->typing_seen[id(B)] = now_ms(a());
  const Json v = chat(id(B));
  EXPECT_EQ(v["peer"]["id"], id(B));
  EXPECT_EQ(v["peer"]["name"], "Ben");
  EXPECT_FALSE(v["peer"].contains("pub")) << "keys never reach the window";
  EXPECT_EQ(v["reachable"], true);
  EXPECT_EQ(v["hops"], 1);
  EXPECT_EQ(v["request"], true) << "a peer heard but never accepted is a request";
  EXPECT_EQ(v["typing"], true);
  EXPECT_TRUE(v["group"].is_null());

  // Both sides compute the same six emoji from each other's key.
  const auto want = safety_code(mesh[A].own_identity.pub(), mesh[B].own_identity.pub());
  ASSERT_EQ(want.size(), 6u);
  EXPECT_EQ(v["safety"], Json(want));
  // Asked from Ben's side, with the two keys the other way round, the code comes out the same, so
  // key order does not change it.
  CommandShell at_b(mesh.messenger(B));
  EXPECT_EQ(at_b.value("chat", {{"id", id(A)}})["safety"], Json(want));

  // Accepted, out of reach, no longer typing.
  ASSERT_TRUE(set_peer_flag(*db_lock(a()), id(B), PeerFlag::Accepted, 1));
  live_lock(a())->typing_seen.clear();
  // Reach changes through the running mesh, not at once, so the view is read only after Ann has
  // stopped reaching Ben.
  mesh.cut(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B); }));
  const Json later = chat(id(B));
  // Setting Accepted is what turns the request off; hops are null whenever Ben is out of reach.
  EXPECT_EQ(later["request"], false);
  EXPECT_EQ(later["reachable"], false);
  EXPECT_TRUE(later["hops"].is_null());
  EXPECT_EQ(later["typing"], false);
}

TEST_F(ReadPath, AConversationWithoutARowIsAnEmptyView) {
  const Json v = chat(kStranger);
  EXPECT_TRUE(v["peer"].is_null());
  EXPECT_EQ(v["request"], false);
  EXPECT_EQ(v["reachable"], false);
  EXPECT_EQ(v["safety"], Json::array());
  EXPECT_EQ(v["messages"], Json::array());
  // Even an empty view names the user, as "You".
  EXPECT_EQ(plain(v["names"]), nlohmann::json({{id(A), "You"}}));
  // A row whose key is not 32 bytes gives no safety code.
  store_peer(*db_lock(a()), kStranger, "Odd", 1, 31);
  EXPECT_EQ(chat(kStranger)["safety"], Json::array());
}

TEST_F(ReadPath, TheNewest400OldestFirst) {
  // Times 1 to 450 are stored in an order shuffled with a fixed seed, so the view cannot lean on
  // insertion order; it keeps the newest 400, ts 51 to 450, oldest first, so index 0 holds 51 and
  // index 399 holds 450.
  std::vector<int> order(450);
  for (int i = 0; i < 450; ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  {
    auto db = db_lock(a());
    for (int ts : order) ASSERT_TRUE(insert_message(*db, stored_message("m" + std::to_string(ts), id(B), ts, "x")));
  }
  const Json v = chat(id(B));
  ASSERT_EQ(v["messages"].size(), 400u);
  for (std::size_t i = 0; i < 400; ++i) ASSERT_EQ(v["messages"][i]["ts"], static_cast<std::int64_t>(i + 51)) << i;
}

TEST_F(ReadPath, LinesWrittenInOneMomentShowInTheOrderWritten) {
  // Ben, the admin, leaves: Ann takes over. Both of her lines bear one time.
  for (std::size_t i : {A, B})
    ASSERT_TRUE(save_group(*db_lock(mesh[i]), kGroup, "Hikers", "h", 0, id(B), {id(B), id(A)}, 1, true));
  // The result of leave_group is thrown away; only what reaches Ann's store is checked.
  auto leave = [](Messenger& m) -> Task<void> { (void)co_await leave_group(m, kGroup); };
  // Ben leaves from his own application; the mesh carries the news to Ann.
  mesh.run(leave(mesh[B]));
  // Waits for both the admin handover and both lines, since they reach Ann's store through the
  // mesh and not in one step.
  ASSERT_TRUE(mesh.eventually([&] {
    auto g = get_group(*db_lock(a()), kGroup);
    return g && g->admin == id(A) && chat(kGroup)["messages"].size() == 2;
  }));
  const Json view = chat(kGroup);
  std::vector<std::string> lines;
  for (const auto& m : view["messages"]) lines.push_back(m["body"].get<std::string>());
  // Both lines bear one time, so this order comes from the rowid tie-break in the chat statement.
  EXPECT_EQ(lines, (std::vector<std::string>{"Ben left", "You're now the group admin"}));

  // Many rows of one time, too: the order they were stored in.
  std::vector<std::string> stored;
  {
    auto db = db_lock(a());
    // Thirty rows, all at ts 5000; with equal times the statement orders by rowid, which is the
    // order of insertion.
    for (int i = 0; i < 30; ++i) {
      stored.push_back("same" + std::to_string(i));
      ASSERT_TRUE(insert_message(*db, stored_message(stored.back(), id(B), 5'000, "x")));
    }
  }
  const Json rows = chat(id(B));
  std::vector<std::string> shown;
  for (const auto& m : rows["messages"]) shown.push_back(m["id"].get<std::string>());
  EXPECT_EQ(shown, stored);
}

TEST_F(ReadPath, AGroupShowsItsDisplayRowAndItsMembers) {
  // Ann's card fields are changed in live state only; her entry in the member list reads them from
  // there.
  CardFields me = live_lock(a())->me;
  me.emoji = "\U0001F98A";
  me.color = 5;
  live_lock(a())->me = me;
  // Members are Ben, Ann and the stranger, in that order, and the member list keeps it.
  ASSERT_TRUE(save_group(*db_lock(a()), kGroup, "Club", "\U0001F3D5", -16776961, id(B), {id(B), id(A), kStranger},
                         3, true));
  store(stored_message("g1", kGroup, 1, "hi", "text", id(B)));

  Json v = chat(kGroup);
  EXPECT_EQ(v["peer"]["id"], kGroup);
  EXPECT_EQ(v["peer"]["name"], "Club");
  EXPECT_EQ(v["peer"]["color"], -16776961);
  EXPECT_EQ(v["request"], false) << "a group's display row is accepted";
  EXPECT_EQ(v["safety"], Json::array());
  EXPECT_TRUE(v["hops"].is_null());
  EXPECT_EQ(v["reachable"], true) << "active, and Ben is in reach";
  const Json& g = v["group"];
  EXPECT_EQ(g["admin"], id(B));
  EXPECT_EQ(g["active"], true);
  EXPECT_EQ(g["reachable"], 1);
  EXPECT_EQ(member_texts(g["members"], "id"), (std::vector<std::string>{id(B), id(A), kStranger}));
  // Ann is "You" with her live emoji and colour; the stranger, having no row, is "Someone" with a
  // fixed emoji.
  EXPECT_EQ(member_texts(g["members"], "name"), (std::vector<std::string>{"Ben", "You", "Someone"}));
  EXPECT_EQ(g["members"][1]["emoji"], "\U0001F98A");
  EXPECT_EQ(g["members"][1]["color"], 5);
  EXPECT_EQ(g["members"][2]["emoji"], "\U0001F642");

  // Left, or nobody in reach: not reachable.
  ASSERT_TRUE(save_group(*db_lock(a()), kGroup, "Club", "e", 0, id(B), {id(B), id(A)}, 4, false));
  EXPECT_EQ(chat(kGroup)["reachable"], false);
  // Active again, but Ben is no longer a member: Ann and the stranger leave no one in reach, so
  // the count is 0.
  ASSERT_TRUE(save_group(*db_lock(a()), kGroup, "Club", "e", 0, id(B), {id(A), kStranger}, 5, true));
  v = chat(kGroup);
  EXPECT_EQ(v["reachable"], false);
  EXPECT_EQ(v["group"]["reachable"], 0);
}

TEST_F(ReadPath, PersonAnswersTheRowOrNull) {
  // An id without a row answers the literal null rather than a rejection.
  EXPECT_EQ(shell->call("person", {{"id", kStranger}}), ok("null"));
  const Json p = shell->value("person", {{"id", id(B)}});
  EXPECT_EQ(p["name"], "Ben");
  // The keys are compared in order, so adding, dropping or moving a field fails here; no key field
  // is among them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "emoji", "color", "status", "gender", "interests",
                                            "accepted", "blocked", "verified", "timer", "pinned", "archived",
                                            "first_seen", "last_seen"}));
}

TEST_F(ReadPath, PeopleAreTheMetNewestFirst) {
  // Later than anything the running application writes for Ben.
  const std::int64_t later = now_ms(a()) + 1'000'000;
  {
    auto db = db_lock(a());
    ASSERT_TRUE(save_group(*db, kGroup, "Club", "e", 0, id(A), {id(A)}, 1, true));
    // Two rows with one time: in the answer, the one stored first comes first.
    store_peer(*db, "00000000000000b2", "Tie two", later + 500);
    store_peer(*db, "00000000000000b1", "Tie one", later + 500);
    // A key that is not 32 bytes keeps this row out of the list, and the group's display row saved
    // above is left out too.
    store_peer(*db, "00000000000000c1", "Short key", later + 900, 31);
    store_peer(*db, "00000000000000d1", "Newest", later + 1000);
  }
  EXPECT_EQ(member_texts(shell->value("people"), "name"),
            (std::vector<std::string>{"Newest", "Tie two", "Tie one", "Ben"}));
}

TEST_F(ReadPath, SnapshotAndAboutAnswerTheirRecords) {
  // Snapshot and about both ignore arguments they do not know.
  const Json s = shell->value("snapshot", {{"unrelated", 1}});
  EXPECT_EQ(s["id"], id(A));
  EXPECT_EQ(s["me"]["name"], "Ann");
  // Ben is the only application in reach, so he is the only one nearby.
  ASSERT_EQ(s["nearby"].size(), 1u);
  EXPECT_EQ(s["nearby"][0]["id"], id(B));
  EXPECT_TRUE(s["ext"].is_object());
  EXPECT_EQ(shell->call("about", {{"x", 1}}), ok(R"({"version":"0.1.0","os":"linux"})"));
}

TEST_F(ReadPath, ArgumentFailuresRejectBeforeTheBodyRuns) {
  // The announcement count taken before, to show that no rejected call reached a command body.
  const int changes = mesh.ui(A).changes();
  struct Case {
    const char* name;
    Json args;
    Answer want;
  } cases[] = {
      {"chat", Json::object(), rejected("command chat missing required key id")},
      {"chat", {{"id", 5}}, rejected("invalid args `id` for command `chat`: invalid type: integer `5`, expected a string")},
      {"person", {{"id", nullptr}}, rejected("invalid args `id` for command `person`: invalid type: null, expected a string")},
      {"search", Json::object(), rejected("command search missing required key q")},
      {"set_pref", {{"key", "theme"}}, rejected("command set_pref missing required key value")},
      {"set_flag", {{"id", 1}, {"flag", 2}, {"value", true}},
       rejected("invalid args `id` for command `set_flag`: invalid type: integer `1`, expected a string")},
      {"block", {{"id", id(B)}, {"blocked", "yes"}},
       rejected(R"(invalid args `blocked` for command `block`: invalid type: string "yes", expected a boolean)")},
      {"clear_chat", {{"convo", id(B)}}, rejected("command clear_chat missing required key id")},
  };
  // Each rejection text names the command, the key and, for a wrong type, the value it got.
  for (const auto& c : cases) EXPECT_EQ(shell->call(c.name, c.args), c.want) << c.name << " " << c.args.dump();
  EXPECT_EQ(mesh.ui(A).changes(), changes) << "no rejected call changed anything";
  // The block call with "yes" was refused, so Ben stays unblocked.
  EXPECT_FALSE(get_peer(*db_lock(a()), id(B))->blocked);
}

// A damaged store: the call is rejected, and the locks are given back for the next one.
TEST_F(ReadPath, AFailingListQueryRejectsTheCall) {
  store(stored_message("m1", id(B), 5, "hello"));
  // Renaming the table makes every statement on messages fail until it is renamed back.
  db_lock(a())->exec_or_throw("ALTER TABLE messages RENAME TO messages_away");
  EXPECT_EQ(shell->call("chat", {{"id", id(B)}}), rejected("internal error in command chat"));
  EXPECT_EQ(shell->call("search", {{"q", "hello"}}), rejected("internal error in command search"));
  db_lock(a())->exec_or_throw("ALTER TABLE messages_away RENAME TO messages");
  // With the table restored, both commands answer again, so the rejected calls did not leave the
  // store unusable.
  EXPECT_EQ(chat(id(B))["messages"].size(), 1u);
  EXPECT_EQ(shell->value("search", {{"q", "hello"}})["messages"].size(), 1u);
}

// The refresh path runs the chat statement again without compiling it again.
TEST_F(ReadPath, TheChatStatementIsPreparedOnce) {
  // Must match the store's text exactly to be counted; the inner query takes the newest ?2 rows by
  // time, rowid breaking ties, and the outer one puts them oldest first by time, then by that
  // rowid.
  const std::string sql =
      "SELECT * FROM (SELECT *, rowid AS seq FROM messages WHERE convo=?1 ORDER BY ts DESC, rowid DESC LIMIT ?2) "
      "ORDER BY ts, seq";
  std::unique_ptr<StatementCount> count;
  {
    auto db = db_lock(a());
    // The counter is attached to Ann's store under its lock, and detached under it as well.
    count = std::make_unique<StatementCount>(*db);
  }
  // Three chat calls, two for Ben and one for #here, must run the statement three times while it
  // is compiled once; the write between them shows the cached statement still reads fresh rows.
  chat(id(B));
  store(stored_message("m1", id(B), 5, "hello"));
  EXPECT_EQ(chat(id(B))["messages"].size(), 1u) << "a cached read sees the later write";
  chat("#here");
  {
    auto db = db_lock(a());
    EXPECT_EQ(count->of(sql), 3);
    EXPECT_EQ(count->statements_of(sql), 1u);
    count.reset();
  }
}

}  // namespace
}  // namespace sorvane
