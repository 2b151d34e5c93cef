// The group card on its own: what a receiver keeps of a card, and the text an
// admin writes.
#include <gtest/gtest.h>

#include <limits>

#include "sorvane/app/messenger/group_card.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/json_read.h"
#include "sorvane/testing/identities.h"

namespace sorvane {
namespace {

// Tests how a receiver reads a group card and how an admin's card is written. Each test builds a
// card as ordered JSON with card_with and member_entry, dumps it to text, reads it back as the
// receiver kOwn, and compares what read_group_card kept. The rules covered are which member
// entries survive, how many entries are looked at, and how names, emoji and numbers are clipped or
// zeroed. The last tests fix the exact text write_group_card produces and check the small id and
// version helpers.
const std::string kOwn = "00000000000000aa";

// Takes i, x and s from one key set, so the entry's id matches its keys. Tests break a single
// field to make the entry unusable.
OrderedJson member_entry(const OwnKeys& keys, const std::string& name = "Ben") {
  return {{"i", peer_id_text(keys.id())},
          {"x", base64_encode(keys.pub())},
          {"s", base64_encode(keys.spki())},
          {"n", name},
          {"e", "e"},
          {"c", -5}};
}

// The members value is placed as given, so tests can put any JSON in it, including non-objects.
OrderedJson card_with(OrderedJson members) {
  return {{"g", "0123456789abcdef"}, {"n", "Hikers"}, {"e", "x"}, {"c", -16777216},
          {"a", kOwn},               {"v", 4},        {"m", std::move(members)}};
}

TEST(GroupCard, KeepsTheOwnIdAndMembersWhoseKeysDeriveTheirId) {
  const OwnKeys ben = seeded_keys(2);
  // The first entry is nothing but the receiver's own id. It carries no keys and is still kept,
  // marked own.
  auto card = read_group_card(json_dump(card_with({{{"i", kOwn}}, member_entry(ben)})), kOwn);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->g, "0123456789abcdef");
  EXPECT_EQ(card->name, "Hikers");
  EXPECT_EQ(card->color, -16777216);
  EXPECT_EQ(card->admin, kOwn);
  EXPECT_EQ(card->ver, 4);
  ASSERT_EQ(card->members.size(), 2u);
  EXPECT_TRUE(card->members[0].own);
  EXPECT_EQ(card->members[1].id, peer_id_text(ben.id()));
  EXPECT_EQ(card->members[1].x, Bytes(ben.pub().begin(), ben.pub().end()));
  EXPECT_EQ(card->members[1].spki, ben.spki());
  EXPECT_EQ(card->members[1].color, -5);
}

TEST(GroupCard, DropsMembersWithUnusableKeys) {
  const OwnKeys ben = seeded_keys(2), cy = seeded_keys(3);
  OrderedJson short_x = member_entry(ben);
  // One byte short of a key the reader accepts, so this entry is dropped.
  short_x["x"] = base64_encode(Bytes(31, 7));
  OrderedJson wrong_id = member_entry(ben);
  wrong_id["i"] = peer_id_text(cy.id());
  OrderedJson loose_padding = member_entry(ben);
  // An extra "=" after already correct padding must make the entry unusable, so the padding check
  // is strict.
  loose_padding["s"] = base64_encode(ben.spki()) + "=";
  OrderedJson number_x = member_entry(ben);
  number_x["x"] = 5;
  // Cy's valid entry follows each bad one, so the card must still be read with only Cy kept. This
  // shows a bad member is skipped rather than failing the whole card.
  for (const auto& entry : {short_x, wrong_id, loose_padding, number_x}) {
    auto card = read_group_card(json_dump(card_with({entry, member_entry(cy)})), kOwn);
    ASSERT_TRUE(card) << entry.dump();
    ASSERT_EQ(card->members.size(), 1u) << entry.dump();
    EXPECT_EQ(card->members[0].id, peer_id_text(cy.id()));
  }
}

TEST(GroupCard, LooksAtTheFirst32EntriesOnlyNonObjectsIncluded) {
  const OwnKeys ben = seeded_keys(2), cy = seeded_keys(3);
  OrderedJson members = OrderedJson::array();
  // For i from 0 to 30, the 16 even values give own-id objects and the 15 odd ones give the string
  // "x". The strings are dropped but still count towards the 32 entries looked at.
  for (int i = 0; i < 31; ++i) members.push_back(i % 2 ? OrderedJson("x") : OrderedJson{{"i", kOwn}});
  members.push_back(member_entry(ben));  // the 32nd entry
  members.push_back(member_entry(cy));   // the 33rd: never looked at
  for (int i = 0; i < 7; ++i) members.push_back(member_entry(cy));
  auto card = read_group_card(json_dump(card_with(members)), kOwn);
  ASSERT_TRUE(card);
  // 16 own entries plus Ben makes 17.
  ASSERT_EQ(card->members.size(), 17u);  // 16 own entries (repeats stay) and Ben
  EXPECT_EQ(card->members.back().id, peer_id_text(ben.id()));
}

TEST(GroupCard, TextsAndNumbersFollowTheirRules) {
  OrderedJson raw = card_with(OrderedJson::array());
  // The spaces are trimmed, then the 45 letters are cut to 40.
  raw["n"] = "   " + std::string(45, 'a') + "  ";
  // Ten characters come back as the first eight, with the leading space kept, so the emoji is
  // clipped but not trimmed.
  raw["e"] = " 123456789";
  // A float is not taken as a version, even with a whole value, so the version falls to 0.
  raw["v"] = 2.0;
  auto card = read_group_card(json_dump(raw), kOwn);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->name, std::string(40, 'a'));
  EXPECT_EQ(card->emoji, " 1234567");
  EXPECT_EQ(card->ver, 0);

  // 2^63 does not fit an int64 and gives version 0. A string colour gives 0, a numeric admin gives
  // "", and a missing m gives no members. None of these fails the card.
  auto huge = read_group_card(R"({"g":"0123456789abcdef","v":9223372036854775808,"c":"5","a":7})", kOwn);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->ver, 0);
  EXPECT_EQ(huge->color, 0);
  EXPECT_EQ(huge->admin, "");
  EXPECT_TRUE(huge->members.empty());

  // Each of these fails the whole card: uppercase hex, fifteen hex digits, a numeric g, an array
  // at the top, empty text, and an unclosed object.
  for (const char* bad : {R"({"g":"0123456789ABCDEF"})", R"({"g":"0123456789abcde"})", R"({"g":5})", "[1]", "",
                          R"({"g":"0123456789abcdef")"})
    EXPECT_FALSE(read_group_card(bad, kOwn)) << bad;
}

TEST(GroupCard, WritesTheKeysInTheirOrder) {
  GroupCard card;
  card.g = "0123456789abcdef";
  card.name = "Hikers";
  card.emoji = "e";
  card.color = -1;
  card.admin = kOwn;
  card.ver = 3;
  card.members.push_back(CardMember{kOwn, false, Bytes{1, 2}, Bytes{3}, "Ann", "a", 7});
  // Top-level keys are written as g, n, e, c, a, v, m and member keys as i, x, s, n, e, c. x and s
  // are base64 and no own flag is written.
  EXPECT_EQ(write_group_card(card),
            R"({"g":"0123456789abcdef","n":"Hikers","e":"e","c":-1,"a":"00000000000000aa","v":3,)"
            R"("m":[{"i":"00000000000000aa","x":"AQI=","s":"Aw==","n":"Ann","e":"a","c":7}]})");
}

TEST(GroupCard, SmallRules) {
  // Only the first sixteen characters of the key follow the prefix. An empty key gives the bare
  // prefix.
  EXPECT_EQ(group_id_of_key("0123456789abcdef0123"), "g:0123456789abcdef");
  EXPECT_EQ(group_id_of_key(""), "g:");
  // Only one leading "g:" is stripped.
  EXPECT_EQ(group_key_of("g:g:0123"), "0123");
  EXPECT_EQ(card_ack_key("g:0123456789abcdef", 7), "card:g:0123456789abcdef:7");
  EXPECT_EQ(next_version(41), 42);
  // At the int64 maximum, next_version gives no value instead of wrapping.
  EXPECT_FALSE(next_version(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace sorvane
