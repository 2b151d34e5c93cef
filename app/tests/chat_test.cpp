// Chat messages between complete applications (AppMesh): what a receiver
// stores, acknowledges and announces, and what acknowledgements, receipts,
// edits, deletions, reactions and timers change. Messages that a real sender
// would never build are sealed by hand with the sender's keys.
#include <gtest/gtest.h>

#include <mutex>

#include "messenger_test_util.h"
#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/read_state.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// The part of kHikers after "g:" is what a message carries in "g".
constexpr std::size_t A = 0, B = 1, C = 2;
const std::string kHikers = "g:0123456789abcdef";

// Builds long strings of one- and two-byte characters for the clipping cases.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

using app_test::RecordingMedia;

// All three applications share one recording media, so a test can read which message ids had their
// files forgotten. SetUp must succeed before any test runs, so every peer starts known to the
// others.
class Chat : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingMedia> media = std::make_shared<RecordingMedia>();
  AppMesh mesh{3, app_test::sharing_media(media)};

  void SetUp() override { ASSERT_TRUE(app_test::name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}, {C, "Cy"}})); }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  std::int64_t now() { return mesh.time().wall_ms(); }

  // Node i's row of node j.
  std::optional<Peer> peer(std::size_t i, std::size_t j) { return get_peer(*db_lock(mesh[i]), id(j)); }
  std::optional<Message> row(std::size_t i, const std::string& msg) { return get_message(*db_lock(mesh[i]), msg); }
  // -1 stands for a missing row, so a status comparison also fails when nothing was stored.
  std::int64_t status(std::size_t i, const std::string& msg) {
    auto r = row(i, msg);
    return r ? r->status : -1;
  }
  // Returns the first column of the first row, or -1 when the statement does not prepare or gives
  // no row.
  std::int64_t count(std::size_t i, const std::string& sql) {
    auto db = db_lock(mesh[i]);
    Stmt s = db->prepare(sql);
    return s && s.step() == Stmt::Step::Row ? s.column_int(0) : -1;
  }

  // Seals the object with node from's keys for node to and hands it to to's
  // intake, as the radio would; returns once to has handled it.
  void deliver(std::size_t from, std::size_t to, const OrderedJson& object) {
    take_event(mesh, to, payload_event(seal_for(mesh, from, to, object), mesh.id(from)));
  }
  std::vector<OrderedJson> sent(std::size_t from, std::size_t to) { return sent_messages(mesh, from, to); }
  // Counts only acks naming msg in "r". Each resend of an id is expected to add one ack.
  std::size_t acks(std::size_t from, std::size_t to, const std::string& msg) {
    std::size_t n = 0;
    for (const auto& o : sent(from, to))
      if (o.value("k", "") == "ack" && o.value("r", "") == msg) ++n;
    return n;
  }
  std::size_t notifications(std::size_t i) { return mesh.ui(i).notifications().size(); }

  OrderedJson text(const std::string& msg, const std::string& body) { return {{"k", "text"}, {"id", msg}, {"b", body}}; }

  // An own text of node i to a conversation, as the send command stores it.
  Message own_text(std::size_t i, const std::string& msg, const std::string& convo, std::int64_t status) {
    Message m;
    m.id = msg;
    m.convo = convo;
    m.sender = id(i);
    m.kind = "text";
    m.body = "hello " + msg;
    m.ts = now();
    m.status = status;
    m.mine = true;
    EXPECT_TRUE(insert_message(*db_lock(mesh[i]), m));
    return m;
  }
  // A received row at node i, as if node from had sent it.
  void incoming(std::size_t i, std::size_t from, const std::string& msg, const std::string& kind,
                const std::string& convo) {
    Message m;
    m.id = msg;
    m.convo = convo;
    m.sender = id(from);
    m.kind = kind;
    // An image row gets a body with a file id, so deleting it has a file to forget. Every row
    // carries a reaction from C, so deletion tests can see reactions cleared.
    m.body = kind == "image" ? R"({"fid":"x"})" : "original";
    m.ts = now();
    m.status = kStatusUnread;
    m.reactions = {{id(C), "x"}};
    ASSERT_TRUE(insert_message(*db_lock(mesh[i]), m));
  }
  void group(std::size_t i, const std::string& gid, const std::string& name, std::vector<std::size_t> members,
             bool active) {
    std::vector<std::string> ids;
    for (auto n : members) ids.push_back(id(n));
    ASSERT_TRUE(save_group(*db_lock(mesh[i]), gid, name, "e", 0, ids.front(), ids, 1, active));
  }
  // Once A is accepted at B, B's notification titles for A's texts lose the "(message request)"
  // mark.
  void accept(std::size_t i, std::size_t j) { ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), id(j), PeerFlag::Accepted, 1)); }
};

// ---------------------------------------------------------------- delivery and status

TEST_F(Chat, StatusLadderSentDeliveredRead) {
  accept(B, A);
  Message m = own_text(A, "m1", id(B), kStatusQueued);
  mesh.run(transmit_message(mesh[A], id(B), m, 0));
  ASSERT_TRUE(mesh.eventually([&] { return status(A, "m1") == kStatusDelivered; }));
  auto got = row(B, "m1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, kStatusUnread);
  EXPECT_EQ(got->body, "hello m1");
  EXPECT_EQ(got->sender, id(A));
  EXPECT_EQ(got->convo, id(A));
  EXPECT_EQ(got->ts, now());
  EXPECT_EQ(acks(B, A, "m1"), 1u);
  // The notification follows the stored row and its acknowledgement.
  ASSERT_TRUE(mesh.eventually([&] { return notifications(B) == 1u; }));

  // The same id again: acknowledged again, nothing more.
  mesh.run(transmit_message(mesh[A], id(B), m, 0));
  // Sending the same id again gets another ack, but B keeps one row and one notification.
  ASSERT_TRUE(mesh.eventually([&] { return acks(B, A, "m1") == 2; }));
  EXPECT_EQ(count(B, "SELECT COUNT(*) FROM messages WHERE id='m1'"), 1);
  EXPECT_EQ(notifications(B), 1u);

  // Opening A's chat at B raises A's own row to read and marks B's copy as incoming-read.
  mesh.run(set_open_chat(mesh[B], id(A)));
  ASSERT_TRUE(mesh.eventually([&] { return status(A, "m1") == kStatusRead; }));
  EXPECT_EQ(status(B, "m1"), kStatusIncomingRead);
}

// The temporary trigger makes every insert into B's messages fail. B then sends no ack and shows
// no notification, so A's row stays at sent. Every log entry is expected at warn level.
TEST_F(Chat, AMessageThatCannotBeStoredIsNotAcknowledgedAndComesAgain) {
  LogCapture log("sorvane_desktop::messenger");
  ASSERT_EQ(db_lock(mesh[B])->exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages "
                                   "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"),
            0);
  Message m = own_text(A, "f1", id(B), kStatusQueued);
  mesh.run(transmit_message(mesh[A], id(B), m, 0));
  ASSERT_TRUE(mesh.eventually([&] {
    for (const auto& e : log.entries())
      if (e.text.find("f1") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(status(A, "f1"), kStatusSent);
  EXPECT_EQ(acks(B, A, "f1"), 0u);
  EXPECT_FALSE(row(B, "f1"));
  EXPECT_EQ(notifications(B), 0u);
  for (const auto& e : log.entries()) EXPECT_EQ(e.level, spdlog::level::warn) << e.text;

  ASSERT_EQ(db_lock(mesh[B])->exec("DROP TRIGGER refuse"), 0);
  // The sweep sends it again once a minute has passed since the last attempt.
  Millis waited{0};
  // waited counts only the simulated advances, 30 s at a time up to 150 s. The later check of at
  // least 60 s ties delivery to the one-minute resend rather than to the first attempt.
  while (status(A, "f1") != kStatusDelivered && waited < Millis(150'000)) {
    mesh.advance(Millis(30'000));
    waited += Millis(30'000);
    mesh.eventually([&] { return status(A, "f1") == kStatusDelivered; }, 300ms);
  }
  EXPECT_TRUE(mesh.eventually([&] { return status(A, "f1") == kStatusDelivered; }));
  EXPECT_GE(waited, Millis(60'000));
  EXPECT_TRUE(row(B, "f1"));
  EXPECT_EQ(acks(B, A, "f1"), 1u);
  // The notification follows the stored row and its acknowledgement.
  EXPECT_TRUE(mesh.eventually([&] { return notifications(B) == 1u; }));
}

// ---------------------------------------------------------------- what a text stores

TEST_F(Chat, InputsStoredClippedOrDropped) {
  const std::string handle = "sor:cat@ff00aa";
  const std::string two_options = OrderedJson{{"q", " Lunch? "}, {"o", {"A", "", 5, "B", "C", "D", "E"}}}.dump();
  const std::string one_option = OrderedJson{{"q", "Lunch?"}, {"o", {"A"}}}.dump();
  const std::string no_question = OrderedJson{{"q", " "}, {"o", {"A", "B"}}}.dump();
  // One group lacks the sender A, one lacks the receiver B, and the third is inactive. A text
  // addressed to any of them is dropped without an ack.
  group(B, "g:00000000000000b1", "Not Ann's", {B, C}, true);
  group(B, "g:00000000000000b2", "Not Ben's", {A, C}, true);
  group(B, "g:00000000000000b3", "Closed", {A, B}, false);

  struct Case {
    const char* name;
    OrderedJson message;
    std::optional<std::string> kind;  // none: dropped
    std::string body;
    std::int64_t expires_after = 0;   // from the arrival; 0: never
  };
  // Worked numbers: " " plus 666 "ab " plus "ab" is 2001 characters, clipped to 2000 by dropping
  // the final "b". An "x" of 90000 s expires 90,000,000 ms after arrival. 10^9 clamps to seven
  // days, 604,800,000 ms. A sticker label of 11 digits keeps 8.
  const Case cases[] = {
      {"empty id", {{"k", "text"}, {"id", ""}, {"b", "hi"}}, std::nullopt, ""},
      {"missing id", {{"k", "text"}, {"b", "hi"}}, std::nullopt, ""},
      {"blank body", {{"k", "text"}, {"id", "i-blank"}, {"b", " \u00a0\n"}}, std::nullopt, ""},
      {"2,001 characters", {{"k", "text"}, {"id", "i-long"}, {"b", " " + repeat("ab ", 666) + "ab"}}, "text",
       " " + repeat("ab ", 666) + "a"},
      {"x 90000", {{"k", "text"}, {"id", "i-x1"}, {"b", "t"}, {"x", 90000}}, "text", "t", 90'000'000},
      {"x -5", {{"k", "text"}, {"id", "i-x2"}, {"b", "t"}, {"x", -5}}, "text", "t", 0},
      {"x 1.5", {{"k", "text"}, {"id", "i-x3"}, {"b", "t"}, {"x", 1.5}}, "text", "t", 0},
      {"x 10^9", {{"k", "text"}, {"id", "i-x4"}, {"b", "t"}, {"x", 1'000'000'000}}, "text", "t", 604'800'000},
      {"sticker", {{"k", "text"}, {"id", "i-sk1"}, {"b", "12345678901"}, {"sk", handle}}, "sticker",
       handle + "\t12345678"},
      {"invalid sticker", {{"k", "text"}, {"id", "i-sk2"}, {"b", "meow"}, {"sk", "sor:Cat"}}, "text", "meow"},
      {"poll", {{"k", "text"}, {"id", "i-p1"}, {"b", "Poll: Lunch?"}, {"pl", two_options}}, "poll",
       R"({"q":"Lunch?","o":["A","B","C","D"]})"},
      {"one-option poll", {{"k", "text"}, {"id", "i-p2"}, {"b", "Poll: Lunch?"}, {"pl", one_option}}, "text",
       "Poll: Lunch?"},
      {"question-less poll", {{"k", "text"}, {"id", "i-p3"}, {"b", "Poll: "}, {"pl", no_question}}, "text",
       "Poll: "},
      {"blank poll fallback", {{"k", "text"}, {"id", "i-p4"}, {"pl", one_option}}, std::nullopt, ""},
      {"k of 1 byte", {{"k", "t"}, {"id", "i-k1"}, {"b", "hi"}}, std::nullopt, ""},
      {"k of 9 bytes", {{"k", "texttexts"}, {"id", "i-k9"}, {"b", "hi"}}, std::nullopt, ""},
      {"unknown k", {{"k", "texts"}, {"id", "i-k5"}, {"b", "hi"}}, std::nullopt, ""},
      {"sender not in group", {{"k", "text"}, {"id", "i-g1"}, {"b", "hi"}, {"g", "00000000000000b1"}},
       std::nullopt, ""},
      {"receiver not in group", {{"k", "text"}, {"id", "i-g2"}, {"b", "hi"}, {"g", "00000000000000b2"}},
       std::nullopt, ""},
      {"inactive group", {{"k", "text"}, {"id", "i-g3"}, {"b", "hi"}, {"g", "00000000000000b3"}}, std::nullopt, ""},
  };
  // Cases run in order against the same B, each measured against the row count just before it. A
  // dropped case adds no row and no ack. A kept case gets one ack and an unread row with the
  // expected expiry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t rows = count(B, "SELECT COUNT(*) FROM messages");
    const std::int64_t arrival = now();
    deliver(A, B, c.message);
    const std::string msg = c.message.value("id", "");
    auto got = row(B, msg);
    if (!c.kind) {
      EXPECT_EQ(count(B, "SELECT COUNT(*) FROM messages"), rows);
      EXPECT_EQ(acks(B, A, msg), 0u);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, *c.kind);
    EXPECT_EQ(got->body, c.body);
    EXPECT_EQ(got->expires, c.expires_after ? arrival + c.expires_after : 0);
    EXPECT_EQ(got->status, kStatusUnread);
    EXPECT_EQ(acks(B, A, msg), 1u);
  }
}

// r1 is clipped to 500 "é" in "#here" and expires one hour after arrival. r2, 1499 ms later from
// the same sender, is dropped. r3 at 1500 ms is kept, and its "x" is ignored. C's r4 is not held
// back by A's timing, since the gap is per sender.
TEST_F(Chat, HereHasOnePostPerSenderEvery1500Ms) {
  const std::int64_t start = now();
  deliver(A, B, {{"k", "room"}, {"id", "r1"}, {"b", repeat("é", 501)}});
  mesh.advance(Millis(1'499));
  deliver(A, B, {{"k", "room"}, {"id", "r2"}, {"b", "too soon"}});
  mesh.advance(Millis(1));
  deliver(A, B, {{"k", "room"}, {"id", "r3"}, {"b", "in time"}, {"x", 5}});
  deliver(C, B, {{"k", "room"}, {"id", "r4"}, {"b", "another sender"}});

  auto r1 = row(B, "r1");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->convo, "#here");
  EXPECT_EQ(r1->kind, "room");
  EXPECT_EQ(r1->body, repeat("é", 500));
  EXPECT_EQ(r1->expires, start + 3'600'000);
  EXPECT_FALSE(row(B, "r2"));
  auto r3 = row(B, "r3");
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->expires, start + 1'500 + 3'600'000) << "x plays no part in Here";
  EXPECT_TRUE(row(B, "r4"));
  EXPECT_TRUE(sent(B, A).empty()) << "Here is never acknowledged";
  EXPECT_EQ(notifications(B), 0u);
}

// ---------------------------------------------------------------- notifications

TEST_F(Chat, NotificationTitlesAndBodies) {
  // Notifications come in arrival order. The group text is titled by the group and prefixed "Ann:
  // ". The poll shows its line, and the sticker shows its 8-character label. The request mark goes
  // only after the accept.
  group(B, kHikers, "Hikers", {A, B, C}, true);
  deliver(A, B, text("n1", "hello"));
  deliver(A, B, {{"k", "text"}, {"id", "n2"}, {"b", "in the group"}, {"g", kHikers.substr(2)}});
  deliver(A, B, {{"k", "text"}, {"id", "n3"}, {"b", "Poll: Lunch?"},
                 {"pl", OrderedJson{{"q", "Lunch?"}, {"o", {"a", "b"}}}.dump()}});
  deliver(A, B, {{"k", "text"}, {"id", "n4"}, {"b", "Wild cats!!"}, {"sk", "sor:cat"}});
  accept(B, A);
  deliver(A, B, text("n5", "accepted now"));
  EXPECT_EQ(mesh.ui(B).notifications(), (std::vector<RecordingUi::Notification>{
                                            {"Ann (message request)", "hello"},
                                            {"Hikers", "Ann: in the group"},
                                            {"Ann (message request)", "Poll: Lunch?"},
                                            {"Ann (message request)", "Sent a sticker Wild cat"},
                                            {"Ann", "accepted now"},
                                        }));
  EXPECT_EQ(row(B, "n2")->convo, kHikers);
}

// With the window focused and A's chat open, the text is stored already read and not announced.
// Unfocused, with the notifications preference at "0", texts stay unread and waves are still
// stored, but nothing is announced.
TEST_F(Chat, AnOpenChatIsReadAtOnceAndTheSwitchSilencesTheRest) {
  {
    auto live = live_lock(mesh[B]);
    live->focused = true;
    live->open_convo = id(A);
  }
  deliver(A, B, text("o1", "seen"));
  EXPECT_EQ(status(B, "o1"), kStatusIncomingRead);
  EXPECT_EQ(notifications(B), 0u);

  live_lock(mesh[B])->focused = false;
  ASSERT_TRUE(put_pref(*db_lock(mesh[B]), kPrefNotifications, "0"));
  deliver(A, B, text("o2", "quiet"));
  deliver(A, B, {{"k", "wave"}, {"id", "w0"}});
  EXPECT_EQ(status(B, "o2"), kStatusUnread);
  EXPECT_TRUE(row(B, "w0"));
  EXPECT_EQ(notifications(B), 0u);
}

// Three waves arrive: one with a body, a repeat of its id, and one without an id. They leave a
// single wave row whose body is the waving hand, whatever "b" held. Its notice is titled "Ann"
// without the request mark, although A was never accepted.
TEST_F(Chat, AWaveIsStoredOnceAndTypingMarksTheConversation) {
  live_lock(mesh[B])->typing_seen[id(A)] = now();
  deliver(A, B, {{"k", "wave"}, {"id", "w1"}, {"b", "ignored"}});
  deliver(A, B, {{"k", "wave"}, {"id", "w1"}});
  deliver(A, B, {{"k", "wave"}});
  auto w = row(B, "w1");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->kind, "wave");
  EXPECT_EQ(w->body, "\U0001F44B");
  EXPECT_EQ(w->status, kStatusUnread);
  EXPECT_EQ(count(B, "SELECT COUNT(*) FROM messages WHERE kind='wave'"), 1);
  EXPECT_EQ(mesh.ui(B).notifications(),
            (std::vector<RecordingUi::Notification>{{"Ann", "\U0001F44B Waved at you"}}));
  EXPECT_TRUE(sent(B, A).empty()) << "a wave is not acknowledged";
  EXPECT_TRUE(live_lock(mesh[B])->typing_seen.contains(id(A))) << "a wave clears no typing notice";

  // A typing message in a group marks the group conversation with the arrival time; the 10 ms
  // advance keeps it distinct from A's earlier mark. A text in that group then clears the mark.
  group(B, kHikers, "Hikers", {A, B, C}, true);
  mesh.advance(Millis(10));
  deliver(A, B, {{"k", "typing"}, {"g", kHikers.substr(2)}});
  EXPECT_EQ(live_lock(mesh[B])->typing_seen[kHikers], now());
  deliver(A, B, {{"k", "text"}, {"id", "t1"}, {"b", "done typing"}, {"g", kHikers.substr(2)}});
  EXPECT_FALSE(live_lock(mesh[B])->typing_seen.contains(kHikers));
}

// ---------------------------------------------------------------- acknowledgements and receipts

TEST_F(Chat, AcksRaiseOnlyFromTheConversationsPeerAndNeverDown) {
  // C is not this conversation's peer, so its ack changes nothing. B's ack raises the row to
  // delivered and B's read receipt raises it to read. A later ack leaves it at read.
  own_text(A, "a1", id(B), kStatusSent);
  deliver(C, A, {{"k", "ack"}, {"id", "x1"}, {"r", "a1"}});
  EXPECT_EQ(status(A, "a1"), kStatusSent) << "a third peer";
  deliver(B, A, {{"k", "ack"}, {"id", "x2"}, {"r", "a1"}});
  EXPECT_EQ(status(A, "a1"), kStatusDelivered);
  deliver(B, A, {{"k", "read"}, {"id", "x3"}, {"r", {"a1"}}});
  EXPECT_EQ(status(A, "a1"), kStatusRead);
  deliver(B, A, {{"k", "ack"}, {"id", "x4"}, {"r", "a1"}});
  EXPECT_EQ(status(A, "a1"), kStatusRead);
}

// Acks from C are ignored because C is not a member. B's two acks record B once and raise the row
// to delivered. An ack naming gb, which B wrote and A did not, records nothing.
TEST_F(Chat, AGroupAckRecordsTheMemberOnce) {
  group(A, kHikers, "Hikers", {A, B}, true);
  own_text(A, "ga", kHikers, kStatusSent);
  incoming(A, B, "gb", "text", kHikers);
  const std::string acked = "SELECT COUNT(*) FROM group_acks";
  deliver(C, A, {{"k", "ack"}, {"id", "y1"}, {"r", "ga"}});
  EXPECT_EQ(count(A, acked), 0) << "not a member";
  EXPECT_EQ(status(A, "ga"), kStatusSent);
  deliver(B, A, {{"k", "ack"}, {"id", "y2"}, {"r", "ga"}});
  deliver(B, A, {{"k", "ack"}, {"id", "y3"}, {"r", "ga"}});
  EXPECT_EQ(count(A, acked), 1);
  EXPECT_EQ(acked_members(*db_lock(mesh[A]), "ga"), std::vector<std::string>{id(B)});
  EXPECT_EQ(status(A, "ga"), kStatusDelivered);
  deliver(B, A, {{"k", "ack"}, {"id", "y4"}, {"r", "gb"}});
  EXPECT_EQ(count(A, acked), 1) << "another member's message";
}

// The receipt has 600 elements: numbers, plus ids at 7, 107, …, 507, and at index 1 a message in
// A's conversation with C. Only 7 to 407 fall within the first 500 and become read. The
// conversation with C is untouched by a receipt from B.
TEST_F(Chat, AReadReceiptLooksAtItsFirst500Elements) {
  OrderedJson r = OrderedJson::array();
  for (int i = 0; i < 600; ++i) {
    if (i % 100 == 7) {
      own_text(A, "rd" + std::to_string(i), id(B), kStatusDelivered);
      r.push_back("rd" + std::to_string(i));
    } else {
      r.push_back(i);
    }
  }
  own_text(A, "other-convo", id(C), kStatusDelivered);
  r[1] = "other-convo";
  deliver(B, A, {{"k", "read"}, {"id", "z1"}, {"r", r}});
  for (int i : {7, 107, 207, 307, 407}) EXPECT_EQ(status(A, "rd" + std::to_string(i)), kStatusRead) << i;
  EXPECT_EQ(status(A, "rd507"), kStatusDelivered) << "beyond the first 500";
  EXPECT_EQ(status(A, "other-convo"), kStatusDelivered);
  deliver(B, A, {{"k", "read"}, {"id", "z2"}, {"r", "rd507"}});
  EXPECT_EQ(status(A, "rd507"), kStatusDelivered) << "a single string is no list";
}

// ---------------------------------------------------------------- edits, deletions, reactions

TEST_F(Chat, OnlyTheAuthorEditsTextsAndHerePosts) {
  // Edits from C are ignored. The sticker cannot be edited at all. A 2500-"ß" edit keeps 2000
  // characters, sets edited and leaves the status alone. The Here post is edited through a group
  // message and keeps all 700 characters. An edit without "b" empties the body.
  incoming(B, A, "e1", "text", id(A));
  incoming(B, A, "e2", "sticker", id(A));
  incoming(B, A, "e3", "room", "#here");
  deliver(C, B, {{"k", "edit"}, {"id", "v1"}, {"r", "e1"}, {"b", "by Cy"}});
  EXPECT_EQ(row(B, "e1")->body, "original");
  deliver(A, B, {{"k", "edit"}, {"id", "v2"}, {"r", "e2"}, {"b", "sticker"}});
  EXPECT_EQ(row(B, "e2")->body, "original");
  EXPECT_FALSE(row(B, "e2")->edited);

  deliver(A, B, {{"k", "edit"}, {"id", "v3"}, {"r", "e1"}, {"b", repeat("ß", 2'500)}});
  auto e1 = row(B, "e1");
  EXPECT_EQ(e1->body, repeat("ß", 2'000));
  EXPECT_TRUE(e1->edited);
  EXPECT_EQ(e1->status, kStatusUnread);
  group(B, kHikers, "Hikers", {A, B, C}, true);
  deliver(A, B, {{"k", "edit"}, {"id", "v4"}, {"r", "e3"}, {"b", repeat("h", 700)}, {"g", kHikers.substr(2)}});
  EXPECT_EQ(row(B, "e3")->body, repeat("h", 700)) << "a Here post is edited from any conversation, to 2,000";
  deliver(A, B, {{"k", "edit"}, {"id", "v5"}, {"r", "e1"}});
  EXPECT_EQ(row(B, "e1")->body, "");
  EXPECT_TRUE(sent(B, A).empty()) << "nothing is answered";
}

// C's deletion is ignored. A's deletion turns the photo into a "deleted" row with an empty body
// and reactions, keeps its status and sender, and has media forget the file under the message id.
// Deleting a text forgets nothing.
TEST_F(Chat, TheAuthorDeletesAPhotoAndItsFileGoes) {
  incoming(B, A, "p1", "image", id(A));
  deliver(C, B, {{"k", "del"}, {"id", "d1"}, {"r", "p1"}});
  EXPECT_EQ(row(B, "p1")->kind, "image");
  EXPECT_TRUE(media->forgotten().empty());

  deliver(A, B, {{"k", "del"}, {"id", "d2"}, {"r", "p1"}});
  auto p = row(B, "p1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, "deleted");
  EXPECT_EQ(p->body, "");
  EXPECT_TRUE(p->reactions.empty());
  EXPECT_EQ(reactions_text(p->reactions), "{}");
  EXPECT_EQ(p->status, kStatusUnread);
  EXPECT_EQ(p->sender, id(A));
  EXPECT_EQ(media->forgotten(), std::vector<std::string>{"p1"});

  incoming(B, A, "t1", "text", id(A));
  deliver(A, B, {{"k", "del"}, {"id", "d3"}, {"r", "t1"}});
  EXPECT_EQ(row(B, "t1")->kind, "deleted");
  EXPECT_EQ(media->forgotten(), std::vector<std::string>{"p1"}) << "a text has no file";
}

// The same emoji again removes A's reaction; a different one replaces it; an empty "b" removes it.
// "abcdefghij" is clipped to 8 characters. The heart is two code points and is kept whole.
TEST_F(Chat, ReactionsAddRemoveAndReplace) {
  own_text(B, "mine", id(A), kStatusDelivered);
  const std::string thumbs = "\U0001F44D", heart = "\u2764\uFE0F", laugh = "\U0001F602";
  struct Step {
    std::string b;
    std::optional<std::string> after;  // A's reaction afterwards
  } steps[] = {
      {thumbs, thumbs}, {thumbs, std::nullopt}, {heart, heart}, {laugh, laugh}, {"", std::nullopt},
      {"abcdefghij", "abcdefgh"},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.b);
    deliver(A, B, {{"k", "react"}, {"id", "q" + std::to_string(n++)}, {"r", "mine"}, {"b", s.b}});
    Reactions expected;
    if (s.after) expected[id(A)] = *s.after;
    EXPECT_EQ(row(B, "mine")->reactions, expected);
  }
  deliver(C, B, {{"k", "react"}, {"id", "q-c"}, {"r", "mine"}, {"b", thumbs}});
  EXPECT_EQ(row(B, "mine")->reactions.size(), 1u) << "Cy is not in this conversation";
}

// ---------------------------------------------------------------- timers

TEST_F(Chat, TimerChangesTheOneToOneTimerWithOneLine) {
  // Each timer is stored clamped, like read_timer_seconds. It adds one "sys" line, "Ann " plus
  // timer_text, in A's conversation, already read and not marked as B's own.
  struct Case {
    OrderedJson x;
    std::int64_t stored;
    const char* words;
  } cases[] = {
      {3600, 3600, "set messages to disappear after 1 hour"},
      {7200, 7200, "set messages to disappear after 2 hours"},
      {86400, 86400, "set messages to disappear after 1 day"},
      {604800, 604800, "set messages to disappear after 7 days"},
      {90, 90, "set messages to disappear after 1 minutes"},
      {30, 30, "set messages to disappear after 0 minutes"},
      {0, 0, "turned off disappearing messages"},
      {10'000'000, 604800, "set messages to disappear after 7 days"},
      {-1, 0, "turned off disappearing messages"},
      {2.5, 0, "turned off disappearing messages"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x.dump());
    const std::string msg = "tm" + std::to_string(n++);
    deliver(A, B, {{"k", "timer"}, {"id", msg}, {"x", c.x}});
    EXPECT_EQ(peer(B, A)->timer, c.stored);
    auto line = row(B, msg);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->kind, "sys");
    EXPECT_EQ(line->body, std::string("Ann ") + c.words);
    EXPECT_EQ(line->convo, id(A));
    EXPECT_EQ(line->status, kStatusIncomingRead);
    EXPECT_FALSE(line->mine);
  }
  const std::int64_t lines = count(B, "SELECT COUNT(*) FROM messages WHERE kind='sys'");
  // Repeating id tm0 with a different "x" adds no second line.
  deliver(A, B, {{"k", "timer"}, {"id", "tm0"}, {"x", 60}});
  EXPECT_EQ(count(B, "SELECT COUNT(*) FROM messages WHERE kind='sys'"), lines) << "the same id adds no line";

  group(B, kHikers, "Hikers", {A, B, C}, true);
  // A timer sent from a group with no id still sets A's one-to-one timer. Its line goes to A's
  // conversation under a fresh id. Timers are neither acknowledged nor announced.
  deliver(A, B, {{"k", "timer"}, {"x", 3600}, {"g", kHikers.substr(2)}});
  EXPECT_EQ(peer(B, A)->timer, 3600) << "the one-to-one timer, also from a group";
  EXPECT_EQ(count(B, "SELECT COUNT(*) FROM messages WHERE kind='sys' AND convo='" + id(A) + "'"), lines + 1)
      << "an empty id gets a fresh one";
  EXPECT_TRUE(sent(B, A).empty());
  EXPECT_EQ(notifications(B), 0u);
}

}  // namespace
}  // namespace sorvane
