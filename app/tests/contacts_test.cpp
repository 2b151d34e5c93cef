// The contact questions of the games and the board, on a seeded store and
// live state.
#include "sorvane/app/messenger/contacts.h"

#include <gtest/gtest.h>

#include "messenger_test_util.h"

namespace sorvane {
namespace {

using namespace app_test;

// One peer to seed; the defaults make an unaccepted, unblocked peer with a 32-byte key, and
// key_bytes 0 gives an empty key, as kKeyless uses.
struct Row {
  std::string id;
  std::string name;
  bool accepted = false;
  bool blocked = false;
  std::size_t key_bytes = 32;
};

// Writes the card at time 1000, then sets both flags explicitly, so seeding an id again also
// resets its flags. The ASSERTs only leave this void function on failure; the test itself goes on.
void seed(Messenger& m, const Row& r) {
  Peer p;
  p.id = r.id;
  p.name = r.name;
  p.emoji = "🙂";
  p.pub = Bytes(r.key_bytes, 1);
  p.spki = Bytes(91, 2);
  // The store lock is held for the card and both flag writes.
  auto db = db_lock(m);
  ASSERT_TRUE(upsert_peer_card(*db, p, 1000).ok());
  ASSERT_TRUE(set_peer_flag(*db, r.id, PeerFlag::Accepted, r.accepted ? 1 : 0).ok());
  ASSERT_TRUE(set_peer_flag(*db, r.id, PeerFlag::Blocked, r.blocked ? 1 : 0).ok());
}

// Ids are sixteen lowercase hex characters. AcceptedContacts shows that an uppercase variant of a
// stored id is not accepted.
const std::string kFriend = "00000000000000a1";    // accepted, keyed
const std::string kBlocked = "00000000000000a2";   // accepted but blocked
const std::string kKeyless = "00000000000000a3";   // accepted, no key
const std::string kStranger = "00000000000000a4";  // not accepted, keyed
const std::string kNameless = "00000000000000a5";  // stored with an empty name
const std::string kUnknown = "00000000000000a6";   // no row

// One node with no background tasks, so the store and live state change only through the test.
struct Contacts : ::testing::Test {
  AppMesh mesh{1, no_background_tasks()};
  Messenger& m = mesh[0];
  std::string own = own_id_text(m);

  // Five peers are seeded; kUnknown is left out on purpose, so that it has no row.
  void SetUp() override {
    seed(m, {kFriend, "Fay", true});
    seed(m, {kBlocked, "Bo", true, true});
    seed(m, {kKeyless, "Kit", true, false, 0});
    seed(m, {kStranger, "Sam"});
    seed(m, {kNameless, ""});
  }
  // Sets the own name in the live state under its lock, not in the store.
  void own_name(std::string name) { live_lock(m)->me.name = std::move(name); }
};

// A blank or whitespace-only own name falls back to "You", while any other own name comes back
// untrimmed. An id without a row gives "Friend", but a stored empty name stays empty.
TEST_F(Contacts, DisplayNames) {
  own_name(" \t ");
  EXPECT_EQ(game_display_name(m, own), "You");
  own_name("");
  EXPECT_EQ(game_display_name(m, own), "You");
  own_name("  Ann ");
  EXPECT_EQ(game_display_name(m, own), "  Ann ");
  EXPECT_EQ(game_display_name(m, kFriend), "Fay");
  EXPECT_EQ(game_display_name(m, kUnknown), "Friend");
  EXPECT_EQ(game_display_name(m, kNameless), "");
}

TEST_F(Contacts, AcceptedContacts) {
  std::string upper = kFriend;
  // Index 15 is the last character, so "…a1" becomes "…A1".
  upper[15] = 'A';
  seed(m, {upper, "Upper", true});  // even a stored row does not make the form valid
  struct Case {
    std::string id;
    bool want;
  } cases[] = {
      {kFriend, true},   {upper, false},    {kFriend.substr(1), false}, {kBlocked, false},
      {kKeyless, false}, {kStranger, false}, {kUnknown, false},          {"", false},
  };
  // The id is streamed so that a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(is_accepted_contact(m, c.id), c.want) << c.id;
}

TEST_F(Contacts, GamePlayersOfAGroup) {
  const std::string club = "00000000000000c1", left = "00000000000000c2", other = "00000000000000c3";
  {
    auto db = db_lock(m);
    const std::vector<std::string> members = {kFriend, own, kBlocked, kStranger, kKeyless, kUnknown};
    // The groups are stored with the "g:" prefix, but may_play_in_group below is given the bare
    // id. `left` differs from `club` by its last argument, false, which the cases treat as the
    // user having left it.
    ASSERT_TRUE(save_group(*db, "g:" + club, "Club", "♟", 0, own, members, 1, true).ok());
    ASSERT_TRUE(save_group(*db, "g:" + left, "Left", "♟", 0, kFriend, members, 2, false).ok());
    ASSERT_TRUE(save_group(*db, "g:" + other, "Other", "♟", 0, kFriend, {kFriend, kStranger}, 1, true).ok());
  }
  struct Case {
    std::string group, peer;
    bool want;
    const char* why;
  } cases[] = {
      {"", own, true, "outside a group, the own id"},
      {"", kFriend, true, "outside a group, an accepted contact"},
      {"", kStranger, false, "outside a group, acceptance is needed"},
      {club, own, true, "a member itself"},
      {club, kFriend, true, "an accepted member"},
      {club, kStranger, true, "an unaccepted member with a key"},
      {club, kBlocked, false, "a blocked member"},
      {club, kKeyless, false, "a member without a key"},
      {club, kUnknown, false, "a member without a row"},
      {club, kNameless, false, "not a member"},
      {left, kFriend, false, "a group the user left"},
      {left, own, false, "a group the user left, the own id"},
      {other, kStranger, false, "a group without the own id"},
      {"00000000000000c9", own, false, "no such group"},
  };
  // An empty group id asks about play outside any group, where acceptance decides. Inside a group,
  // membership, a key and not being blocked decide.
  for (const auto& c : cases) EXPECT_EQ(may_play_in_group(m, c.group, c.peer), c.want) << c.why;
}

// Only entries at one hop are expected: kKeyless at two hops is left out, whatever the acceptance
// or the last field. The expected order is 0xa1 then 0xa4.
TEST_F(Contacts, LinkedPeersAreThoseAtOneHop) {
  EXPECT_TRUE(linked_peer_ids(m).empty());
  {
    auto live = live_lock(m);
    live->reachable[kFriend] = ReachablePeer{0xa1, 1, -60, true};
    live->reachable[kStranger] = ReachablePeer{0xa4, 1, std::nullopt, false};
    live->reachable[kKeyless] = ReachablePeer{0xa3, 2, std::nullopt, true};
  }
  EXPECT_EQ(linked_peer_ids(m), (std::vector<std::uint64_t>{0xa1, 0xa4}));
}

}  // namespace
}  // namespace sorvane
