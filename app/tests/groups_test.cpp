// Groups between complete applications (AppMesh): announcing a group,
// applying or refusing cards, acknowledgements, leaving and handing over,
// and resending cards and group messages. Cards that a real admin would never
// send are sealed by hand with the sender's keys.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "messenger_test_util.h"
#include "sorvane/app/messenger/group_card.h"
#include "sorvane/app/messenger/group_resend.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wipe.h"
#include "sorvane/app/store/store.h"
#include "sorvane/app/store/store_groups.h"
#include "sorvane/app/messenger/payload_checks.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/node_identity.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// Indexes of the three nodes in the mesh, turned into peer ids by id(); the tests use them in
// place of the names Ann, Ben and Cy.
constexpr std::size_t A = 0, B = 1, C = 2;
// The group key that cards carry in "g" and that acknowledgements and leaves carry in "b"; kG,
// "g:" followed by the key, is the conversation id under which groups, display rows and lines are
// stored.
const std::string kKey = "0123456789abcdef";
const std::string kG = "g:" + kKey;
// No node holds a peer row for this id, so a line about it reads "Someone" and display_name gives
// "someone".
const std::string kStranger = "00000000000000ee";  // a member no one has a row of
// A colour as a profile stores it (ARGB).
constexpr std::int64_t kOpaqueBlack = -16777216;

// A media holder that records what it was asked to deliver, and to whom.
class RecordingMedia : public MediaFeature {
 public:
  // Keeps only the target and the message id, which is all the resend test compares; the lock lets
  // the test read the list while deliveries may still be arriving.
  Task<void> deliver(Messenger&, std::string target, Message message) override {
    std::lock_guard lock(mu_);
    delivered_.emplace_back(std::move(target), message.id);
    co_return;
  }
  // Returns a copy taken under the lock, so the caller compares it without holding the mutex.
  std::vector<std::pair<std::string, std::string>> delivered() const {
    std::lock_guard lock(mu_);
    return delivered_;
  }

 private:
  // Mutable so that the const delivered() can still lock it.
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> delivered_;
};

// Each test gets a fresh three-node mesh whose nodes share the recording media holder, so image
// messages can be checked without real media transfer.
class Groups : public ::testing::Test {
 protected:
  // Declared before mesh because members are built in declaration order, and the mesh is built
  // with this holder.
  std::shared_ptr<RecordingMedia> media = std::make_shared<RecordingMedia>();
  AppMesh mesh{3, app_test::sharing_media(media)};

  // ASSERT stops the test at once if naming, linking or meeting fails, so no test runs between
  // strangers.
  void SetUp() override { ASSERT_TRUE(app_test::name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}, {C, "Cy"}})); }

  // Meets the nodes again without naming them; the restart tests call it so the restarted node
  // learns the others once more.
  bool know_each_other() { return app_test::meet(mesh, {{A, "Ann"}, {B, "Ben"}, {C, "Cy"}}); }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  // The mesh's wall clock in milliseconds; mesh.advance moves it, so the ages and the 30 s
  // intervals below are measured against this time, not real time.
  std::int64_t now() { return mesh.time().wall_ms(); }

  std::vector<std::string> ids(const std::vector<std::size_t>& nodes) {
    std::vector<std::string> out;
    for (auto n : nodes) out.push_back(id(n));
    return out;
  }
  // The group as node i stores it, its display row written as a command would.
  void seed(std::size_t i, std::vector<std::string> members, std::string admin, std::int64_t ver,
            const std::string& name = "Hikers", const std::string& emoji = "h", bool active = true) {
    // The colour written is opaque black, as kOpaqueBlack; active false stands for a group the
    // node has left or was removed from.
    ASSERT_TRUE(save_group(*db_lock(mesh[i]), kG, name, emoji, -16777216, admin, members, ver, active));
  }
  // Every node stores the same three-member group with A as admin at version ver, as if the card
  // had already gone round.
  void seed_all(std::int64_t ver = 1) {
    for (std::size_t i : {A, B, C}) seed(i, ids({A, B, C}), id(A), ver);
  }
  // Empty when node i has no row for the group.
  std::optional<Group> group(std::size_t i, const std::string& g = kG) { return get_group(*db_lock(mesh[i]), g); }
  // -1 for a missing group, so a wait for a real version fails instead of dereferencing an empty
  // optional.
  std::int64_t ver(std::size_t i) {
    auto g = group(i);
    return g ? g->ver : -1;
  }
  // The members node i has recorded as acknowledging msg, which is either a message id or
  // card_ack_key(group, version) for a card.
  std::vector<std::string> acked(std::size_t i, const std::string& msg) { return acked_members(*db_lock(mesh[i]), msg); }
  bool has_ack(std::size_t i, const std::string& msg, std::size_t member) {
    auto list = acked(i, msg);
    return std::find(list.begin(), list.end(), id(member)) != list.end();
  }
  // Only the 'sys' rows of the conversation, in rowid order, so tests compare the exact sequence
  // of lines and catch a line written twice.
  std::vector<std::string> lines(std::size_t i, const std::string& g = kG) {
    auto db = db_lock(mesh[i]);
    Stmt s = db->prepare("SELECT body FROM messages WHERE convo=?1 AND kind='sys' ORDER BY rowid");
    // EXPECT and not ASSERT: gtest's ASSERT needs a function returning void.
    EXPECT_TRUE(s && s.bind_text(1, g));
    std::vector<std::string> out;
    while (s.step() == Stmt::Step::Row) out.emplace_back(s.column_text(0));
    return out;
  }

  // The lines come after the card is saved and acknowledged: waits for them.
  void expect_lines(std::size_t i, const std::vector<std::string>& expected) { expect_lines(i, kG, expected); }
  // The result of eventually is not checked here; the EXPECT_EQ afterwards reports the actual
  // lines if they never matched.
  void expect_lines(std::size_t i, const std::string& g, const std::vector<std::string>& expected) {
    mesh.eventually([&] { return lines(i, g) == expected; });
    EXPECT_EQ(lines(i, g), expected);
  }

  // Seals object with from's keys for to and hands it to to as a received payload, without going
  // over the radio; the tests check the outcome straight after it returns.
  void deliver(std::size_t from, std::size_t to, const OrderedJson& object) {
    take_event(mesh, to, payload_event(seal_for(mesh, from, to, object), mesh.id(from)));
  }
  // Filters what from has sent to to by "k": "gu" for cards, "gua" for acknowledgements, "gl" for
  // leaves and "text" for group texts, as the tests use them.
  std::vector<OrderedJson> sent_kind(std::size_t from, std::size_t to, const std::string& kind) {
    std::vector<OrderedJson> out;
    for (auto& o : sent_messages(mesh, from, to))
      if (o.value("k", "") == kind) out.push_back(std::move(o));
    return out;
  }
  // Counts objects of one kind waiting in from's send queue for to, read under the live lock;
  // unlike sent_kind it also sees what has no node to go to, and gives 0 when there is no queue
  // for to.
  std::size_t queued(std::size_t from, const std::string& to, const std::string& kind) {
    auto live = live_lock(mesh[from]);
    auto it = live->send_queue.find(to);
    if (it == live->send_queue.end()) return 0;
    std::size_t n = 0;
    for (const auto& o : it->second)
      if (o.value("k", "") == kind) ++n;
    return n;
  }
  // How many times the text with id msg went from from to to; a message resent twice counts 2.
  std::size_t texts_to(std::size_t from, std::size_t to, const std::string& msg) {
    std::size_t n = 0;
    for (const auto& o : sent_kind(from, to, "text"))
      if (o.value("id", "") == msg) ++n;
    return n;
  }

  // A member entry as an admin writes it, with node i's keys.
  OrderedJson entry(std::size_t i) {
    const OwnKeys& keys = mesh[i].own_identity;
    // x is the public key and s the SPKI, both base64 of node i's real keys; the name, emoji and
    // colour are placeholders that the lines never show, as the lines use each node's profile
    // name.
    return {{"i", id(i)}, {"x", base64_encode(keys.pub())}, {"s", base64_encode(keys.spki())},
            {"n", "card name"}, {"e", "e"}, {"c", 1}};
  }
  // The body travels as JSON text in "b" with version v, admin a and member entries m; each card
  // gets a new message id.
  OrderedJson card(std::int64_t v, const std::string& admin, OrderedJson members, const std::string& key = kKey) {
    OrderedJson body = {{"g", key}, {"n", "Hikers"}, {"e", "h"}, {"c", 3}, {"a", admin}, {"v", v}, {"m", members}};
    return {{"k", "gu"}, {"id", new_message_id()}, {"b", json_dump(body)}};
  }
  // Builds the member list from node indices, so each entry carries that node's real keys.
  OrderedJson card(std::int64_t v, std::size_t admin, const std::vector<std::size_t>& members) {
    OrderedJson list = OrderedJson::array();
    for (auto n : members) list.push_back(entry(n));
    return card(v, id(admin), list);
  }
  // Counts acknowledgements for kKey at version v; a missing "v" reads as -1 and matches no
  // version used here.
  std::size_t acks_of(std::size_t from, std::size_t to, std::int64_t v) {
    std::size_t n = 0;
    for (const auto& o : sent_kind(from, to, "gua"))
      if (o.value("b", "") == kKey && o.value("v", -1) == v) ++n;
    return n;
  }

  // Writes an already-sent message of node i straight into the group conversation with the given
  // timestamp, so resend tests can set how old it is; nothing is sent.
  Message own_row(std::size_t i, const std::string& msg, const std::string& kind, std::int64_t ts) {
    Message m;
    m.id = msg;
    m.convo = kG;
    m.sender = id(i);
    m.kind = kind;
    m.body = "hello " + msg;
    m.ts = ts;
    m.status = kStatusSent;
    m.mine = true;
    // EXPECT because the function returns the message; a failed insert still reports without
    // stopping the test.
    EXPECT_TRUE(insert_message(*db_lock(mesh[i]), m));
    return m;
  }
  bool leave(std::size_t i) {
    bool left = false;
    // The coroutine holds references to the messenger and to left; both outlive it because
    // mesh.run returns only after it finishes.
    auto run = [](Messenger& m, bool& out) -> Task<void> { out = co_await leave_group(m, kG); };
    mesh.run(run(mesh[i], left));
    return left;
  }
  void announce(std::size_t i, std::optional<std::vector<std::string>> to = std::nullopt) {
    // With no list the card goes to every member, as the first test shows; a list limits it to
    // those ids.
    mesh.run(announce_group(mesh[i], kG, {}, std::move(to)));
  }
};

// ---------------------------------------------------------------- announcing

TEST_F(Groups, AnnouncedGroupIsTakenInAcknowledgedAndCarriesGroupTexts) {
  // A stores no name or emoji, so the display rows B and C make fall back to "Group" with the
  // people emoji, checked below.
  seed(A, ids({A, B, C}), id(A), 1, "", "");
  announce(A);
  // Card acknowledgements are recorded under this key for group and version, not under a message
  // id.
  const std::string card_key = card_ack_key(kG, 1);
  ASSERT_TRUE(mesh.eventually([&] { return has_ack(A, card_key, B) && has_ack(A, card_key, C); }));

  for (std::size_t i : {B, C}) {
    auto g = group(i);
    ASSERT_TRUE(g);
    // Fields in order: conversation id, admin, members, version, active.
    EXPECT_EQ(*g, (Group{kG, id(A), ids({A, B, C}), 1, true}));
    auto row = get_peer(*db_lock(mesh[i]), kG);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "Group");
    EXPECT_EQ(row->emoji, "\U0001F465");
    EXPECT_EQ(row->color, -16777216);
    expect_lines(i, std::vector<std::string>{"Ann added you"});
  }
  // The notification comes after the card is handled, so it is waited for before the count is
  // checked.
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.ui(B).notifications().empty(); }));
  auto notes = mesh.ui(B).notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (RecordingUi::Notification{"", "Ann added you to the group"}));

  // The card A sent lists every member with the keys their ids derive from.
  auto cards = sent_kind(A, B, "gu");
  ASSERT_EQ(cards.size(), 1u);
  // Reading with B's id marks B's own entry; members keep the order A, B, C, so entry 1 is B's and
  // entry 0 carries Ann's profile name.
  auto body = read_group_card(cards[0].value("b", ""), id(B));
  ASSERT_TRUE(body);
  ASSERT_EQ(body->members.size(), 3u);
  EXPECT_EQ(body->members[0].name, "Ann");
  EXPECT_FALSE(body->members[0].own);
  EXPECT_TRUE(body->members[1].own);

  // A text in the group conversation goes to each member as a "text" whose "g" names the group
  // key.
  Message text = own_row(A, "t1", "text", now());
  mesh.run(transmit_message(mesh[A], kG, text, 0));
  ASSERT_TRUE(mesh.eventually([&] { return has_ack(A, "t1", B) && has_ack(A, "t1", C); }));
  auto carried = sent_kind(A, C, "text");
  ASSERT_EQ(carried.size(), 1u);
  // Every group text to C carries the key in "g"; here it is the one sent.
  EXPECT_EQ(carried[0].value("g", ""), kKey);
}

// ---------------------------------------------------------------- card rules

TEST_F(Groups, AFullGroupWithLongNamesStillReachesItsMembers) {
  // Thirty people A knows, each under the longest name a card carries, in
  // four-byte characters; with A and B the group is full.
  std::vector<std::string> members = ids({A, B});
  // Each character is a four-byte UTF-8 emoji, so each name is kMemberNameChars of them.
  std::string long_name;
  for (std::size_t i = 0; i < kMemberNameChars; ++i) long_name += "\U0001F600";
  {
    auto db = db_lock(mesh[A]);
    // Generated keys from seed 100 up fill the group to kGroupMemberLimit; each is added to A's
    // peers so A has their keys for the card.
    for (std::uint64_t seed = 100; members.size() < kGroupMemberLimit; ++seed) {
      const OwnKeys keys = seeded_keys(seed);
      const std::string peer = peer_id_text(keys.id());
      ASSERT_TRUE(add_peer_if_new(*db, peer, long_name, "\U0001F600", kOpaqueBlack, keys.pub(), keys.spki(), 1));
      members.push_back(peer);
    }
  }
  seed(A, members, id(A), 1);
  // Sent to B only, since the generated members have no node in the mesh.
  announce(A, std::vector<std::string>{id(B)});
  ASSERT_TRUE(mesh.eventually([&] { return group(B).has_value(); })) << "the card never arrived";
  EXPECT_EQ(group(B)->members, members);
  EXPECT_TRUE(group(B)->active);
  // B acknowledges version 1 exactly once.
  EXPECT_TRUE(mesh.eventually([&] { return acks_of(B, A, 1) == 1; }));
  // Only as much of the names as it takes went.
  auto stranger = get_peer(*db_lock(mesh[B]), members.back());
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(stranger->name.empty());
  // B's row for a generated member holds a non-empty prefix of the long name: the card carried a
  // clipped name.
  EXPECT_TRUE(long_name.starts_with(stranger->name));
  // Every payload A put on the radio fits within kMaxEnvelopeText.
  for (const auto& sent : mesh.radio().sent(mesh.id(A))) EXPECT_LE(sent.payload.size(), kMaxEnvelopeText);
}

// Works on the card text alone, without a mesh, at a fixed time.
TEST(GroupCardText, ClipsNamesOnlyAsFarAsItTakes) {
  GroupCard card;
  card.g = "0123456789abcdef";
  card.name = "Hikers";
  card.admin = "00000000000000aa";
  card.ver = 7;
  std::string long_name;
  for (std::size_t i = 0; i < kMemberNameChars; ++i) long_name += "\U0001F600";
  for (std::uint64_t seed = 100; card.members.size() < kGroupMemberLimit; ++seed) {
    const OwnKeys keys = seeded_keys(seed);
    CardMember member;
    member.id = peer_id_text(keys.id());
    member.x.assign(keys.pub().begin(), keys.pub().end());
    member.spki = keys.spki();
    // The first two members have the short name "Ann", every other one the long name.
    member.name = card.members.size() < 2 ? "Ann" : long_name;
    member.emoji = "\U0001F600";
    member.color = kOpaqueBlack;
    card.members.push_back(std::move(member));
  }
  // A fixed time, as card_travels and travelling_card_text both take the time and the result must
  // not follow the clock.
  const std::int64_t now = 1'765'000'000'000;
  EXPECT_FALSE(card_travels(write_group_card(card), now)) << "the whole card is too long";
  const std::string text = travelling_card_text(card, now);
  EXPECT_TRUE(card_travels(text, now));
  // Read with an empty id, so only ids, keys, names and version are compared.
  auto back = read_group_card(text, "");
  ASSERT_TRUE(back);
  // Clipping shortens names but drops no member, and ids and keys come back unchanged.
  ASSERT_EQ(back->members.size(), card.members.size());
  for (std::size_t i = 0; i < card.members.size(); ++i) {
    EXPECT_EQ(back->members[i].id, card.members[i].id);
    EXPECT_EQ(back->members[i].x, card.members[i].x);
    EXPECT_EQ(back->members[i].spki, card.members[i].spki);
    EXPECT_TRUE(card.members[i].name.starts_with(back->members[i].name));
  }
  EXPECT_EQ(back->members[0].name, "Ann") << "a short name stays whole";
  // Member 4 has the long name; it comes back as its first 16 characters.
  EXPECT_EQ(back->members[4].name, clip_chars(long_name, 16)) << "clipped no further than needed";
  EXPECT_EQ(back->ver, 7);
  // A card that travels as it is goes unchanged.
  card.members.resize(8);
  EXPECT_EQ(travelling_card_text(card, now), write_group_card(card));
}

TEST_F(Groups, CardsFromAnyoneButTheAdminOrOutOfOrderAreNotApplied) {
  // B stores version 2 with A as admin; the cards below test versions 3, 1, 2 and the int64
  // maximum against it.
  seed(B, ids({A, B, C}), id(A), 2);
  const auto lines_before = lines(B);

  deliver(C, B, card(3, C, {A, B, C}));  // higher version, but C is not the admin
  EXPECT_EQ(ver(B), 2);
  // A card not from the stored admin gets no acknowledgement either.
  EXPECT_TRUE(sent_kind(B, C, "gua").empty());

  deliver(A, B, card(1, A, {A, B}));  // older: not even acknowledged
  EXPECT_EQ(acks_of(B, A, 1), 0u);
  // Resending the stored version lets a lost acknowledgement be made good without changing the
  // row.
  deliver(A, B, card(2, A, {A, B}));  // the stored version: acknowledged again, nothing stored
  EXPECT_EQ(acks_of(B, A, 2), 1u);
  EXPECT_EQ(group(B)->members, ids({A, B, C}));

  // The highest possible version is neither stored nor acknowledged: B's acknowledgements to A
  // stay at the single one for version 2.
  OrderedJson highest = card(std::numeric_limits<std::int64_t>::max(), A, {A, B});
  deliver(A, B, highest);
  EXPECT_EQ(ver(B), 2);
  EXPECT_TRUE(sent_kind(B, A, "gua").size() == 1);
  // No line was written by any of these cards.
  expect_lines(B, lines_before);

  // An unknown group whose admin is not among its members.
  OrderedJson list = OrderedJson::array({entry(B), entry(C)});
  // A group B does not know, with admin A missing from the members: not stored and not
  // acknowledged, so the count stays 1.
  deliver(A, B, card(1, id(A), list, "fedcba9876543210"));
  EXPECT_FALSE(group(B, "g:fedcba9876543210"));
  EXPECT_EQ(sent_kind(B, A, "gua").size(), 1u);
}

TEST_F(Groups, MembersWithoutUsableKeysAreLeftOutTheRestApplies) {
  OrderedJson short_x = entry(C);
  // A 31-byte public key, one byte short of the 32 the other entries carry.
  short_x["x"] = base64_encode(Bytes(31, 1));
  // B's own entry carries only an id; C's entry has the short key.
  OrderedJson list = OrderedJson::array({entry(A), {{"i", id(B)}}, short_x});
  deliver(A, B, card(1, id(A), list));
  auto g = group(B);
  ASSERT_TRUE(g);
  // C is left out for its key, while B, whose entry carries only its id, is still listed; the
  // group is still stored and active.
  EXPECT_EQ(g->members, ids({A, B}));
  EXPECT_TRUE(g->active);
  EXPECT_EQ(acks_of(B, A, 1), 1u);
}

TEST_F(Groups, LinesTellWhoJoinedLeftAndWhoIsAdmin) {
  // B stores A, B and the stranger at version 1.
  seed(B, {id(A), id(B), kStranger}, id(A), 1);
  // Version 2 drops the stranger and adds C: "Cy joined" and "Someone left"; version 3 keeps the
  // members but names B admin, which adds the third line.
  deliver(A, B, card(2, A, {A, B, C}));
  deliver(A, B, card(3, id(B), OrderedJson::array({entry(A), entry(B), entry(C)})));
  expect_lines(B, (std::vector<std::string>{"Cy joined", "Someone left", "You're now the group admin"}));
  EXPECT_EQ(group(B)->admin, id(B));
  // With no peer row the display name is lower-case "someone", while the line above starts with a
  // capital.
  EXPECT_EQ(display_name(mesh[B], kStranger), "someone");
  EXPECT_EQ(display_name(mesh[B], id(C)), "Cy");

  const std::string other = "g:fedcba9876543210";
  // C stores a second group with members A and C, admin A, version 1.
  ASSERT_TRUE(save_group(*db_lock(mesh[C]), other, "Other", "o", 0, id(A), ids({A, C}), 1, true));
  OrderedJson only_a = card(2, id(A), OrderedJson::array({entry(A)}), "fedcba9876543210");
  // A card without C for that group removes C: the line is written and the row is made inactive
  // rather than deleted.
  deliver(A, C, only_a);
  expect_lines(C, other, std::vector<std::string>{"You were removed from the group"});
  EXPECT_FALSE(group(C, other)->active);
}

TEST_F(Groups, AddingPicksUnblockedKnownPeersNotYetMembers) {
  // C is blocked on A.
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[A]), id(C), PeerFlag::Blocked, 1));
  // From B, the stranger, blocked C, member A and B again, only B is picked, and only once.
  EXPECT_EQ(add_to_group_picks(mesh[A], ids({A}), {id(B), kStranger, id(C), id(A), id(B)}), ids({B}));
}

// ---------------------------------------------------------------- failure to save

TEST_F(Groups, ACardThatCannotBeSavedIsNotAcknowledgedAndComesAgain) {
  // A temporary trigger makes every insert into groups on B abort, so storing the card fails; exec
  // gives 0 when the statement ran.
  ASSERT_EQ(db_lock(mesh[B])->exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON groups "
                                   "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"),
            0);
  seed(A, ids({A, B, C}), id(A), 1);
  announce(A);
  // C is unaffected and acknowledges, while B fails to store.
  ASSERT_TRUE(mesh.eventually([&] { return has_ack(A, card_ack_key(kG, 1), C); }));
  // After 30 s A resends to B, which has not acknowledged.
  mesh.advance(30s);
  ASSERT_TRUE(mesh.eventually([&] { return sent_kind(A, B, "gu").size() >= 2; }));
  // B neither acknowledges, stores nor writes a line for a card it could not save, so A keeps
  // resending.
  EXPECT_TRUE(sent_kind(B, A, "gua").empty());
  EXPECT_FALSE(group(B));
  EXPECT_TRUE(lines(B).empty());

  // With the trigger gone, up to five further 30 s periods are given, each with 1 s to see B's
  // acknowledgement.
  ASSERT_EQ(db_lock(mesh[B])->exec("DROP TRIGGER refuse"), 0);
  for (int i = 0; i < 5 && !has_ack(A, card_ack_key(kG, 1), B); ++i) {
    mesh.advance(30s);
    mesh.eventually([&] { return has_ack(A, card_ack_key(kG, 1), B); }, 1s);
  }
  EXPECT_TRUE(has_ack(A, card_ack_key(kG, 1), B));
  EXPECT_EQ(ver(B), 1);
  // B got the card more than once, but the line is written once.
  expect_lines(B, std::vector<std::string>{"Ann added you"});
}

// ---------------------------------------------------------------- resending

TEST_F(Groups, AMemberOutOfReachGetsTheCardAndTextsOnContact) {
  seed_all();
  // Cut A and C apart, so only B takes version 2 and the text.
  mesh.cut(A, C);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, C); }));
  seed(A, ids({A, B, C}), id(A), 2);
  announce(A);
  Message text = own_row(A, "t1", "text", now());
  mesh.run(transmit_message(mesh[A], kG, text, 0));
  ASSERT_TRUE(mesh.eventually([&] { return has_ack(A, card_ack_key(kG, 2), B) && has_ack(A, "t1", B); }));
  EXPECT_EQ(ver(C), 1);

  mesh.restore(A, C);
  ASSERT_TRUE(mesh.eventually([&] { return mesh.reaches(A, C); }));
  // true stands for contact: cards and then messages not yet acknowledged by C go to C.
  mesh.run(resend_group_cards(mesh[A], id(C), true));
  mesh.run(resend_group_messages(mesh[A], id(C), true));
  ASSERT_TRUE(mesh.eventually([&] { return has_ack(A, card_ack_key(kG, 2), C) && has_ack(A, "t1", C); }));
  EXPECT_EQ(ver(C), 2);
  EXPECT_TRUE(get_message(*db_lock(mesh[C]), "t1"));
  // Nothing goes again to a member that has acknowledged it all.
  const auto before = sent_messages(mesh, A, B).size();
  mesh.run(resend_group_cards(mesh[A], id(B), true));
  mesh.run(resend_group_messages(mesh[A], id(B), true));
  EXPECT_EQ(sent_messages(mesh, A, B).size(), before);
}

TEST_F(Groups, CardsAreResentToAMemberAtMostEvery30Seconds) {
  // An id with no node: what goes to it stays queued, so the queue counts each resend.
  const std::string away = "00000000000000dd";
  seed(A, {id(A), id(B), away}, id(A), 1);
  // The first sweep queues one card; at 20 s nothing more, and at 30 s a second.
  mesh.run(resend_group_cards(mesh[A], away, false));
  EXPECT_EQ(queued(A, away, "gu"), 1u);
  mesh.advance(20s);
  mesh.run(resend_group_cards(mesh[A], away, false));
  EXPECT_EQ(queued(A, away, "gu"), 1u);
  mesh.advance(10s);
  mesh.run(resend_group_cards(mesh[A], away, false));
  EXPECT_EQ(queued(A, away, "gu"), 2u);
  // An acknowledgement of an older version does not count.
  ASSERT_TRUE(add_group_ack(*db_lock(mesh[A]), card_ack_key(kG, 0), away));
  mesh.run(resend_group_cards(mesh[A], away, true));
  EXPECT_EQ(queued(A, away, "gu"), 3u);
  // The acknowledgement of the current version stops further resends, even on contact.
  ASSERT_TRUE(add_group_ack(*db_lock(mesh[A]), card_ack_key(kG, 1), away));
  mesh.run(resend_group_cards(mesh[A], away, true));
  EXPECT_EQ(queued(A, away, "gu"), 3u);
}

TEST_F(Groups, ANonAdminNeverResendsCards) {
  // B stores A as admin, so B has no card to resend.
  seed(B, ids({A, B, C}), id(A), 1);
  mesh.run(resend_group_cards(mesh[B], id(C), true));
  EXPECT_TRUE(sent_kind(B, C, "gu").empty());
}

TEST_F(Groups, OnlyRecentUnacknowledgedOwnMessagesOfTheResentKindsGoAgain) {
  seed(A, ids({A, B, C}), id(A), 1);
  mesh.cut(A, C);  // what goes to C is handed to the radio but never acknowledged
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, C); }));
  const std::int64_t t = now();
  // Ages against now: "old" is one millisecond over a day, "wave" and "line" are kinds that are
  // not resent, "fresh" is 10 s old, "due" and "photo" 25 s.
  own_row(A, "old", "text", t - 86'400'001);
  own_row(A, "wave", "wave", t - 60'000);
  own_row(A, "line", "sys", t - 60'000);
  own_row(A, "fresh", "text", t - 10'000);
  own_row(A, "due", "text", t - 25'000);
  own_row(A, "photo", "image", t - 25'000);

  // A sweep without contact sends only "due"; "fresh" is too young, and "photo" goes through media
  // rather than as text.
  mesh.run(resend_group_messages(mesh[A], id(C), false));
  EXPECT_EQ(texts_to(A, C, "due"), 1u);
  for (const char* never : {"old", "wave", "line", "fresh"}) EXPECT_EQ(texts_to(A, C, never), 0u) << never;
  // The image is handed to the media holder with C as target, not sent as text.
  EXPECT_EQ(media->delivered(), (std::vector<std::pair<std::string, std::string>>{{id(C), "photo"}}));
  auto wire = sent_kind(A, C, "text");
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].value("g", ""), kKey);

  // On contact the fresh one goes at once; a sweep 10 s later sends nothing again.
  mesh.run(resend_group_messages(mesh[A], id(C), true));
  EXPECT_EQ(texts_to(A, C, "fresh"), 1u);
  EXPECT_EQ(texts_to(A, C, "due"), 2u);
  // 10 s later neither message is old enough since its last send to go again.
  mesh.advance(10s);
  mesh.run(resend_group_messages(mesh[A], id(C), false));
  EXPECT_EQ(texts_to(A, C, "fresh"), 1u);
  EXPECT_EQ(texts_to(A, C, "due"), 2u);
  EXPECT_EQ(texts_to(A, C, "old"), 0u);
}

// ---------------------------------------------------------------- leaving

TEST_F(Groups, AMemberLeavesTheAdminTakesItInAndTellsTheOthers) {
  seed_all();
  mesh.cut(A, C);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, C); }));
  // B leaves while A can reach B but not C.
  const bool left = leave(B);
  ASSERT_TRUE(left);
  // B keeps the group with itself taken out and marks it inactive.
  EXPECT_EQ(group(B)->members, ids({A, C}));
  EXPECT_FALSE(group(B)->active);
  expect_lines(B, std::vector<std::string>{"You left the group"});

  // A takes the leave in as version 2; C drops B from its row as well.
  ASSERT_TRUE(mesh.eventually([&] { return ver(A) == 2 && group(C)->members == ids({A, C}); }));
  EXPECT_EQ(*group(A), (Group{kG, id(A), ids({A, C}), 2, true}));
  EXPECT_EQ(ver(C), 1);  // a plain member takes the leave in without a new version
  expect_lines(A, std::vector<std::string>{"Ben left"});
  expect_lines(C, std::vector<std::string>{"Ben left"});
  // A's new card waits in A's queue for C while C is out of reach.
  EXPECT_EQ(queued(A, id(C), "gu"), 1u);  // the new card waits for C
  // The leaver gets it too, which tells it that its leave was taken in.
  ASSERT_TRUE(mesh.eventually([&] { return !has_left_mark(*db_lock(mesh[B]), kG); }));
  EXPECT_FALSE(group(B)->active);

  mesh.restore(A, C);
  ASSERT_TRUE(mesh.eventually([&] { return mesh.reaches(A, C); }));
  // On contact C gets version 2; its lines stay at the one "Ben left" it already wrote.
  mesh.run(resend_group_cards(mesh[A], id(C), true));
  ASSERT_TRUE(mesh.eventually([&] { return ver(C) == 2; }));
  expect_lines(C, std::vector<std::string>{"Ben left"});
}

TEST_F(Groups, AnAdminLeavingHandsOverAndSendsNoLeave) {
  // From version 4 the handover makes version 5 with B as admin; A's own row is inactive.
  seed_all(4);
  const bool left = leave(A);
  ASSERT_TRUE(left);
  EXPECT_EQ(*group(A), (Group{kG, id(B), ids({B, C}), 5, false}));
  ASSERT_TRUE(mesh.eventually([&] { return ver(B) == 5 && ver(C) == 5; }));
  EXPECT_EQ(*group(B), (Group{kG, id(B), ids({B, C}), 5, true}));
  expect_lines(B, (std::vector<std::string>{"Ann left", "You're now the group admin"}));
  expect_lines(C, std::vector<std::string>{"Ann left"});
  expect_lines(A, std::vector<std::string>{"You left the group"});
  // A leaving admin sends no "gl": the card naming B as admin tells the others.
  for (std::size_t to : {B, C}) EXPECT_TRUE(sent_kind(A, to, "gl").empty());
  // Both acknowledged the handover: nothing more is owed.
  ASSERT_TRUE(mesh.eventually([&] { return !get_handover(*db_lock(mesh[A]), kG); }));
}

TEST_F(Groups, AHandoverMissedByAMemberIsServedOnContact) {
  seed_all();
  mesh.cut(A, C);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, C); }));
  ASSERT_TRUE(leave(A));
  ASSERT_TRUE(mesh.eventually([&] { return ver(B) == 2; }));
  // Until C learns of the handover it refuses the new admin's cards.
  deliver(B, C, card(3, B, {B, C}));
  EXPECT_EQ(ver(C), 1);
  // A keeps the handover while C has not acknowledged it.
  ASSERT_TRUE(get_handover(*db_lock(mesh[A]), kG));

  mesh.restore(A, C);
  ASSERT_TRUE(mesh.eventually([&] { return mesh.reaches(A, C); }));
  mesh.run(resend_group_cards(mesh[A], id(C), true));
  ASSERT_TRUE(mesh.eventually([&] { return ver(C) == 2 && group(C)->admin == id(B); }));
  ASSERT_TRUE(mesh.eventually([&] { return !get_handover(*db_lock(mesh[A]), kG); }));
  // Once C has the handover, B's card applies and C acknowledges it to B.
  deliver(B, C, card(3, B, {B, C}));
  EXPECT_EQ(ver(C), 3);
  EXPECT_EQ(acks_of(C, B, 3), 1u);
}

TEST_F(Groups, ALeaveLostWithARestartIsToldAgainAndADeliberateAddStillWorks) {
  seed_all();
  // B can reach neither A nor C, so its leave stays queued.
  mesh.cut(A, B);
  mesh.cut(B, C);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(B, A) && !mesh.reaches(B, C); }));
  const bool left = leave(B);
  ASSERT_TRUE(left);
  EXPECT_TRUE(has_left_mark(*db_lock(mesh[B]), kG));

  // A card the admin made before the leave reached it still lists B:
  // acknowledged, not applied, answered with the leave again.
  seed(A, ids({A, B, C}), id(A), 2);
  // A's version 2 still lists B: B stores the version but stays inactive and keeps its left mark.
  deliver(A, B, card(2, A, {A, B, C}));
  EXPECT_EQ(ver(B), 2);
  EXPECT_FALSE(group(B)->active);
  EXPECT_TRUE(has_left_mark(*db_lock(mesh[B]), kG));
  // One acknowledgement and two leaves wait for A: the leave itself and the one answering the
  // card.
  EXPECT_EQ(queued(B, id(A), "gua"), 1u);
  EXPECT_EQ(queued(B, id(A), "gl"), 2u);
  expect_lines(B, std::vector<std::string>{"You left the group"});

  // Every queued leave is lost with the restart; the mark is not.
  mesh.stop(B);
  // The queue is held in memory, so after B's restart no leave is queued; the left mark, in B's
  // store, remains.
  ASSERT_FALSE(mesh.start(B));
  EXPECT_EQ(queued(B, id(A), "gl"), 0u);
  // A never got the leave, so B is still listed.
  EXPECT_EQ(group(A)->members, ids({A, B, C}));
  mesh.restore(A, B);
  mesh.restore(B, C);
  ASSERT_TRUE(know_each_other());

  // On contact B tells the admin again; the admin's card without B ends the mark.
  ASSERT_TRUE(mesh.eventually([&] { return group(A)->members == ids({A, C}); }));
  EXPECT_EQ(ver(A), 3);
  expect_lines(A, std::vector<std::string>{"Ben left"});
  ASSERT_TRUE(mesh.eventually([&] { return !has_left_mark(*db_lock(mesh[B]), kG); }));
  EXPECT_FALSE(group(B)->active);
  expect_lines(B, std::vector<std::string>{"You left the group"});
  // B's removal from the card brings no notification to B.
  EXPECT_EQ(mesh.ui(B).notifications().size(), 0u);

  // Now A adds B back on purpose.
  ASSERT_EQ(group(B)->members, ids({A, C}));
  EXPECT_EQ(ver(B), 3);
  // B is re-added deliberately at version 4 and listed last.
  seed(A, ids({A, C, B}), id(A), 4);
  announce(A);
  ASSERT_TRUE(mesh.eventually([&] { return ver(B) == 4; }));
  EXPECT_TRUE(group(B)->active);
  // The add is taken at once: the left mark was already cleared, so the card is applied and B is
  // active again.
  expect_lines(B, (std::vector<std::string>{"You left the group", "Ann added you"}));
}

TEST_F(Groups, TheCardOwedToALeaverOutlastsTheAdminsRestartAndAReAddWorksAtOnce) {
  seed_all();
  // Whatever A sends B is lost in the air: the card without B never arrives.
  const std::uint64_t a = mesh.id(A), b = mesh.id(B);
  // Every payload A sends B is dropped, so B never learns that its leave was taken in.
  mesh.radio().drop_if([a, b](std::uint64_t from, std::uint64_t to, const Bytes&) { return from == a && to == b; });
  ASSERT_TRUE(leave(B));
  ASSERT_TRUE(mesh.eventually([&] { return ver(A) == 2 && group(C)->members == ids({A, C}); }));
  EXPECT_EQ(group(A)->members, ids({A, C}));
  expect_lines(A, std::vector<std::string>{"Ben left"});
  EXPECT_TRUE(has_left_mark(*db_lock(mesh[B]), kG));

  // A restarts before the card reaches B; the air carries again.
  mesh.stop(A);
  // An empty predicate stops dropping.
  mesh.radio().drop_if({});
  ASSERT_FALSE(mesh.start(A));
  ASSERT_TRUE(know_each_other());

  // The card owed to B survives A's restart and, once sent, clears B's left mark.
  ASSERT_TRUE(mesh.eventually([&] { return !has_left_mark(*db_lock(mesh[B]), kG); }))
      << "B is still marked as leaving";
  EXPECT_EQ(group(B)->members, ids({A, C}));
  EXPECT_FALSE(group(B)->active);
  // Once B acknowledges, A owes no card.
  ASSERT_TRUE(mesh.eventually([&] { return owed_cards(*db_lock(mesh[A])).empty(); })) << "acknowledged: owed no more";

  // A adds B back on purpose: taken at the first try, and nobody sees B leave again.
  const std::size_t leaves = sent_kind(B, A, "gl").size();
  seed(A, ids({A, C, B}), id(A), 3);
  announce(A);
  ASSERT_TRUE(mesh.eventually([&] { return ver(B) == 3 && ver(C) == 3; }));
  EXPECT_TRUE(group(B)->active);
  expect_lines(B, (std::vector<std::string>{"You left the group", "Ann added you"}));
  expect_lines(C, (std::vector<std::string>{"Ben left", "Ben joined"}));
  // 30 s of mesh time plus 200 ms of real time gives any resend of a leave its chance to go.
  mesh.advance(Millis(30'000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sent_kind(B, A, "gl").size(), leaves) << "the re-add was refused";
  EXPECT_EQ(group(A)->members, ids({A, C, B}));
  EXPECT_EQ(ver(A), 3);
}

TEST_F(Groups, TheCardOwedToALeaverIsKeptUntilItsAcknowledgement) {
  // B hears none of it: only the acknowledgements sealed by hand reach A.
  const std::uint64_t a = mesh.id(A), b = mesh.id(B);
  mesh.radio().drop_if([a, b](std::uint64_t from, std::uint64_t to, const Bytes&) { return from == a && to == b; });
  // A stores version 5 without B and owes B that card.
  seed(A, ids({A, C}), id(A), 5);
  ASSERT_TRUE(put_owed_card(*db_lock(mesh[A]), OwedCard{kG, id(B), 5}));
  // On contact A sends B the owed card even though B is no member.
  mesh.run(resend_group_cards(mesh[A], id(B), true));
  auto cards = sent_kind(A, B, "gu");
  ASSERT_EQ(cards.size(), 1u);
  auto card = read_group_card(cards[0].value("b", ""), id(B));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->ver, 5);
  // An older version's acknowledgement (a stale card the leaver refused) ends nothing.
  deliver(B, A, OrderedJson{{"k", "gua"}, {"id", "x1"}, {"b", kKey}, {"v", 4}});
  // The acknowledgement of version 4 leaves the owed card in place.
  EXPECT_TRUE(get_owed_card(*db_lock(mesh[A]), kG, id(B)));
  // A leave told again is answered with the card.
  deliver(B, A, OrderedJson{{"k", "gl"}, {"id", "x2"}, {"b", kKey}});
  EXPECT_EQ(sent_kind(A, B, "gu").size(), 2u);
  deliver(B, A, OrderedJson{{"k", "gua"}, {"id", "x3"}, {"b", kKey}, {"v", 5}});
  // The acknowledgement of version 5 ends the debt, and a further contact sends nothing.
  EXPECT_FALSE(get_owed_card(*db_lock(mesh[A]), kG, id(B)));
  mesh.run(resend_group_cards(mesh[A], id(B), true));
  EXPECT_EQ(sent_kind(A, B, "gu").size(), 2u);

  // Listed again, the leaver is owed nothing: the current card is a member's.
  ASSERT_TRUE(put_owed_card(*db_lock(mesh[A]), OwedCard{kG, id(B), 5}));
  // Version 6 lists B again, so the next resend drops the owed card instead of sending it.
  seed(A, ids({A, C, B}), id(A), 6);
  mesh.run(resend_group_cards(mesh[A], id(B), true));
  EXPECT_FALSE(get_owed_card(*db_lock(mesh[A]), kG, id(B)));
}

TEST_F(Groups, ALeaveGoesToTheAdminOnContactWhileItIsNotTakenIn) {
  // B stores the group inactive without itself and keeps the left mark, as after a leave not yet
  // taken in.
  seed(B, ids({A, C}), id(A), 1, "Hikers", "h", false);
  ASSERT_TRUE(put_left_mark(*db_lock(mesh[B]), kG));
  // Nothing to C, which is not the admin; nothing to A without contact.
  mesh.run(resend_group_cards(mesh[B], id(C), true));
  mesh.run(resend_group_cards(mesh[B], id(A), false));
  EXPECT_TRUE(sent_kind(B, A, "gl").empty());
  // On contact the leave goes to A once, with the key in "b".
  mesh.run(resend_group_cards(mesh[B], id(A), true));
  auto leaves = sent_kind(B, A, "gl");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].value("b", ""), kKey);
  EXPECT_TRUE(sent_kind(B, C, "gl").empty());
}

TEST_F(Groups, AcknowledgementsOnlyFromMembersToTheAdmin) {
  seed(A, ids({A, B}), id(A), 1);
  seed(B, ids({A, B, C}), id(A), 1);
  // Version 9 matches no card; acknowledgements are still recorded under card_ack_key for that
  // version.
  const OrderedJson ack = {{"k", "gua"}, {"id", "x1"}, {"b", kKey + "tail"}, {"v", 9}};
  deliver(B, A, ack);
  deliver(C, A, ack);  // not a member
  deliver(C, B, ack);  // B is not the admin
  // Only B's acknowledgement counts: C is no member of A's group, and B is not the admin.
  EXPECT_EQ(acked(A, card_ack_key(kG, 9)), ids({B}));
  EXPECT_TRUE(acked(B, card_ack_key(kG, 9)).empty());
}

TEST_F(Groups, ErasingForgetsGroupsLeft) {
  ASSERT_TRUE(put_left_mark(*db_lock(mesh[B]), kG));
  // A handover for another group.
  ASSERT_TRUE(put_handover(*db_lock(mesh[B]), GroupHandover{"g:fedcba9876543210", 3, ids({A, C})}));
  // The wipe has to clear the left marks and handovers too.
  wipe(mesh[B]);
  auto db = db_lock(mesh[B]);
  EXPECT_FALSE(has_left_mark(*db, kG));
  EXPECT_TRUE(handovers(*db).empty());
  // The table itself may be back by now: the work the meeting started reads it,
  // and a read creates it. Empty is what counts, rows of every kind.
  Stmt s = db->prepare("SELECT COUNT(*) FROM group_leaves");
  ASSERT_TRUE(s && s.step() == Stmt::Step::Row);
  // Zero rows, whatever their kind.
  EXPECT_EQ(s.column_int(0), 0);
}

}  // namespace
}  // namespace sorvane
