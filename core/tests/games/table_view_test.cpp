/*
 * Tests table_game_view, which turns a TableGame and the viewing peer's id into an ordered JSON
 * object. Small builders put a board game ("dots", "four") or a "dice" game into a fixed state.
 * The tests then check the view in one of three ways: the exact dumped text, the ordered list of
 * keys, or selected fields. Every view is expected to start with the shared keys in a fixed order,
 * followed by keys for its kind. The flags test drives many game states and viewers through one
 * loop that checks both the key order and the fields each row names.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sorvane/core/games/table_view.h"
#include "table_game_fixture.h"

namespace sorvane {
namespace {

using namespace table_testing;

// Collects the keys in the object's own iteration order, so comparing the result with a vector
// checks the order in which the view emits fields, not only that they are present.
std::vector<std::string> keys_of(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The leading keys that every view has, in this order; `with` appends the keys of a game kind
// after them.
const std::vector<std::string> kCommonKeys = {
    "id",      "kind",     "title",  "rules",  "mode",    "group",    "phase",     "revision",
    "host",    "isHost",   "members", "accepted", "turn", "myTurn",   "winner",    "iWon",
    "pending", "archived", "canJoin", "canStart", "canLeave", "canCancel", "canRemove"};

// Takes the base list by value, so kCommonKeys itself is never changed by appending.
std::vector<std::string> with(std::vector<std::string> keys, std::initializer_list<const char*> more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// A's Dots and Boxes after A 0, B 4, A 20, B 21: B closes the top-left box and moves again.
TableGame dots_after_a_box() {
  TableGame g = new_table_game(G, "dots", "", A, {A, B}, "app");
  g.accepted = {A, B};
  g.phase = "play";
  g.revision = 6;
  // Edge indices in play order: A, B, A, B. Edge 21 completes box 0, which is why the turn below
  // stays with B.
  g.moves = {0, 4, 20, 21};
  g.turn = B;
  return g;
}

// B's copy of round 6 of three players (3 + 3 + 4 = 15 - 6 + 1 dice); A bid
// two 6s, so it is B's turn.
TableGame dice_b_to_bid() {
  // B's view of a three-player dice game hosted by A; Q is passed as the game's extra argument to
  // new_table_game.
  TableGame g = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  g.accepted = {A, B, C};
  g.phase = "play";
  g.revision = 12;
  g.round = 6;
  // 3 + 3 + 4 gives the totalDice of 10 that the view reports.
  g.sizes = {{A, 3}, {B, 3}, {C, 4}};
  g.turn = B;
  g.quantity = 2;
  g.face = 6;
  g.bidder = A;
  // B's own dice; the view shows them as "dice" both to B and, in the flags table, to A.
  g.mine = {1, 2, 3};
  return g;
}

// Pins every key, its order and its value, including the full rules text. isHost is false because
// A hosts and B views. The minimum bid is 3 x 1 because face 6 cannot be raised, so the quantity
// goes up by one and the face restarts at 1.
TEST(TableView, BluffDiceViewExactly) {
  TableGame g = dice_b_to_bid();
  ASSERT_TRUE(validate_table_game(g, B));
  EXPECT_EQ(
      json_dump(table_game_view(g, B)),
      R"({"id":"00112233445566778899aabbccddeeff","kind":"dice","title":"Bluff Dice","rules":"Each player starts with )"
      R"(five private dice. Bid how many dice of a face exist across all players. Raise the quantity, or keep it and )"
      R"(raise the face. On your turn, call a bluff instead. If at least that many exist, the challenger loses one )"
      R"(die; otherwise the bidder loses one. No wild faces. The loser starts next, or the next player if )"
      R"(eliminated. Last player with dice wins.","mode":"app","group":"00000000000000ff","phase":"play",)"
      R"("revision":12,"host":"000000000000000a","isHost":false,"members":["000000000000000a","000000000000000b",)"
      R"("000000000000000c"],"accepted":["000000000000000a","000000000000000b","000000000000000c"],)"
      R"("turn":"000000000000000b","myTurn":true,"winner":"","iWon":false,"pending":false,"archived":false,)"
      R"("canJoin":false,"canStart":false,"canLeave":true,"canCancel":false,"canRemove":false,"round":6,)"
      R"("sizes":{"000000000000000a":3,"000000000000000b":3,"000000000000000c":4},"totalDice":10,"dice":[1,2,3],)"
      R"("bid":{"quantity":2,"face":6,"bidder":"000000000000000a"},"canBid":true,"minBid":{"quantity":3,"face":1},)"
      R"("canChallenge":true,"canRoll":false,"challenger":"","loser":"","actual":0,"revealed":{}})");
}

TEST(TableView, DotsViewCountsClaimedBoxesOnly) {
  TableGame g = dots_after_a_box();
  ASSERT_TRUE(validate_table_game(g, A));
  // Viewed as A: A is player 1 and it is B's turn, so legal is empty.
  OrderedJson v = table_game_view(g, A);
  EXPECT_EQ(keys_of(v),
            with(kCommonKeys, {"width", "height", "cells", "player", "color", "legal", "scores", "moves", "lastMove"}));
  EXPECT_EQ(v["width"], 4);
  EXPECT_EQ(v["height"], 4);
  std::map<int, int> drawn = {{0, 1}, {4, 2}, {20, 1}, {21, 2}, {40, 2}};  // edges by player, box 0 to B
  // 56 cells are the 40 edges of a 4 by 4 box grid followed by its 16 boxes, so index 40 holds box
  // 0, owned by player 2 (B).
  std::vector<int> cells(56, 0);
  for (auto [cell, player] : drawn) cells[static_cast<std::size_t>(cell)] = player;
  EXPECT_EQ(v["cells"], OrderedJson(cells));
  // Only claimed boxes score: B has closed one, A none.
  EXPECT_EQ(json_dump(v["scores"]), R"({"000000000000000a":0,"000000000000000b":1})");
  EXPECT_EQ(v["player"], 1);
  EXPECT_EQ(v["color"], "blue");
  EXPECT_EQ(v["myTurn"], false);
  EXPECT_EQ(v["legal"], OrderedJson::array());
  EXPECT_EQ(v["moves"], 4);
  EXPECT_EQ(v["lastMove"], 21);

  // The same game seen by B, who is player 2 and on turn. The first legal edge is 1 because edge 0
  // is already drawn.
  OrderedJson b = table_game_view(g, B);
  EXPECT_EQ(b["player"], 2);
  EXPECT_EQ(b["color"], "cream");
  EXPECT_EQ(b["myTurn"], true);
  EXPECT_EQ(b["legal"].size(), 36u);  // 40 edges, 4 drawn
  EXPECT_EQ(b["legal"][0], 1);
}

// With no moves, lastMove is still present but null, and all 7 columns of the 7 x 6 "four" board
// are legal.
TEST(TableView, BoardBeforeTheFirstMove) {
  TableGame g = new_table_game(G, "four", "", A, {A, B}, "app");
  g.accepted = {A, B};
  g.phase = "play";
  g.turn = A;
  OrderedJson v = table_game_view(g, A);
  EXPECT_EQ(v["moves"], 0);
  EXPECT_TRUE(v["lastMove"].is_null());
  EXPECT_EQ(v["width"], 7);
  EXPECT_EQ(v["height"], 6);
  EXPECT_EQ(v["cells"].size(), 42u);
  EXPECT_EQ(v["legal"], OrderedJson({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(json_dump(v["scores"]), R"({"000000000000000a":0,"000000000000000b":0})");
}

// One viewer of one game state; expected lists only the fields the row cares about, and other
// fields go unchecked.
struct FlagRow {
  const char* what;
  TableGame game;
  std::string own;
  std::map<std::string, OrderedJson> expected;
};

// Works on a copy, so each derived state below leaves the one it came from unchanged.
TableGame edited(TableGame g, const std::function<void(TableGame&)>& edit) {
  edit(g);
  return g;
}

TEST(TableView, FlagsTable) {
  const TableGame lobby = new_table_game(G, "four", "", A, {A, B}, "app");
  const TableGame joined = edited(lobby, [](TableGame& g) { g.accepted = {A, B}; });
  const TableGame four_b = edited(joined, [](TableGame& g) {
    g.phase = "play";
    g.moves = {3};
    g.turn = B;
  });
  const TableGame four_b_pending = edited(four_b, [](TableGame& g) {
    // A sent but unanswered command marks the game pending. The next row shows that this empties
    // legal while myTurn stays true.
    g.sent = 1;
    g.pending = R"({"v":1,"g":"00112233445566778899aabbccddeeff","a":"move","r":1,"s":1,"x":"3"})";
  });
  const TableGame four_done = edited(joined, [](TableGame& g) {
    g.phase = "done";
    // Columns alternate 0, 1, so A's four drops into column 0 make a vertical four: A wins and
    // lastMove is 0.
    g.moves = {0, 1, 0, 1, 0, 1, 0};
    g.winner = A;
  });
  const TableGame done_pending = edited(four_done, [&](TableGame& g) {
    g.sent = 1;
    // Reuses the pending command from the board row so that a finished game also carries one; this
    // is expected to block canRemove and canLeave.
    g.pending = four_b_pending.pending;
  });
  const TableGame canceled = edited(four_b, [](TableGame& g) {
    g.phase = "canceled";
    g.turn = "";
  });
  const TableGame dice = dice_b_to_bid();
  // Builds B's dice state with a different standing bid. Examples: 2 x 4 gives a minimum of 2 x 5
  // (same quantity, next face); 10 x 6 with 10 dice gives no minimum bid, and canBid is false.
  const auto bid = [&](std::int32_t q, std::int32_t f) {
    return edited(dice, [&](TableGame& g) {
      g.quantity = q;
      g.face = f;
    });
  };
  // Clearing quantity, face and bidder means no bid: bid is null, the minimum is 1 x 1, and
  // challenging is not allowed.
  const TableGame no_bid = edited(dice, [](TableGame& g) {
    g.quantity = 0;
    g.face = 0;
    g.bidder = "";
  });
  const TableGame dice_pending = edited(dice, [&](TableGame& g) {
    g.sent = 4;
    g.pending = R"({"v":1,"g":"00112233445566778899aabbccddeeff","a":"challenge","r":12,"s":4,"x":""})";
  });
  // Built by the fixture; the rows below expect no turn, an actual count of 3, B as loser, and
  // rolling allowed only for host A.
  const TableGame reveal = dice_reveal();

  const OrderedJson null_json = nullptr;
  const OrderedJson empty = OrderedJson::array();
  const std::vector<FlagRow> rows = {
      {"invited, not joined", lobby, B, {{"canJoin", true}, {"canStart", false}, {"canLeave", true},
                                         {"canCancel", false}, {"isHost", false}}},
      {"host waiting for B", lobby, A, {{"canJoin", false}, {"canStart", false}, {"canCancel", true}}},
      {"host with everybody joined", joined, A, {{"canStart", true}, {"canJoin", false}}},
      {"joined member", joined, B, {{"canStart", false}, {"canJoin", false}, {"canLeave", true}}},
      {"board, my turn", four_b, B, {{"myTurn", true}, {"legal", OrderedJson({0, 1, 2, 3, 4, 5, 6})},
                                     {"pending", false}}},
      {"board, my move pending", four_b_pending, B, {{"myTurn", true}, {"legal", empty}, {"pending", true},
                                                     {"canLeave", true}, {"canRemove", false}}},
      {"board, not my turn", four_b, A, {{"myTurn", false}, {"legal", empty}}},
      {"board won", four_done, A, {{"iWon", true}, {"winner", A}, {"canLeave", false}, {"canCancel", false},
                                   {"canRemove", true}, {"legal", empty}, {"lastMove", 0}}},
      {"board lost", four_done, B, {{"iWon", false}, {"canRemove", true}}},
      {"board won, last command pending", done_pending, B, {{"pending", true}, {"canRemove", false},
                                                            {"canLeave", false}}},
      {"board canceled", canceled, A, {{"canLeave", false}, {"canCancel", false}, {"canRemove", true}}},
      {"bid 2 x 4", bid(2, 4), B, {{"minBid", OrderedJson{{"quantity", 2}, {"face", 5}}}, {"canBid", true}}},
      {"bid 2 x 6 of 10 dice", bid(2, 6), B, {{"minBid", OrderedJson{{"quantity", 3}, {"face", 1}}},
                                               {"totalDice", 10}}},
      {"bid 10 x 6 of 10 dice", bid(10, 6), B, {{"minBid", null_json}, {"canBid", false}, {"canChallenge", true}}},
      {"no bid yet", no_bid, B, {{"bid", null_json}, {"minBid", OrderedJson{{"quantity", 1}, {"face", 1}}},
                                 {"canBid", true}, {"canChallenge", false}}},
      {"dice, challenge pending", dice_pending, B, {{"pending", true}, {"minBid", null_json}, {"canBid", false},
                                                    {"canChallenge", false}, {"canLeave", true}}},
      {"dice, not my turn", dice, A, {{"myTurn", false}, {"minBid", null_json}, {"canChallenge", false},
                                      {"isHost", true}, {"canCancel", true}, {"dice", OrderedJson({1, 2, 3})}}},
      {"reveal, host", reveal, A, {{"canRoll", true}, {"turn", ""}, {"actual", 3}, {"loser", B}}},
      {"reveal, member", reveal, B, {{"canRoll", false},
                                     {"revealed", OrderedJson{{A, {4, 4, 1, 2, 3}}, {B, {4, 5, 6, 1, 2}},
                                                              {C, {1, 1, 1, 1, 1}}}}}},
  };
  // Each row's view is checked twice: first for the full key order of its kind, then for each
  // named field. Messages carry the row label and key.
  for (const auto& row : rows) {
    OrderedJson v = table_game_view(row.game, row.own);
    bool dice_kind = row.game.kind == "dice";
    EXPECT_EQ(keys_of(v), dice_kind ? with(kCommonKeys, {"round", "sizes", "totalDice", "dice", "bid", "canBid",
                                                         "minBid", "canChallenge", "canRoll", "challenger", "loser",
                                                         "actual", "revealed"})
                                    : with(kCommonKeys, {"width", "height", "cells", "player", "color", "legal",
                                                         "scores", "moves", "lastMove"}))
        << row.what;
    for (const auto& [key, value] : row.expected) EXPECT_EQ(v[key], value) << row.what << ": " << key;
  }
}

}  // namespace
}  // namespace sorvane
