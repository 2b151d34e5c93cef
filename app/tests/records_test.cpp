// The records the window reads (peers, chat rows, a conversation's group
// part), the JSON strings they are written with, and the proximity labels
// of reachable peers as A sees B over the radio stand-in.
#include "sorvane/app/messenger/records.h"

#include <gtest/gtest.h>

#include "messenger_test_util.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/core/json_read.h"

namespace sorvane {
namespace {

using namespace app_test;

// A peer with every column set to something other than its default, the
// key columns included (they must not be written).
Peer full_peer() {
  // The name holds a quote and a backslash and the status holds a newline and a tab, so escaping
  // is exercised. pub, card and spki are set but must not appear in the output.
  Peer p;
  p.id = "1a2b3c4d5e6f7081";
  p.name = "Ann \"Q\" \\";
  p.emoji = "🦊";
  p.color = -16777216;
  p.status = "line\nbreak\ttab";
  p.gender = "f";
  p.interests = {"chess", "hiking"};
  p.pub = Bytes(32, 7);
  p.card = to_bytes("card text");
  p.spki = Bytes(91, 9);
  p.accepted = true;
  p.blocked = false;
  p.verified = true;
  p.timer = 3600;
  p.pinned = true;
  p.archived = false;
  p.first_seen = 1700000000000;
  p.last_seen = 1700000001234;
  return p;
}

// write_peer appends to its argument. This helper starts from an empty string, so the result is
// just the one object.
std::string written(const Peer& p) {
  std::string out;
  write_peer(p, out);
  return out;
}

// Fields come out in a fixed column order, key material omitted, and interests as a JSON array.
TEST(WindowRecords, APeerIsWrittenColumnByColumnWithoutItsKeys) {
  EXPECT_EQ(written(full_peer()),
            R"({"id":"1a2b3c4d5e6f7081","name":"Ann \"Q\" \\","emoji":"🦊","color":-16777216,)"
            R"("status":"line\nbreak\ttab","gender":"f","interests":["chess","hiking"],"accepted":true,)"
            R"("blocked":false,"verified":true,"timer":3600,"pinned":true,"archived":false,)"
            R"("first_seen":1700000000000,"last_seen":1700000001234})");
}

// The placeholder carries the given id with fixed defaults: the name "Someone", an emoji, zeros,
// false flags and empty text and interests.
TEST(WindowRecords, ThePlaceholderPeer) {
  EXPECT_EQ(written(placeholder_peer("00000000000000ab")),
            R"({"id":"00000000000000ab","name":"Someone","emoji":"🙂","color":0,"status":"","gender":"",)"
            R"("interests":[],"accepted":false,"blocked":false,"verified":false,"timer":0,"pinned":false,)"
            R"("archived":false,"first_seen":0,"last_seen":0})");
}

// write_chats emits a bare "chats" entry without surrounding braces, so the caller can place it
// inside an object it has opened. An empty list gives [].
TEST(WindowRecords, ChatRowsAreAnEntryOfAnOpenObject) {
  std::string out;
  write_chats({}, out);
  EXPECT_EQ(out, R"("chats":[])");

  // The two rows take opposite values in most flags, so a field written from the wrong member
  // would show.
  ChatRow here{.id = "#here", .name = "Here", .emoji = "📍", .color = 0, .reachable = true, .request = false,
               .pinned = true, .archived = false, .group = false, .snippet = "Ben: hi", .ts = 5, .unread = 2,
               .mine = false, .status = 10};
  ChatRow group{.id = "g:00000000000000ff", .name = "Club", .emoji = "♟", .color = -1, .reachable = false,
                .request = false, .pinned = false, .archived = true, .group = true, .snippet = "You: ok",
                .ts = 4, .unread = 0, .mine = true, .status = 3};
  // The writers append, so out is cleared first or the earlier entry would prefix the result.
  out.clear();
  write_chats({here, group}, out);
  EXPECT_EQ(out, R"("chats":[{"id":"#here","name":"Here","emoji":"📍","color":0,"reachable":true,"request":false,)"
                 R"("pinned":true,"archived":false,"group":false,"snippet":"Ben: hi","ts":5,"unread":2,"mine":false,)"
                 R"("status":10},{"id":"g:00000000000000ff","name":"Club","emoji":"♟","color":-1,"reachable":false,)"
                 R"("request":false,"pinned":false,"archived":true,"group":true,"snippet":"You: ok","ts":4,)"
                 R"("unread":0,"mine":true,"status":3}])");
}

TEST(WindowRecords, TheGroupPartIsNullOutsideAGroupAndInactiveOnceLeft) {
  std::string out;
  // With no group, the entry is written as a literal null.
  write_group_info(std::nullopt, out);
  EXPECT_EQ(out, R"("group":null)");

  // A group the user has left, as the store keeps it.
  AppMesh mesh(1, no_background_tasks());
  Messenger& m = mesh[0];
  const std::string admin = "00000000000000aa";
  std::optional<Group> left;
  {
    auto db = db_lock(m);
    // The group is saved with the admin and the own id as members. Its false flag is what shows up
    // below as "active":false.
    ASSERT_TRUE(save_group(*db, "g:00000000000000ff", "Club", "♟", -1, admin, {admin, own_id_text(m)}, 3, false).ok());
    left = get_group(*db, "g:00000000000000ff");
  }
  ASSERT_TRUE(left.has_value());
  Peer admin_row = placeholder_peer(admin);
  out.clear();
  // Members are written with write_peer, so the expected text embeds written(admin_row). reachable
  // is passed through as given, here 0.
  write_group_info(GroupInfo{left->admin, left->active, {admin_row}, 0}, out);
  EXPECT_EQ(out, R"("group":{"admin":"00000000000000aa","active":false,"members":[)" + written(admin_row) +
                     R"(],"reachable":0})");
}

TEST(WindowRecords, StringsAreEscapedAsTheRestOfTheProgramDumpsThem) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"\b\f\n\r\t\"\\/", R"("\b\f\n\r\t\"\\/")"},
      {"é€😀", "\"é€😀\""},
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},            // a stray byte
      {"\xe2\x82", "\"\xEF\xBF\xBD\""},                  // cut short at the end
      {"\xe2\x82x", "\"\xEF\xBF\xBDx\""},                // cut short before a letter
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},      // overlong
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
  };
  for (const auto& c : cases) {
    // out starts with "[" to show the function appends and leaves existing text alone.
    std::string out = "[";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "[" + c.want) << c.text;
    // Dropping the leading "[" leaves exactly what append_json_string added, compared with the
    // library's own dump.
    EXPECT_EQ(out.substr(1), json_dump(OrderedJson(c.text))) << c.text;
  }
}

// At one hop the bands are: -55 and above is "Right here", -56 to -67 is "Very close", -68 to -78
// is "Nearby", and -79 and below is "A bit further". No signal at one hop reads "Nearby". More
// hops give "N hops away" whatever the signal.
TEST(ProximityLabels, FollowTheSignalBandsAndTheHopCount) {
  struct Case {
    std::uint8_t hops;
    std::optional<std::int32_t> rssi;
    const char* label;
  } cases[] = {
      {1, -40, "Right here"},  {1, -55, "Right here"}, {1, -56, "Very close"},  {1, -67, "Very close"},
      {1, -68, "Nearby"},      {1, -78, "Nearby"},     {1, -79, "A bit further"}, {1, -120, "A bit further"},
      {1, std::nullopt, "Nearby"}, {2, -50, "2 hops away"}, {3, std::nullopt, "3 hops away"},
      {8, -90, "8 hops away"},
  };
  for (const auto& c : cases) EXPECT_EQ(proximity_of(c.hops, c.rssi), c.label) << int(c.hops) << " " << c.rssi.value_or(0);
}

// What A's proximity_text says of B, once A's reachable map has B with this link.
std::optional<NearbyEntry> label_of(AppMesh& mesh, StandInLink link) {
  // Relinking replaces the previous link between A and B, so one mesh can serve every case.
  mesh.link(0, 1, link);
  std::optional<NearbyEntry> seen;
  const bool arrived = AppMesh::eventually([&] {
    auto live = live_lock(mesh[0]);
    auto it = live->reachable.find(mesh.id_text(1));
    // The wait succeeds only once A's entry matches this link. Multi-hop entries are expected to
    // carry no signal. This keeps a stale entry from an earlier case from being read.
    if (it == live->reachable.end() || it->second.hops != link.hops ||
        it->second.rssi != (link.hops == 1 ? link.rssi : std::nullopt))
      return false;
    for (auto& entry : proximity_text(live->reachable))
      if (entry.id == mesh.id_text(1)) seen = entry;
    return true;
  });
  // nullopt is returned both when the entry never matched and when proximity_text left B out.
  if (!arrived) return std::nullopt;
  return seen;
}

TEST(ProximityLabels, WhatAShowsOfBAsTheRadioReportsIt) {
  // The same mesh serves all cases. Consecutive cases differ in rssi, so each wait sees a fresh
  // entry.
  AppMesh mesh(2);
  mesh.name(0, "Ann");
  mesh.name(1, "Ben");
  struct Case {
    StandInLink link;
    const char* label;
  } cases[] = {
      {{.hops = 1, .rssi = -55}, "Right here"},    {{.hops = 1, .rssi = -56}, "Very close"},
      {{.hops = 1, .rssi = -67}, "Very close"},    {{.hops = 1, .rssi = -68}, "Nearby"},
      {{.hops = 1, .rssi = -78}, "Nearby"},        {{.hops = 1, .rssi = -79}, "A bit further"},
      {{.hops = 1, .rssi = std::nullopt}, "Nearby"}, {{.hops = 3, .rssi = -50}, "3 hops away"},
  };
  for (const auto& c : cases) {
    auto entry = label_of(mesh, c.link);
    ASSERT_TRUE(entry.has_value()) << c.label;
    EXPECT_EQ(entry->label, c.label);
    EXPECT_EQ(entry->hops, c.link.hops);
    // B's profile keeps the default visibility, so the entry is visible.
    EXPECT_TRUE(entry->visible);
  }
}

TEST(ProximityLabels, InvisibleAndUnstoredPeersGetALabelButAreNotNearby) {
  AppMesh mesh(3);
  mesh.name(0, "Ann");
  mesh.name(1, "Ben");
  // Cy's own card is copied from live state, made invisible and saved, so Ann sees Cy but flagged
  // invisible.
  CardFields ghost = live_lock(mesh[2])->me;
  ghost.name = "Cy";
  ghost.visible = false;
  save_profile(mesh[2], ghost);
  mesh.link(0, 1, {.hops = 1, .rssi = -60});
  mesh.link(0, 2, {.hops = 2});
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.reaches(0, 1) && mesh.reaches(0, 2); }));

  // Ben's row goes; the reachable map still lists him.
  {
    auto db = db_lock(mesh[0]);
    // Ben's peer row is deleted at Ann directly in SQL, while the radio still reports him.
    Stmt del = db->prepare("DELETE FROM peers WHERE id=?1");
    ASSERT_TRUE(del && del.bind_text(1, mesh.id_text(1)) && del.step() == Stmt::Step::Done);
  }
  std::map<std::string, ReachablePeer> reachable = live_lock(mesh[0])->reachable;
  PeerMap stored;
  for (auto& row : all_peers(*db_lock(mesh[0]))) stored[row.id] = row;

  // proximity_text labels every reachable peer, whether or not it is stored or visible. Visibility
  // is carried as a flag.
  auto labels = proximity_text(reachable);
  ASSERT_EQ(labels.size(), 2u);
  for (const auto& entry : labels) {
    if (entry.id == mesh.id_text(1)) {
      EXPECT_EQ(entry, (NearbyEntry{mesh.id_text(1), 1, true, "Very close"}));
    } else {
      EXPECT_EQ(entry, (NearbyEntry{mesh.id_text(2), 2, false, "2 hops away"}));
    }
  }
  EXPECT_TRUE(stored.contains(mesh.id_text(2)));
  // proximity_label needs both a stored row and visibility. Ben has no row and Cy is invisible, so
  // the result is empty.
  EXPECT_TRUE(proximity_label(reachable, stored).empty()) << "one has no row, the other is invisible";

  // Stored and visible again: Ben is nearby, with his row, signal and label.
  stored[mesh.id_text(1)] = placeholder_peer(mesh.id_text(1));
  auto nearby = proximity_label(reachable, stored);
  ASSERT_EQ(nearby.size(), 1u);
  EXPECT_EQ(nearby[0], (NearbyPeer{placeholder_peer(mesh.id_text(1)), "Very close", -60, 1}));
}

}  // namespace
}  // namespace sorvane
