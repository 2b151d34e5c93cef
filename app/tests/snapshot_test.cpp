// The snapshot the window renders, built at one node of a mesh of complete
// applications (AppMesh) after cards, reachable-peer reports and messages
// went through the real intake and senders; and the own card as the other
// nodes see it.
#include "sorvane/app/messenger/build_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sorvane/app/commands/answers.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/read_state.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/safety_alphabet.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// Node indices into the mesh; D exists only in the four-node test.
constexpr std::size_t A = 0, B = 1, C = 2, D = 3;

// Reads the first column of a single-row count query under the database lock. It gives -1 when the
// text does not prepare or yields no row, so a comparison with a real count fails instead of
// matching.
std::int64_t count_rows(Messenger& m, const std::string& sql) {
  auto db = db_lock(m);
  Stmt s = db->prepare(sql);
  return s && s.step() == Stmt::Step::Row ? s.column_int(0) : -1;
}

// Node i knows node j: a stored row from j's card.
bool knows(AppMesh& mesh, std::size_t i, std::size_t j) {
  // The lock guard returned by db_lock lives to the end of the full expression, so get_peer runs
  // while it is held.
  return get_peer(*db_lock(mesh[i]), mesh.id_text(j)).has_value();
}

std::vector<std::string> nearby_ids(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& p : s.nearby) out.push_back(p.peer.id);
  return out;
}

// The pointer points into s.chats and is valid only while that snapshot is alive and unchanged; it
// is null when no row has that id.
const ChatRow* chat_of(const Snapshot& s, const std::string& id) {
  for (const auto& row : s.chats)
    if (row.id == id) return &row;
  return nullptr;
}

std::vector<std::string> chat_ids(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& row : s.chats) out.push_back(row.id);
  return out;
}

// The card body (before the line feed) of a stored peers row.
OrderedJson card_body_of(const Peer& row) {
  // The stored card is bytes; only the text before the first line feed is parsed as the JSON body.
  // Without a line feed, find gives npos and the whole text is parsed.
  std::string card(row.card.begin(), row.card.end());
  return OrderedJson::parse(card.substr(0, card.find('\n')));
}

// OrderedJson keeps insertion order, so the keys come back in the order they were written on the
// card.
std::vector<std::string> keys_of(const OrderedJson& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// Three named nodes that reach each other and hold each other's rows.
class SnapshotMesh : public ::testing::Test {
 protected:
  AppMesh mesh{3};

  void SetUp() override {
    mesh.name(A, "Ann");
    mesh.name(B, "Ben");
    mesh.name(C, "Cy");
    // A reaches B at one hop with a signal of -50 and C at one hop with -70; the link from B to C
    // uses the default options.
    mesh.link(A, B, {1, -50});
    mesh.link(A, C, {1, -70});
    mesh.link(B, C);
    // Tests start only once every ordered pair both reaches and holds a stored row for the other,
    // six checks in all.
    ASSERT_TRUE(mesh.eventually([&] {
      for (std::size_t i : {A, B, C})
        for (std::size_t j : {A, B, C})
          if (i != j && (!mesh.reaches(i, j) || !knows(mesh, i, j))) return false;
      return true;
    }));
  }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  // Timestamps come from the mesh's clock, which step() moves by 10 ms, so messages delivered
  // across steps get distinct, ordered times.
  std::int64_t now() { return mesh.time().wall_ms(); }
  Snapshot snap(std::size_t i) { return build_snapshot(mesh[i]); }

  // Seals the object with node from's keys for node to and hands it to to's
  // intake, as the radio would; returns once it is handled.
  void deliver(std::size_t from, std::size_t to, const OrderedJson& object) {
    take_event(mesh, to, payload_event(seal_for(mesh, from, to, object), mesh.id(from)));
  }
  // An own text of node i, stored as the send command stores it, then sent.
  void send_text(std::size_t i, const std::string& msg, const std::string& convo) {
    Message m;
    m.id = msg;
    m.convo = convo;
    m.sender = id(i);
    m.kind = "text";
    m.body = "hello " + msg;
    m.ts = now();
    m.mine = true;
    ASSERT_TRUE(insert_message(*db_lock(mesh[i]), m));
    // The row is inserted first with mine set, so the conversation shows it as an own message, as
    // the send command would leave it.
    mesh.run(transmit_message(mesh[i], convo, m, 0));
  }
  void flag(std::size_t i, const std::string& peer, PeerFlag f, std::int64_t value) {
    ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), peer, f, value));
  }
  void group(std::size_t i, const std::string& gid, const std::string& name, std::vector<std::string> members,
             bool active) {
    // Every group made here gets the same emoji and colour 2, which GroupSnippetsNameTheSender
    // checks on its row.
    ASSERT_TRUE(save_group(*db_lock(mesh[i]), gid, name, "\U0001F3D5", 2, members.front(), members, 1, active));
  }
  void step() { mesh.advance(Millis(10)); }
};

// ---------------------------------------------------------------- the own card across Messengers

TEST(SnapshotCard, APeerHoldsTheSavedProfileAndAnInvisibleOneIsNotAround) {
  AppMesh mesh(3);
  // Starts from A's current fields, so whatever is not set below keeps its existing value.
  CardFields p = live_lock(mesh[A])->me;
  p.name = "Ann";
  p.emoji = "\U0001F98A";
  p.color = 3;
  p.status = "out hiking";
  p.gender = "F";
  p.interests = {"music", "chess"};
  save_profile(mesh[A], p);
  mesh.name(B, "Ben");
  mesh.name(C, "Cy");
  mesh.link(A, B);
  mesh.link(B, C);
  ASSERT_TRUE(mesh.eventually([&] { return knows(mesh, B, A) && mesh.reaches(B, A) && mesh.reaches(B, C); }));

  Peer row = *get_peer(*db_lock(mesh[B]), mesh.id_text(A));
  EXPECT_EQ(row.name, "Ann");
  EXPECT_EQ(row.emoji, "\U0001F98A");
  EXPECT_EQ(row.color, 3);
  EXPECT_EQ(row.status, "out hiking");
  // The gender saved as "F" arrives at B as "f".
  EXPECT_EQ(row.gender, "f");
  EXPECT_EQ(row.interests, (std::vector<std::string>{"music", "chess"}));
  Snapshot at_b = build_snapshot(mesh[B]);
  // At B, A and C are both reachable, hence 2.
  EXPECT_EQ(at_b.mesh_count, 2u);
  auto a_there = std::find_if(at_b.nearby.begin(), at_b.nearby.end(),
                              [&](const NearbyPeer& n) { return n.peer.id == mesh.id_text(A); });
  ASSERT_NE(a_there, at_b.nearby.end());
  EXPECT_EQ(a_there->peer.name, "Ann");
  EXPECT_EQ(a_there->peer.interests, row.interests);

  // A hides: its ghost card keeps it out of B's radar and B's count.
  p.visible = false;
  save_profile(mesh[A], p);
  // Waits until B's live reachable entry for A carries visible false; only then does the snapshot
  // below reflect the hidden card.
  ASSERT_TRUE(mesh.eventually([&] {
    auto live = live_lock(mesh[B]);
    auto it = live->reachable.find(mesh.id_text(A));
    return it != live->reachable.end() && !it->second.visible;
  }));
  at_b = build_snapshot(mesh[B]);
  EXPECT_EQ(nearby_ids(at_b), std::vector<std::string>{mesh.id_text(C)});
  EXPECT_EQ(at_b.mesh_count, 1u);
}

// A badge holder whose state holds an installed own badge.
class InstalledBadge : public BadgesFeature {
 public:
  // Fills only state.mine, so node A publishes a card that takes the badge's name, gender and
  // bundle.
  void load(Messenger&, BadgeState& state) override {
    Badge badge;
    badge.name = "Festival Medic of the Northern Field Camp";  // 41 characters
    badge.gender = "x";
    badge.bundle = "bundle-of-the-own-credential";
    state.mine = badge;
  }
};

TEST(SnapshotCard, AnInstalledBadgeNamesTheCardInItsPlaceAndItsBundleFollowsTheGameTags) {
  AppMesh::Options options;
  // Only node A gets the badge feature; B runs with default features.
  options.features = [](std::size_t node) {
    Features f;
    if (node == A) f.badges = std::make_shared<InstalledBadge>();
    return f;
  };
  AppMesh mesh(2, options);
  CardFields p = live_lock(mesh[A])->me;
  p.name = "Ann";
  p.gender = "f";
  save_profile(mesh[A], p);
  mesh.name(B, "Ben");
  mesh.link(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return knows(mesh, B, A); }));

  Peer row = *get_peer(*db_lock(mesh[B]), mesh.id_text(A));
  // The 41-character badge name is cut to its first 32 characters: "Festival Medic of the Northern
  // F".
  EXPECT_EQ(row.name, "Festival Medic of the Northern F");
  EXPECT_EQ(row.gender, "x");
  OrderedJson body = card_body_of(row);
  // This pins the exact order of the card body's keys, with the four game tags before cr and cv.
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"v", "k", "p", "n", "e", "c", "s", "g", "gm", "gi", "gt", "gx",
                                                      "cr", "cv"}));
  EXPECT_EQ(body["n"], "Festival Medic of the Northern F");
  EXPECT_EQ(body["g"], "x");
  EXPECT_EQ(body["gm"], "chess/1");
  EXPECT_EQ(body["gi"], "imposter/2");
  EXPECT_EQ(body["gt"], "table/1");
  EXPECT_EQ(body["gx"], "boards/1");
  EXPECT_EQ(body["cr"], "bundle-of-the-own-credential");
  // The profile itself is kept as the user saved it.
  EXPECT_EQ(live_lock(mesh[A])->me.name, "Ann");
}

TEST(SnapshotCard, WithTheVersionWriteFailingAPeerStillGetsEveryChange) {
  AppMesh mesh(2);
  mesh.name(A, "Ann");
  mesh.name(B, "Ben");
  mesh.link(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return knows(mesh, B, A); }));
  // The trigger aborts any update of the cardVer preference, so storing the version fails from
  // here on; exec answering 0 means the trigger was created.
  ASSERT_EQ(db_lock(mesh[A])->exec("CREATE TRIGGER keep_version BEFORE UPDATE ON prefs WHEN NEW.key='cardVer' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            0);
  mesh.name(A, "Anna");
  mesh.name(A, "Annie");
  ASSERT_TRUE(mesh.eventually([&] { return get_peer(*db_lock(mesh[B]), mesh.id_text(A))->name == "Annie"; }));

  std::vector<std::uint16_t> versions;
  for (const auto& c : mesh.radio().cards(mesh.id(A))) versions.push_back(c.version);
  // The radio still saw three successive versions, one each for Ann, Anna and Annie, even though
  // the stored version could not be updated.
  EXPECT_EQ(versions, (std::vector<std::uint16_t>{1, 2, 3}));
  auto held = verify_card(as_text(get_peer(*db_lock(mesh[B]), mesh.id_text(A))->card));
  ASSERT_TRUE(held);
  // B's stored card is the last one sent and still verifies.
  EXPECT_EQ(held->card_version, 3);
}

// ---------------------------------------------------------------- people nearby

TEST(SnapshotNearby, FewestHopsThenStrongestSignal) {
  AppMesh mesh(4);
  // The nodes are named "a" to "d".
  for (std::size_t i : {A, B, C, D}) mesh.name(i, std::string(1, static_cast<char>('a' + i)));
  mesh.link(A, C, {1, -70});
  mesh.link(A, D, {2, std::nullopt});
  mesh.link(A, B, {1, -50});
  ASSERT_TRUE(mesh.eventually([&] {
    for (std::size_t j : {B, C, D})
      if (!knows(mesh, A, j) || !mesh.reaches(A, j)) return false;
    return true;
  }));
  Snapshot s = build_snapshot(mesh[A]);
  // One hop sorts before two hops, and among the one-hop peers the stronger signal comes first: B
  // at -50, then C at -70, then D at two hops with no signal.
  EXPECT_EQ(nearby_ids(s), (std::vector<std::string>{mesh.id_text(B), mesh.id_text(C), mesh.id_text(D)}));
  ASSERT_EQ(s.nearby.size(), 3u);
  EXPECT_EQ(s.nearby[0].rssi, -50);
  EXPECT_EQ(s.nearby[0].proximity, "Right here");
  EXPECT_EQ(s.nearby[1].proximity, "Nearby");
  EXPECT_EQ(s.nearby[2].hops, 2);
  EXPECT_EQ(s.nearby[2].rssi, std::nullopt);
  EXPECT_EQ(s.nearby[2].proximity, "2 hops away");
  EXPECT_EQ(s.mesh_count, 3u);

  // A report where all are direct neighbours: none known sorts as -100 dBm,
  // and a visible id without a row is counted but not listed.
  const std::uint64_t stranger = 0x00000000000000aaULL;
  // In this report all four are one hop away: D at -99 sorts first, C with no signal sorts as
  // -100, and B at -101 comes last. The stranger raises mesh_count to 4 but has no row to be
  // listed under.
  take_event(mesh, A,
             BleEvent{BleEvent::Reachable{{{mesh.id(B), 1, -101, true},
                                           {mesh.id(C), 1, std::nullopt, true},
                                           {mesh.id(D), 1, -99, true},
                                           {stranger, 1, -40, true}}}});
  s = build_snapshot(mesh[A]);
  EXPECT_EQ(nearby_ids(s), (std::vector<std::string>{mesh.id_text(D), mesh.id_text(C), mesh.id_text(B)}));
  EXPECT_EQ(s.mesh_count, 4u);
  ASSERT_EQ(s.nearby.size(), 3u);
  EXPECT_EQ(s.nearby[1].proximity, "Nearby");
  EXPECT_EQ(s.nearby[2].proximity, "A bit further");
}

// ---------------------------------------------------------------- conversations

TEST_F(SnapshotMesh, HereIsPinnedAndReachableAndSortsAmongThePinnedRows) {
  // C is accepted and pinned, so its chat is not a request. The three deliveries land at t, t+10
  // and t+20.
  flag(A, id(C), PeerFlag::Accepted, 1);
  flag(A, id(C), PeerFlag::Pinned, 1);
  deliver(C, A, {{"k", "text"}, {"id", "c1"}, {"b", "pinned chat"}});
  step();
  deliver(B, A, {{"k", "room"}, {"id", "h1"}, {"b", "anyone for coffee?"}});
  step();
  deliver(B, A, {{"k", "text"}, {"id", "b1"}, {"b", "newest"}});

  Snapshot s = snap(A);
  // Pinned rows come first, newest first among them: Here's room line at t+10 is newer than C's
  // text at t. B's unpinned chat follows, even though it holds the newest message overall.
  EXPECT_EQ(chat_ids(s), (std::vector<std::string>{"#here", id(C), id(B)}));
  const ChatRow* here = chat_of(s, "#here");
  ASSERT_TRUE(here);
  // Here's time is now() - 10 because B's text arrived one step after the room line.
  EXPECT_EQ(*here, (ChatRow{"#here", "Here", "\U0001F4CD", 0, true, false, true, false, false,
                            "Ben: anyone for coffee?", now() - 10, 1, false, kStatusUnread}));
  const ChatRow* c = chat_of(s, id(C));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->snippet, "pinned chat") << "no prefix from the peer of a one-to-one chat";
  EXPECT_TRUE(c->reachable);
  EXPECT_FALSE(c->request);

  // A newer message moves the pinned chat above Here; both stay above the newest unpinned row.
  step();
  // c2 at t+30 is newer than Here's last row, so C's chat moves to the top of the pinned group.
  deliver(C, A, {{"k", "text"}, {"id", "c2"}, {"b", "again"}});
  EXPECT_EQ(chat_ids(snap(A)), (std::vector<std::string>{id(C), "#here", id(B)}));
}

TEST_F(SnapshotMesh, RequestsBlockedPeersAndSystemLines) {
  // B is not accepted, so its chat is a request; archiving it does not take it out of the list.
  deliver(B, A, {{"k", "text"}, {"id", "b1"}, {"b", "hi"}});
  flag(A, id(B), PeerFlag::Archived, 1);
  // C sets a timer: only an incoming system line in that conversation.
  deliver(C, A, {{"k", "timer"}, {"id", "t1"}, {"x", 3600}});
  // A timer from C stores a single incoming system line, and a conversation holding only such
  // lines is not listed.
  ASSERT_EQ(count_rows(mesh[A], "SELECT COUNT(*) FROM messages WHERE kind='sys'"), 1);

  Snapshot s = snap(A);
  EXPECT_EQ(chat_ids(s), std::vector<std::string>{id(B)});
  const ChatRow* b = chat_of(s, id(B));
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->request);
  EXPECT_TRUE(b->archived);
  EXPECT_EQ(s.requests, 1u);

  // Once C's chat holds a text, its newest row is still the system line: no prefix.
  step();
  deliver(C, A, {{"k", "text"}, {"id", "c1"}, {"b", "there?"}});
  step();
  deliver(C, A, {{"k", "timer"}, {"id", "t2"}, {"x", 0}});
  s = snap(A);
  const ChatRow* c = chat_of(s, id(C));
  ASSERT_TRUE(c);
  // The newest row is the system line for the timer of 0, so it is the snippet, without any sender
  // prefix.
  EXPECT_EQ(c->snippet, "Cy turned off disappearing messages");
  // C's chat now counts as a second request.
  EXPECT_EQ(s.requests, 2u);

  // A blocked peer's conversation leaves the list and the count.
  flag(A, id(B), PeerFlag::Blocked, 1);
  s = snap(A);
  EXPECT_EQ(chat_ids(s), std::vector<std::string>{id(C)});
  EXPECT_EQ(s.requests, 1u);
}

TEST_F(SnapshotMesh, GroupSnippetsNameTheSender) {
  const std::string g = "g:0123456789abcdef";
  group(A, g, "Hikers", {id(A), id(B), id(C)}, true);
  // On the wire the group id is sent without its "g:" prefix; A files the message under the full
  // id.
  deliver(B, A, {{"k", "text"}, {"id", "g1"}, {"b", "on my way"}, {"g", g.substr(2)}});
  ASSERT_TRUE(get_message(*db_lock(mesh[A]), "g1"));
  EXPECT_EQ(chat_of(snap(A), g)->snippet, "Ben: on my way");

  // B's row is gone: the sender is someone.
  ASSERT_EQ(db_lock(mesh[A])->exec(("DELETE FROM peers WHERE id='" + id(B) + "'").c_str()), 0);
  Snapshot s = snap(A);
  const ChatRow* row = chat_of(s, g);
  ASSERT_TRUE(row);
  // With no peer row, the sender's name falls back to "Someone".
  EXPECT_EQ(row->snippet, "Someone: on my way");
  EXPECT_EQ(row->name, "Hikers");
  EXPECT_EQ(row->emoji, "\U0001F3D5");
  EXPECT_EQ(row->color, 2);
  EXPECT_TRUE(row->group);
  EXPECT_FALSE(row->request);

  step();
  send_text(A, "g2", g);
  // An own message is prefixed "You:"; its body is "hello g2" because send_text writes "hello "
  // plus the message id.
  EXPECT_EQ(chat_of(snap(A), g)->snippet, "You: hello g2");

  // A system line of the group, as the group code writes them.
  step();
  Message line;
  line.id = "g3";
  line.convo = g;
  line.sender = id(C);
  line.kind = "sys";
  line.body = "Cy joined";
  line.ts = now();
  // It is stored as incoming and already read, so it adds nothing to the unread count.
  line.status = kStatusIncomingRead;
  ASSERT_TRUE(insert_message(*db_lock(mesh[A]), line));
  EXPECT_EQ(chat_of(snap(A), g)->snippet, "Cy joined");
}

TEST_F(SnapshotMesh, AGroupIsReachableWhenActiveWithAMemberInReach) {
  const std::string stranger = "00000000000000aa";
  // A group is reachable only when it is active, at least one other member is in reach, and its
  // groups row exists. The stranger member is in no node of the mesh, and the last case deletes
  // the groups row after saving it.
  struct Case {
    std::string id;
    std::vector<std::string> members;
    bool active;
    bool drop_groups_row;
    bool reachable;
  } cases[] = {
      {"g:1111111111111111", {id(A), id(B)}, true, false, true},
      {"g:2222222222222222", {id(A), id(B)}, false, false, false},
      {"g:3333333333333333", {id(A), stranger}, true, false, false},
      {"g:4444444444444444", {id(A), id(B)}, true, true, false},
  };
  for (const auto& c : cases) {
    group(A, c.id, "G", c.members, c.active);
    if (c.drop_groups_row) {
      ASSERT_EQ(db_lock(mesh[A])->exec(("DELETE FROM groups WHERE id='" + c.id + "'").c_str()), 0);
    }
    Message own;
    // The message id reuses the hex part of the group id, so the ids of the four cases never
    // collide.
    own.id = "m" + c.id.substr(2);
    own.convo = c.id;
    own.sender = id(A);
    own.kind = "text";
    own.body = "x";
    own.ts = now();
    own.mine = true;
    // An own text makes every group listed, so row is found even when the group is not reachable.
    ASSERT_TRUE(insert_message(*db_lock(mesh[A]), own));
  }
  Snapshot s = snap(A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const ChatRow* row = chat_of(s, c.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->reachable, c.reachable);
  }
}

TEST_F(SnapshotMesh, UnreadCountsFollowTheOpenChatAndTypingIsListed) {
  deliver(B, A, {{"k", "text"}, {"id", "u1"}, {"b", "one"}});
  deliver(B, A, {{"k", "text"}, {"id", "u2"}, {"b", "two"}});
  deliver(C, A, {{"k", "typing"}});
  Snapshot s = snap(A);
  // Both of B's texts are unread; C's typing notice adds C to the typing list without creating a
  // chat.
  EXPECT_EQ(chat_of(s, id(B))->unread, 2);
  EXPECT_EQ(s.typing, std::vector<std::string>{id(C)});

  // Opening the chat marks its incoming rows as read, so the unread count drops to 0 and the
  // status becomes incoming read.
  mesh.run(set_open_chat(mesh[A], id(B)));
  s = snap(A);
  EXPECT_EQ(chat_of(s, id(B))->unread, 0);
  EXPECT_EQ(chat_of(s, id(B))->status, kStatusIncomingRead);
  // A message that arrives while the chat is open is read at once.
  deliver(B, A, {{"k", "text"}, {"id", "u3"}, {"b", "three"}});
  EXPECT_EQ(chat_of(snap(A), id(B))->unread, 0);
  // With no chat open, the next message counts as unread again.
  mesh.run(set_open_chat(mesh[A], std::nullopt));
  deliver(B, A, {{"k", "text"}, {"id", "u4"}, {"b", "four"}});
  EXPECT_EQ(chat_of(snap(A), id(B))->unread, 1);
}

// ---------------------------------------------------------------- who, settings, key, ext

TEST(SnapshotSelf, OnboardedOnlyWithANameAndTheRadioTextAsReported) {
  AppMesh mesh(1);
  // A fresh node has no name, so it is not onboarded, and its radio text is the default.
  Snapshot s = build_snapshot(mesh[A]);
  EXPECT_EQ(s.id, mesh.id_text(A));
  EXPECT_FALSE(s.onboarded);
  EXPECT_EQ(s.radio, "Looking for people nearby");

  // A name made only of a space, a tab and a no-break space still does not count as onboarded.
  live_lock(mesh[A])->me.name = " \t\u00a0";
  EXPECT_FALSE(build_snapshot(mesh[A]).onboarded);
  mesh.name(A, "a");
  s = build_snapshot(mesh[A]);
  EXPECT_TRUE(s.onboarded);
  EXPECT_EQ(s.me, live_lock(mesh[A])->me);
}

TEST(SnapshotSelf, PreferencesTakeTheirDefaultsAndOnlyExactValuesSwitch) {
  AppMesh mesh(1);
  Messenger& m = mesh[A];
  Snapshot s = build_snapshot(m);
  EXPECT_EQ(s.theme, "system");
  // By default every switch is on except sticker_tint.
  EXPECT_TRUE(s.read_receipts && s.typing_indicator && s.notifications && s.carry && s.crossings);
  EXPECT_FALSE(s.sticker_tint);

  using Read = std::function<std::string(const Snapshot&)>;
  // Turns a pointer to a bool member into a reader giving "true" or "false", so every case
  // compares strings.
  auto flag = [](bool Snapshot::*field) -> Read {
    return [field](const Snapshot& s) { return s.*field ? "true" : "false"; };
  };
  // Cases run in order on one store, each overwriting its key. A switch moves only on the exact
  // value: "1" turns the tint on, "0" turns the others off, while "true", "false" and "00" leave
  // the default. The theme is taken as stored, even when it is empty.
  struct Case {
    const char* key;
    const char* value;
    Read read;
    const char* expected;
  } cases[] = {
      {"theme", "", [](const Snapshot& s) { return s.theme; }, ""},
      {"theme", "dark", [](const Snapshot& s) { return s.theme; }, "dark"},
      {"stickerTint", "true", flag(&Snapshot::sticker_tint), "false"},
      {"stickerTint", "1", flag(&Snapshot::sticker_tint), "true"},
      {"readReceipts", "false", flag(&Snapshot::read_receipts), "true"},
      {"readReceipts", "0", flag(&Snapshot::read_receipts), "false"},
      {"typing", "0", flag(&Snapshot::typing_indicator), "false"},
      {"notifications", "0", flag(&Snapshot::notifications), "false"},
      {"carry", "0", flag(&Snapshot::carry), "false"},
      {"crossings", "0", flag(&Snapshot::crossings), "false"},
      {"crossings", "00", flag(&Snapshot::crossings), "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    ASSERT_TRUE(put_pref(*db_lock(m), c.key, c.value));
    EXPECT_EQ(c.read(build_snapshot(m)), c.expected);
  }
}

// The expected key is computed independently: SHA-256 of the label's bytes followed by the 32-byte
// public key. Each of the first six digest bytes, taken mod 64, picks an entry of the safety
// alphabet; a byte of 200, for example, gives 200 % 64 = 8.
TEST(SnapshotSelf, TheOwnKeyIsSixEmojiOfTheLabelledX25519Key) {
  AppMesh mesh(2);
  const Key32 pub = mesh[A].own_identity.pub();
  Bytes input(kOwnKeyLabel.begin(), kOwnKeyLabel.end());
  input.insert(input.end(), pub.begin(), pub.end());
  const Key32 digest = sha256(input);
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) expected.emplace_back(kSafetyAlphabet[digest[i] % 64]);
  EXPECT_EQ(kOwnKeyLabel, "sorvane-me/1");

  const std::vector<std::string> key = build_snapshot(mesh[A]).key;
  EXPECT_EQ(key, expected);
  // A different identity gives a different key.
  EXPECT_NE(build_snapshot(mesh[B]).key, key);

  // Stopping and restarting A must reload the same identity, so the key is unchanged.
  mesh.stop(A);
  ASSERT_EQ(mesh.start(A), std::nullopt);
  EXPECT_EQ(build_snapshot(mesh[A]).key, key) << "the same identity after a restart";
}

TEST_F(SnapshotMesh, FeatureSectionsDefaultWithPeopleMetCountedFromTheStore) {
  // Not people met: a group's display row, a peer whose stored key is not 32 bytes.
  group(A, "g:0123456789abcdef", "Hikers", {id(A), id(B)}, true);
  // Stored with a 31-byte key, so this row does not count as a person met.
  ASSERT_TRUE(add_peer_if_new(*db_lock(mesh[A]), "00000000000000aa", "Odd", "x", 0, Bytes(31, 7), Bytes(91, 1), now()));
  // Blocked people still count.
  flag(A, id(C), PeerFlag::Blocked, 1);

  // The default feature sections, byte for byte. met is 2: B and C, with C still counted although
  // blocked.
  const std::string ext =
      R"({"media":null,"games":{"waiting":0,"error":null},"boardnet":{"posts":[]},)"
      R"("badges":{"mine":null,"officials":{},"lists":0},"extras":{"finds":{},"crossed":{},"met":2,"carrying":0}})";
  Snapshot s = snap(A);
  EXPECT_EQ(s.ext.dump(), ext);

  // As the window receives it: the record's keys in order, ext unchanged.
  std::string written;
  // Serialises the snapshot as the window receives it; the parse keeps key order, so the list
  // below is the record's exact order.
  write_snapshot(s, written);
  auto parsed = OrderedJson::parse(written);
  EXPECT_EQ(keys_of(parsed),
            (std::vector<std::string>{"id", "me", "onboarded", "radio", "nearby", "mesh_count", "chats", "requests",
                                      "typing", "read_receipts", "typing_indicator", "notifications", "theme",
                                      "sticker_tint", "carry", "crossings", "key", "notice", "ext"}));
  EXPECT_EQ(parsed["ext"].dump(), ext);
}

}  // namespace
}  // namespace sorvane
