// Saving the own profile and the own card's version across saves and starts.
#include "sorvane/app/messenger/own_card.h"

#include <gtest/gtest.h>

#include "messenger_test_util.h"

namespace sorvane {
namespace {

using namespace app_test;

// Collects the version of every card node i's radio has received so far, in the order they were
// sent.
std::vector<std::uint16_t> versions(AppMesh& mesh, std::size_t i) {
  std::vector<std::uint16_t> out;
  for (const auto& c : mesh.radio().cards(mesh.id(i))) out.push_back(c.version);
  return out;
}

// Waits until node i's radio holds n cards.
bool cards_reach(AppMesh& mesh, std::size_t i, std::size_t n) {
  // Waits for an exact count, so a test must account for every card sent, re-sends included.
  return AppMesh::eventually([&] { return mesh.radio().cards(mesh.id(i)).size() == n; });
}

// A name of only blanks normalises to empty, and such a save must leave no stored profile, no
// window change and no card.
TEST(OwnCard, ABlankNameChangesNothing) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  const int changes = mesh.ui(0).settled_changes();
  CardFields p = live_lock(m)->me;
  p.name = " \t ";
  save_profile(m, p);
  EXPECT_FALSE(get_pref(*db_lock(m), kPrefMe).has_value());
  EXPECT_EQ(live_lock(m)->me.name, "");
  EXPECT_EQ(mesh.ui(0).changes(), changes);
  // The absence of a card cannot be waited for, so the test gives a publish 50 ms to show up
  // before checking that none did.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(mesh.radio().cards(mesh.id(0)).empty());
}

// The expected state is the normalised profile: the name is trimmed to "Ann", and "Female" goes
// out on the card as "f".
TEST(OwnCard, SavingStoresTheProfileAndPublishesTheFirstVersion) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  const int changes = mesh.ui(0).settled_changes();
  CardFields p = live_lock(m)->me;
  p.name = "  Ann ";
  p.gender = "Female";
  save_profile(m, p);

  CardFields saved = normalise_profile(p);
  EXPECT_EQ(saved.name, "Ann");
  EXPECT_EQ(get_pref(*db_lock(m), kPrefMe), card_fields_json(saved));
  EXPECT_EQ(live_lock(m)->me, saved);
  EXPECT_EQ(mesh.ui(0).changes(), changes + 1);
  // The first card ever published carries version 1, and that version is stored as the text "1".
  ASSERT_TRUE(cards_reach(mesh, 0, 1));
  auto card = mesh.radio().cards(mesh.id(0))[0];
  EXPECT_EQ(card.version, 1);
  EXPECT_FALSE(card.ghost);
  auto id = verify_card(card.card);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->id, mesh.id(0));
  EXPECT_EQ(id->name, "Ann");
  EXPECT_EQ(id->gender, "f");
  EXPECT_EQ(get_pref(*db_lock(m), kPrefCardVer), "1");
}

// Counts of cards start again after a restart, because the new station's list holds only the cards
// sent since it started.
TEST(OwnCard, TheVersionRisesOnlyWithAChange) {
  AppMesh mesh(1);
  mesh.name(0, "Ann");
  ASSERT_TRUE(cards_reach(mesh, 0, 1));

  // The same profile again: re-sent, same version.
  refresh_own_card(mesh[0]);
  ASSERT_TRUE(cards_reach(mesh, 0, 2));
  // A restart: the card is built and sent again, its version unchanged.
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  ASSERT_TRUE(cards_reach(mesh, 0, 1));  // the new station's first card
  EXPECT_EQ(versions(mesh, 0), std::vector<std::uint16_t>{1});
  // A change raises it by one.
  mesh.name(0, "Anna");
  // Only a changed profile raises the version; a re-send and a restart both reuse 1.
  ASSERT_TRUE(cards_reach(mesh, 0, 2));
  EXPECT_EQ(versions(mesh, 0), (std::vector<std::uint16_t>{1, 2}));
  // Going invisible is a change too, and sets the ghost flag.
  CardFields p = live_lock(mesh[0])->me;
  // A change of visibility alone raises the version to 3, and the card carries the ghost flag both
  // outside and inside the signed card.
  p.visible = false;
  save_profile(mesh[0], p);
  ASSERT_TRUE(cards_reach(mesh, 0, 3));
  auto ghost = mesh.radio().cards(mesh.id(0)).back();
  EXPECT_EQ(ghost.version, 3);
  EXPECT_TRUE(ghost.ghost);
  EXPECT_TRUE(verify_card(ghost.card)->ghost);
}

// The stored 65535 plus one wraps in 16 bits to 0, and 0 is stored.
TEST(OwnCard, VersionsWrapAndStoredGarbageCountsAsZero) {
  AppMesh mesh(1);
  ASSERT_TRUE(put_pref(*db_lock(mesh[0]), kPrefCardVer, "65535"));
  mesh.name(0, "Ann");
  ASSERT_TRUE(cards_reach(mesh, 0, 1));
  EXPECT_EQ(versions(mesh, 0), std::vector<std::uint16_t>{0});
  EXPECT_EQ(get_pref(*db_lock(mesh[0]), kPrefCardVer), "0");

  // Letters in cardVer and an unchanged body: the card goes out as version 0.
  ASSERT_TRUE(put_pref(*db_lock(mesh[0]), kPrefCardVer, "letters"));
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  ASSERT_TRUE(cards_reach(mesh, 0, 1));
  EXPECT_EQ(versions(mesh, 0), std::vector<std::uint16_t>{0});
}

// The trigger makes every later update of cardVer fail, so the store keeps "1" while the running
// node goes on from its own last built version and hands out 2 and then 3.
TEST(OwnCard, ALostVersionWriteDoesNotHandOutAVersionTwice) {
  AppMesh mesh(1);
  mesh.name(0, "Ann");
  ASSERT_TRUE(cards_reach(mesh, 0, 1));
  // From now on the store refuses every write of cardVer.
  ASSERT_EQ(db_lock(mesh[0])->exec(
                "CREATE TRIGGER keep_version BEFORE UPDATE ON prefs WHEN NEW.key='cardVer' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            0);
  mesh.name(0, "Anna");
  mesh.name(0, "Annie");
  ASSERT_TRUE(cards_reach(mesh, 0, 3));
  EXPECT_EQ(versions(mesh, 0), (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_EQ(get_pref(*db_lock(mesh[0]), kPrefCardVer), "1");
}

// Node 0 saves an invisible profile with status and interests before linking, so node 1's stored
// row holds that card.
TEST(OwnCard, APeerDerivesTheSamePeerIdFromIt) {
  AppMesh mesh(2);
  CardFields p = live_lock(mesh[0])->me;
  p.name = "Ann";
  p.status = "here";
  p.interests = {"music", "games"};
  p.visible = false;
  save_profile(mesh[0], p);
  mesh.name(1, "Ben");
  mesh.link(0, 1);
  ASSERT_TRUE(AppMesh::eventually([&] { return get_peer(*db_lock(mesh[1]), mesh.id_text(0)).has_value(); }));

  Peer row = *get_peer(*db_lock(mesh[1]), mesh.id_text(0));
  std::string card(row.card.begin(), row.card.end());
  auto id = verify_card(card);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->id, mesh.id(0));
  // The peer id computed from the key fields in the card must equal the sender's id, so a peer can
  // check the card against who sent it.
  EXPECT_EQ(peer_id_of(id->pub, id->spki), mesh.id(0));
  EXPECT_EQ(row.name, "Ann");
  EXPECT_EQ(row.interests, (std::vector<std::string>{"music", "games"}));

  // The card's JSON body is the text before the first newline; its keys are the profile's, then
  // the games' capability tags, and cv last.
  auto body = OrderedJson::parse(card.substr(0, card.find('\n')));
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"v", "k", "p", "n", "e", "c", "s", "g", "gh", "it", "gm", "gi", "gt", "gx", "cv"}));
}

}  // namespace
}  // namespace sorvane
