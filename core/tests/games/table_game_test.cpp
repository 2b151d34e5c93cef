/*
 * Tests how table game records are written to JSON, read back and validated, plus the helpers
 * those checks use. Builders such as four_host, dice_member and dice_reveal_host create valid base
 * states, and the shared fixture supplies the ids and the dice reveal. The validation table turns
 * a base into JSON with table_game_json, applies one edit, and reads it back with parse_table_game
 * under a given own id; each case says whether the record must be kept. Separate tests pin the
 * exact key order, the map order through a round trip, the seat search of next_with_dice, and the
 * id, map, catalogue and field-reader helpers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sorvane/core/games/table_game.h"
#include "table_game_fixture.h"

namespace sorvane {
namespace {

using namespace table_testing;

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

// A member's command awaiting delivery, keys in the envelope's order.
std::string pending_text(std::string_view action, std::int32_t r, std::int32_t s, std::string_view x) {
  // OrderedJson keeps insertion order, so the dump lists v, g, a, r, s, x in that order. A
  // reordered pending text is still accepted, so the reader does not depend on this order.
  OrderedJson c = OrderedJson::object();
  c["v"] = 1;
  c["g"] = G;
  c["a"] = std::string(action);
  c["r"] = r;
  c["s"] = s;
  c["x"] = std::string(x);
  return json_dump(c);
}

// Host A's Four in a Row after A's first counter in column 3: B to move.
TableGame four_host() {
  // One move has been played and the revision is 3. The acknowledgement of 2 stays at or below
  // that revision; the table refuses an acknowledgement of 4 but keeps 3.
  TableGame g = new_table_game(G, "four", "", A, {A, B}, "app");
  g.accepted = {A, B};
  g.phase = "play";
  g.revision = 3;
  // Moves are column numbers replayed from the start. A list the rules cannot replay, such as {7},
  // is refused.
  g.moves = {3};
  g.turn = B;
  g.processed = {{A, 2}, {B, 1}};
  g.acknowledgements = {{B, 2}};
  g.sent = 2;
  return g;
}

// A fresh lobby: phase lobby, revision 1, only the host accepted and no moves, as the first record
// test shows.
TableGame four_lobby() { return new_table_game(G, "four", "", A, {A, B}, "app"); }

// Spoken mode is allowed for dice. The table refuses it for a board kind and refuses the
// differently cased "Spoken".
TableGame dice_lobby() { return new_table_game(G, "dice", Q, A, {A, B, C}, "spoken"); }

// Member B's copy of a four-player round 3: 5 + 5 + 5 + 3 = 5 * 4 - 3 + 1 dice,
// A to open the bidding, B's own bid already waiting for delivery.
TableGame dice_member() {
  TableGame g = new_table_game(G, "dice", Q, A, {A, B, C, D}, "app");
  // Accepted is in a different order from members and the record still passes, so acceptance is
  // compared as a set.
  g.accepted = {A, C, B, D};
  g.phase = "play";
  g.revision = 5;
  g.round = 3;
  // These sizes add up to 18, which is 5 per player times 4, minus round 3, plus 1. Changing D to
  // 2 (17 dice) or 4 (19) is refused, as is round 40.
  g.sizes = {{A, 5}, {B, 5}, {C, 5}, {D, 3}};
  g.turn = A;
  // B's own hand, whose length must match B's size of 5; a two-die hand is refused.
  g.mine = {1, 2, 3, 4, 5};
  g.sent = 2;
  // r equals the revision (5) and s equals sent (2). The table refuses r of 0, r above the
  // revision, and s of 1.
  g.pending = pending_text("bid", 5, 2, "3:4");
  return g;
}

// Host A's record of the reveal, with what the host keeps of its members.
TableGame dice_reveal_host() {
  // The fixture's reveal sums to 14 dice, which is 5 times 3 minus round 1: in a reveal the
  // loser's die is already removed. The acknowledgements of 6 and 7 stay within revision 7.
  TableGame g = dice_reveal();
  g.processed = {{A, 3}, {B, 2}, {C, 1}};
  g.acknowledgements = {{B, 6}, {C, 7}};
  g.sent = 3;
  return g;
}

// Four in a Row won by A with four counters in column 0.
TableGame four_done() {
  TableGame g = four_host();
  // A plays column 0 on moves 1, 3, 5 and 7, and B plays column 1 three times. A's four counters
  // end the game, so turn is cleared and A is the winner. The table refuses B as winner and
  // refuses a draw.
  g.moves = {0, 1, 0, 1, 0, 1, 0};
  g.phase = "done";
  g.turn = "";
  g.winner = A;
  return g;
}

// Pins the writer's exact key order. Every key is written even when it is empty or zero, including
// the host-only replication keys.
TEST(TableGameRecord, NewLobbyWritesEveryKeyInOrder) {
  TableGame g = new_table_game(G, "four", "", A, {A, B}, "app");
  EXPECT_EQ(json_dump(table_game_json(g)),
            R"({"id":"00112233445566778899aabbccddeeff","kind":"four","group":"","host":"000000000000000a",)"
            R"("members":["000000000000000a","000000000000000b"],"mode":"app","accepted":["000000000000000a"],)"
            R"("phase":"lobby","revision":1,"moves":[],"sizes":{},"round":0,"turn":"","quantity":0,"face":0,)"
            R"("bidder":"","challenger":"","loser":"","actual":0,"winner":"","mine":[],"revealed":{},"rolls":{},)"
            R"("processed":{},"acknowledgements":{},"sent":0,"pending":"","archived":false})");
  // The host and the invited member both keep it.
  EXPECT_EQ(parse_table_game(table_game_json(g), A), g);
  // The lobby holds no hands and no replication data, so the invited member B can keep the same
  // record as the host.
  EXPECT_EQ(parse_table_game(table_game_json(g), B), g);
}

// The maps are deliberately not in member order. The checks below show the reader keeps each map's
// own order, and that writing reproduces the text byte for byte.
TEST(TableGameRecord, HostDiceRecordKeepsMapOrderThroughARoundTrip) {
  // Maps deliberately out of seat order; the bid of B (three 4s) passes the turn to C.
  const std::string text =
      R"({"id":"00112233445566778899aabbccddeeff","kind":"dice","group":"00000000000000ff",)"
      R"("host":"000000000000000a","members":["000000000000000a","000000000000000b","000000000000000c"],)"
      R"("mode":"app","accepted":["000000000000000a","000000000000000c","000000000000000b"],"phase":"play",)"
      R"("revision":9,"moves":[],"sizes":{"000000000000000c":5,"000000000000000a":4,"000000000000000b":5},)"
      R"("round":2,"turn":"000000000000000c","quantity":3,"face":4,"bidder":"000000000000000b","challenger":"",)"
      R"("loser":"","actual":0,"winner":"","mine":[6,1,1,3],"revealed":{},)"
      R"("rolls":{"000000000000000b":[1,2,3,4,5],"000000000000000c":[6,6,6,6,6],"000000000000000a":[6,1,1,3]},)"
      R"("processed":{"000000000000000c":2,"000000000000000a":4,"000000000000000b":1},)"
      R"("acknowledgements":{"000000000000000b":8,"000000000000000a":9},"sent":4,"pending":"","archived":false})";
  auto json = parse_json_object(text);
  ASSERT_TRUE(json);
  auto g = parse_table_game(*json, A);
  ASSERT_TRUE(g);
  // sizes, rolls and processed each keep the order they had in the text, not the order of the
  // members.
  EXPECT_EQ(g->sizes, (IntMap{{C, 5}, {A, 4}, {B, 5}}));
  EXPECT_EQ(g->rolls.front().first, B);
  EXPECT_EQ(g->processed.front(), (std::pair<std::string, std::int32_t>{C, 2}));
  // Byte-for-byte equality with the input also confirms that values and key order survive the
  // round trip.
  EXPECT_EQ(json_dump(table_game_json(*g)), text);
  EXPECT_EQ(parse_table_game(table_game_json(*g), A), g);
  // Another member must never hold the hands.
  EXPECT_FALSE(parse_table_game(*json, B));
}

// Only the host-only keys are dropped here. When B reads it, each one comes back empty, zero or
// false.
TEST(TableGameRecord, AStateWithoutHostOnlyKeysReadsThemEmpty) {
  OrderedJson j = table_game_json(dice_member());
  for (const char* key : {"rolls", "processed", "acknowledgements", "sent", "pending", "archived"}) j.erase(key);
  auto g = parse_table_game(j, B);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->rolls.empty() && g->processed.empty() && g->acknowledgements.empty());
  EXPECT_EQ(g->sent, 0);
  EXPECT_EQ(g->pending, "");
  EXPECT_FALSE(g->archived);
  EXPECT_EQ(parse_table_game(j, A), std::nullopt) << "A's own dice are not in mine";
}

// A whole float such as 3.0 is read as an integer and written back as 3, so the dump equals that
// of the untouched base. The table refuses 3.5 and the string "3".
TEST(TableGameRecord, WholeFloatsReadAsIntegers) {
  OrderedJson j = table_game_json(four_host());
  j["revision"] = 3.0;
  j["moves"] = OrderedJson::array({3.0});
  auto g = parse_table_game(j, A);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->revision, 3);
  EXPECT_EQ(g->moves, std::vector<std::int32_t>{3});
  EXPECT_EQ(json_dump(table_game_json(*g)), json_dump(table_game_json(four_host())));
}

using Edit = std::function<void(OrderedJson&)>;

// One table row: what labels a failure, base builds the starting state, edit changes its JSON, own
// is the id reading it, and kept is the expected outcome.
struct Case {
  const char* what;
  std::function<TableGame()> base;
  Edit edit;
  std::string own;
  bool kept;
};

// Builds a JSON array of id strings for edits that replace a member or acceptance list.
OrderedJson ids(std::initializer_list<std::string> list) { return OrderedJson(std::vector<std::string>(list)); }

TEST(TableGameRecord, ValidationTable) {
  const Edit none = [](OrderedJson&) {};
  // Nine distinct ids, one more than the dice catalogue's maximum of 8 players.
  const std::vector<std::string> nine = {A, B, C, D, "000000000000000e", "000000000000000f", "0000000000000010",
                              "0000000000000011", "0000000000000012"};
  // Besides the rows with bodies below, the one-line rows fix the limits: processed 8192 is kept
  // and 8193 refused, sent 8193 is refused, revision 32768 is kept while 32769 and 0 are refused,
  // and a move of 2147483648 does not fit in 32 bits.
  const std::vector<Case> cases = {
      // The bases themselves.
      {"four in play, host", four_host, none, A, true},
      {"four in play, member", four_host, [](OrderedJson& j) {
         // A member's copy may not carry processed or acknowledgements, so both are emptied before
         // B reads it. Sent stays, because members keep it too.
         for (const char* k : {"processed", "acknowledgements"}) j[k] = OrderedJson::object();
       }, B, true},
      {"four lobby", four_lobby, none, B, true},
      {"four done", four_done, none, A, true},
      {"dice lobby, spoken", dice_lobby, none, C, true},
      {"dice member copy", dice_member, none, B, true},
      {"dice reveal, host", dice_reveal_host, none, A, true},

      // Reader rules.
      {"not an object", four_host, [](OrderedJson& j) { j = OrderedJson::array(); }, A, false},
      {"revision 3.5", four_host, [](OrderedJson& j) { j["revision"] = 3.5; }, A, false},
      {"revision as text", four_host, [](OrderedJson& j) { j["revision"] = "3"; }, A, false},
      {"round missing", four_host, [](OrderedJson& j) { j.erase("round"); }, A, false},
      {"mine missing", four_host, [](OrderedJson& j) { j.erase("mine"); }, A, false},
      {"move beyond 32 bits", four_host, [](OrderedJson& j) { j["moves"] = OrderedJson::array({2147483648LL}); },
       A, false},
      {"sent as text", four_host, [](OrderedJson& j) { j["sent"] = "2"; }, A, false},
      {"pending not a string", dice_member, [](OrderedJson& j) { j["pending"] = nullptr; }, B, false},
      {"archived 1", four_done, [](OrderedJson& j) { j["archived"] = 1; }, A, false},
      {"archived true when done", four_done, [](OrderedJson& j) { j["archived"] = true; }, A, true},
      {"archived true in play", four_host, [](OrderedJson& j) { j["archived"] = true; }, A, false},
      {"sizes as an array", dice_member, [](OrderedJson& j) { j["sizes"] = OrderedJson::array(); }, B, false},
      {"a hand of six dice", dice_reveal_host,
       [](OrderedJson& j) { j["revealed"][A] = OrderedJson::array({4, 4, 1, 2, 3, 3}); }, A, false},
      {"unknown keys are ignored", four_host, [](OrderedJson& j) { j["extra"] = OrderedJson::array(); }, A, true},

      // Members.
      {"nine members", dice_lobby, [&](OrderedJson& j) { j["members"] = OrderedJson(nine); }, A, false},
      {"a member twice", dice_lobby, [](OrderedJson& j) { j["members"] = ids({A, B, B}); }, A, false},
      {"dice with two members", dice_lobby, [](OrderedJson& j) { j["members"] = ids({A, B}); }, A, false},
      {"board with three members", four_lobby, [](OrderedJson& j) { j["members"] = ids({A, B, C}); }, A, false},
      {"own id not a member", four_host, none, C, false},
      {"upper-case member", four_lobby, [](OrderedJson& j) { j["members"] = ids({A, "000000000000000B"}); },
       A, false},
      {"host not the first member", four_lobby, [](OrderedJson& j) { j["host"] = B; }, B, false},
      {"dice without a group", dice_lobby, [](OrderedJson& j) { j["group"] = ""; }, A, false},
      {"board in a group", four_lobby, [](OrderedJson& j) { j["group"] = Q; }, A, true},
      {"board spoken", four_lobby, [](OrderedJson& j) { j["mode"] = "spoken"; }, A, false},
      {"dice mode Spoken", dice_lobby, [](OrderedJson& j) { j["mode"] = "Spoken"; }, A, false},
      {"accepted without the host", four_lobby, [](OrderedJson& j) { j["accepted"] = ids({B}); }, B, false},
      {"a stranger accepted", dice_lobby, [](OrderedJson& j) { j["accepted"] = ids({A, D}); }, A, false},
      {"play before all joined", four_host, [](OrderedJson& j) { j["accepted"] = ids({A}); }, A, false},

      // Replication fields.
      {"member copy with rolls", dice_member,
       [](OrderedJson& j) { j["rolls"] = OrderedJson{{B, {1, 2, 3, 4, 5}}}; }, B, false},
      {"member copy with processed", dice_member, [](OrderedJson& j) { j["processed"] = OrderedJson{{B, 1}}; }, B,
       false},
      {"member copy with acknowledgements", dice_member,
       [](OrderedJson& j) { j["acknowledgements"] = OrderedJson{{B, 1}}; }, B, false},
      {"acknowledgement equal to revision", four_host, [](OrderedJson& j) { j["acknowledgements"][B] = 3; }, A,
       true},
      {"acknowledgement above revision", four_host, [](OrderedJson& j) { j["acknowledgements"][B] = 4; }, A,
       false},
      {"acknowledgement of a stranger", four_host, [](OrderedJson& j) { j["acknowledgements"][C] = 1; }, A, false},
      {"processed 8192", four_host, [](OrderedJson& j) { j["processed"][B] = 8192; }, A, true},
      {"processed 8193", four_host, [](OrderedJson& j) { j["processed"][B] = 8193; }, A, false},
      {"sent 8193", four_host, [](OrderedJson& j) { j["sent"] = 8193; }, A, false},
      {"revision 32768", four_host, [](OrderedJson& j) { j["revision"] = 32768; }, A, true},
      {"revision 32769", four_host, [](OrderedJson& j) { j["revision"] = 32769; }, A, false},
      {"revision 0", four_lobby, [](OrderedJson& j) { j["revision"] = 0; }, A, false},

      // The pending command.
      {"pending x of 16 ASCII", dice_member,
       [](OrderedJson& j) { j["pending"] = pending_text("bid", 5, 2, "1234567890123456"); }, B, true},
      {"pending x of 17 ASCII", dice_member,
       [](OrderedJson& j) { j["pending"] = pending_text("bid", 5, 2, "12345678901234567"); }, B, false},
      {"pending x of 8 emoji", dice_member, [&](OrderedJson& j) {
         // Eight emoji are 16 UTF-16 units and are accepted, like 16 ASCII characters. Fifteen
         // ASCII characters plus one emoji make 17 units and are refused, so x is limited by
         // UTF-16 units rather than bytes.
         std::string x;
         for (int i = 0; i < 8; ++i) x += kEmoji;
         j["pending"] = pending_text("bid", 5, 2, x);
       }, B, true},
      {"pending x of 15 ASCII and an emoji", dice_member,
       [&](OrderedJson& j) { j["pending"] = pending_text("bid", 5, 2, "123456789012345" + kEmoji); }, B, false},
      {"pending r 0", dice_member, [](OrderedJson& j) { j["pending"] = pending_text("bid", 0, 2, "3:4"); }, B, false},
      {"pending r above revision", dice_member,
       [](OrderedJson& j) { j["pending"] = pending_text("bid", 6, 2, "3:4"); }, B, false},
      {"pending s not sent", dice_member, [](OrderedJson& j) { j["pending"] = pending_text("bid", 5, 1, "3:4"); }, B,
       false},
      {"pending of another game", dice_member,
       [](OrderedJson& j) { j["pending"] = R"({"v":1,"g":"00112233445566778899aabbccddeef0","a":"bid","r":5,"s":2,"x":"3:4"})"; },
       B, false},
      {"pending unknown action", dice_member,
       [](OrderedJson& j) { j["pending"] = pending_text("seen", 5, 2, ""); }, B, false},
      {"pending v 2", dice_member,
       [](OrderedJson& j) { j["pending"] = R"({"v":2,"g":"00112233445566778899aabbccddeeff","a":"bid","r":5,"s":2,"x":"3:4"})"; },
       B, false},
      {"pending v 1.0, keys reordered", dice_member,
       [](OrderedJson& j) { j["pending"] = R"({"x":"3:4","s":2,"r":5,"a":"bid","g":"00112233445566778899aabbccddeeff","v":1.0})"; },
       B, true},
      {"pending without x", dice_member,
       [](OrderedJson& j) { j["pending"] = R"({"v":1,"g":"00112233445566778899aabbccddeeff","a":"bid","r":5,"s":2})"; },
       B, false},
      {"pending not JSON", dice_member, [](OrderedJson& j) { j["pending"] = "bid 3:4"; }, B, false},
      {"pending over 512 bytes", dice_member, [](OrderedJson& j) {
         // The trailing spaces leave the text well-formed JSON, so the refusal rests on the
         // pending text growing past 512 bytes.
         j["pending"] = std::string(j["pending"].get<std::string>()) + std::string(513, ' ');
       }, B, false},

      // Board kinds.
      {"board in reveal", four_host, [](OrderedJson& j) { j["phase"] = "reveal"; }, A, false},
      {"board lobby with moves", four_lobby, [](OrderedJson& j) { j["moves"] = OrderedJson::array({3}); }, A, false},
      {"board turn not the seat to move", four_host, [](OrderedJson& j) { j["turn"] = A; }, A, false},
      {"board moves that do not replay", four_host, [](OrderedJson& j) { j["moves"] = OrderedJson::array({7}); }, A,
       false},
      {"board done won by the other seat", four_done, [](OrderedJson& j) { j["winner"] = B; }, A, false},
      {"board done called a draw", four_done, [](OrderedJson& j) { j["winner"] = "draw"; }, A, false},
      {"board done before the end", four_host, [](OrderedJson& j) {
         // After a single move nobody can have won or filled the board, so calling the game done
         // as a draw is refused.
         j["phase"] = "done";
         j["turn"] = "";
         j["winner"] = "draw";
       }, A, false},
      {"board play after the end", four_done, [](OrderedJson& j) {
         // The moves already contain A's winning line, so reopening the game for play with B to
         // move is refused.
         j["phase"] = "play";
         j["winner"] = "";
         j["turn"] = B;
       }, A, false},
      {"board canceled keeps its moves", four_host, [](OrderedJson& j) {
         // A canceled board keeps its move list and needs only the turn cleared.
         j["phase"] = "canceled";
         j["turn"] = "";
       }, A, true},
      {"board with a die", four_host, [](OrderedJson& j) { j["mine"] = OrderedJson::array({3}); }, A, false},
      {"board with a round", four_host, [](OrderedJson& j) { j["round"] = 1; }, A, false},

      // Bluff Dice.
      {"canceled dice cleared", dice_lobby, [](OrderedJson& j) { j["phase"] = "canceled"; }, A, true},
      {"canceled dice keeping sizes", dice_lobby, [](OrderedJson& j) {
         // The lobby's sizes are empty. A canceled dice game must keep them empty, so adding sizes
         // is refused.
         j["phase"] = "canceled";
         j["sizes"] = OrderedJson{{A, 5}, {B, 5}, {C, 5}};
       }, A, false},
      {"round 3 with 17 dice", dice_member, [](OrderedJson& j) { j["sizes"][D] = 2; }, B, false},
      {"round 3 with 19 dice", dice_member, [](OrderedJson& j) { j["sizes"][D] = 4; }, B, false},
      {"round 40", dice_member, [](OrderedJson& j) { j["round"] = 40; }, B, false},
      {"a member without a size", dice_member, [](OrderedJson& j) {
         // Round 6 makes the count match with 15 dice, so the only fault left is that D has no
         // size.
         j["sizes"] = OrderedJson{{A, 5}, {B, 5}, {C, 5}};
         j["round"] = 6;  // 15 dice, as many as 5 * 4 - 6 + 1
       }, B, false},
      {"own dice not matching own size", dice_member, [](OrderedJson& j) { j["mine"] = OrderedJson::array({1, 2}); },
       B, false},
      {"turn with a player out", dice_member, [](OrderedJson& j) {
         // Again 15 dice for round 6, but A now has none while dice_member still gives A the turn.
         // A player who is out cannot hold the turn.
         j["sizes"] = OrderedJson{{A, 0}, {B, 5}, {C, 5}, {D, 5}};
         j["round"] = 6;
       }, B, false},
      {"a bid keeping the turn", dice_member, [](OrderedJson& j) {
         // After a bid the turn must move to the next seat. With A as bidder and the turn still on
         // A, the record is refused.
         j["quantity"] = 2;
         j["face"] = 3;
         j["bidder"] = A;
       }, B, false},
      {"a bid passing the turn", dice_member, [](OrderedJson& j) {
         // The next seat after D wraps round to A, which matches the turn A already has, so the
         // record is kept.
         j["quantity"] = 2;
         j["face"] = 3;
         j["bidder"] = D;
       }, B, true},
      {"a bid of more dice than in play", dice_member, [](OrderedJson& j) {
         // 19 exceeds the 18 dice in play. D is the bidder so that only the quantity is at fault.
         j["quantity"] = 19;
         j["face"] = 3;
         j["bidder"] = D;
       }, B, false},
      {"reveal: two 4s, challenger still loses", dice_reveal_host,
       [](OrderedJson& j) {
         // With one 4 for A and one for B there are only two 4s, so the bid of three fails and the
         // bidder must lose. Leaving B as loser is refused.
         j["revealed"][A] = OrderedJson::array({4, 1, 1, 2, 3});
         j["actual"] = 2;
       }, A, false},
      {"reveal: two 4s, bidder loses", dice_reveal_host,
       [](OrderedJson& j) {
         // The same count with A as loser. A drops to 4 dice and B gets its die back, so the
         // record is kept.
         j["revealed"][A] = OrderedJson::array({4, 1, 1, 2, 3});
         j["actual"] = 2;
         j["loser"] = A;
         j["sizes"] = OrderedJson{{A, 4}, {B, 5}, {C, 5}};
       }, A, true},
      {"reveal: three 4s, bidder loses", dice_reveal_host,
       [](OrderedJson& j) {
         // Three 4s do show, so the bid stands and making A the loser is refused.
         j["loser"] = A;
         j["sizes"] = OrderedJson{{A, 4}, {B, 5}, {C, 5}};
       }, A, false},
      {"reveal: actual miscounted", dice_reveal_host, [](OrderedJson& j) { j["actual"] = 2; }, A, false},
      {"reveal: challenger not next after the bidder", dice_reveal_host, [](OrderedJson& j) {
         // In seat order B follows bidder A, so C cannot be the challenger even when the loser and
         // sizes agree.
         j["challenger"] = C;
         j["loser"] = C;
         j["sizes"] = OrderedJson{{A, 5}, {B, 5}, {C, 4}};
       }, A, false},
      {"reveal: a hand short of its size", dice_reveal_host,
       [](OrderedJson& j) { j["revealed"][C] = OrderedJson::array({1, 1, 1, 1}); }, A, false},
      {"reveal with the rolls kept", dice_reveal_host,
       [](OrderedJson& j) { j["rolls"] = OrderedJson{{A, {4, 4, 1, 2, 3}}}; }, A, false},
      {"reveal with a turn", dice_reveal_host, [](OrderedJson& j) { j["turn"] = B; }, A, false},
      {"reveal with a winner", dice_reveal_host, [](OrderedJson& j) { j["winner"] = A; }, A, false},
  };
  // The base is rebuilt for every case, so no edit can leak into the next row. The label names the
  // failing row.
  for (const auto& c : cases) {
    OrderedJson j = table_game_json(c.base());
    c.edit(j);
    EXPECT_EQ(parse_table_game(j, c.own).has_value(), c.kept) << c.what;
  }
}

// After a reveal the dice in play are 5 times 3 minus 14, which is 1: only A's single die is left.
// C had no dice, so it has no revealed hand.
TEST(TableGameRecord, ADiceGameEndsWithTheLastPlayerHoldingDice) {
  // Round 14 of three players: A (one 5) bid one 5, B challenged and lost its last die.
  TableGame g = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  g.accepted = {A, B, C};
  g.phase = "done";
  g.round = 14;
  g.sizes = {{A, 1}, {B, 0}, {C, 0}};
  g.quantity = 1;
  g.face = 5;
  g.bidder = A;
  g.challenger = B;
  g.loser = B;
  g.actual = 1;
  g.revealed = {{A, {5}}, {B, {2}}};
  g.winner = A;
  // validate_table_game checks a record directly without JSON. B as own id shows that a finished
  // game is valid on a member's copy.
  EXPECT_TRUE(validate_table_game(g, B));
  TableGame wrong = g;
  wrong.winner = B;
  EXPECT_FALSE(validate_table_game(wrong, B));
  TableGame not_over = g;
  not_over.phase = "reveal";
  EXPECT_FALSE(validate_table_game(not_over, B)) << "a reveal needs two players with dice";
}

// Each row looks for the next seat after `after` in member order holding dice. The search wraps
// round and can return `after` itself. A member absent from sizes that is reached before any
// holder gives nullopt. A non-member starts from the first seat.
TEST(TableGameRecord, NextWithDice) {
  const IdList abc = {A, B, C};
  struct Row {
    IntMap sizes;
    std::string after;
    std::optional<std::string> next;
  };
  for (const auto& r : std::vector<Row>{
           {{{A, 5}, {B, 5}, {C, 5}}, A, B},
           {{{A, 5}, {B, 5}, {C, 5}}, C, A},           // wraps round
           {{{A, 5}, {B, 0}, {C, 5}}, A, C},           // skips a player out
           {{{A, 0}, {B, 3}, {C, 0}}, B, B},           // only the player itself still holds dice
           {{{A, 0}, {B, 0}, {C, 0}}, B, std::nullopt},
           {{{A, 0}, {B, 3}}, B, std::nullopt},         // C has no entry and comes first
           {{{A, 0}, {B, 3}}, C, B},                    // C is looked at last
           {{{A, 0}, {B, 3}, {C, 2}}, D, B},           // not a member: from the first seat
           {{}, A, std::nullopt},
       }) {
    // The message shows which after value failed. The rows do not say which sizes map was used.
    EXPECT_EQ(next_with_dice(abc, r.sizes, r.after), r.next) << r.after;
  }
  // With no members there is no seat to find, even though sizes has an entry.
  EXPECT_EQ(next_with_dice({}, {{A, 5}}, A), std::nullopt);
}

TEST(TableGameHelpers, IdListsAndMaps) {
  // same_id_set refuses a repeated id even on two equal lists, and same_key_set refuses a
  // duplicated key.
  EXPECT_TRUE(ids_subset({}, {A}));
  EXPECT_TRUE(ids_subset({B, A}, {A, B, C}));
  EXPECT_FALSE(ids_subset({A, D}, {A, B, C}));
  EXPECT_TRUE(same_id_set({A, B, C}, {C, A, B}));
  EXPECT_FALSE(same_id_set({A, B}, {A, B, C}));
  EXPECT_FALSE(same_id_set({A, A}, {A, A}));
  EXPECT_TRUE(same_key_set(IntMap{{C, 1}, {A, 2}}, {A, C}));
  EXPECT_FALSE(same_key_set(IntMap{{A, 1}, {A, 2}}, {A, C}));
  EXPECT_FALSE(unique_keys(IntMap{{A, 1}, {B, 2}, {A, 3}}));
  EXPECT_TRUE(unique_keys(IntMap{{A, 1}, {B, 2}}));
  EXPECT_FALSE(keys_outside(IntMap{}, {}));
  EXPECT_TRUE(keys_outside(IntMap{{A, 1}, {D, 1}}, {A, B, C}));
  EXPECT_TRUE(contains_id({A, B}, B));
  // contains_id matches whole ids only; a suffix of B is not found.
  EXPECT_FALSE(contains_id({A, B}, B.substr(1)));

  IntMap m = {{B, 1}, {A, 2}};
  // int_map_set replaces A's value where it stands and appends C at the end, as the next check
  // shows.
  int_map_set(m, A, 7);
  int_map_set(m, C, 3);
  EXPECT_EQ(m, (IntMap{{B, 1}, {A, 7}, {C, 3}}));
  EXPECT_EQ(int_map_get(m, A), 7);
  EXPECT_EQ(int_map_get(m, D), std::nullopt);
  // Map comparison ignores entry order but needs equal keys and values. Dice comparison also
  // ignores entry order, yet the order of dice within a hand matters.
  EXPECT_TRUE(same_int_map(m, {{C, 3}, {A, 7}, {B, 1}}));
  EXPECT_FALSE(same_int_map(m, {{C, 3}, {A, 7}, {B, 2}}));
  EXPECT_FALSE(same_int_map(m, {{C, 3}, {A, 7}}));
  EXPECT_FALSE(same_int_map({{A, 1}, {B, 1}}, {{A, 1}, {C, 1}}));
  EXPECT_TRUE(same_dice_map({{A, {1, 2}}, {B, {3}}}, {{B, {3}}, {A, {1, 2}}}));
  EXPECT_FALSE(same_dice_map({{A, {1, 2}}}, {{A, {2, 1}}}));

  // Players with no dice are dropped and the rest keep the map's order.
  EXPECT_EQ(players_with_dice({{C, 2}, {A, 0}, {B, 1}}), (IdList{C, B}));
  EXPECT_EQ(count_face({{A, {4, 4, 1}}, {B, {4, 2}}}, 4), 3);
  EXPECT_EQ(count_face({}, 4), 0);
  EXPECT_TRUE(is_terminal_phase("done"));
  EXPECT_TRUE(is_terminal_phase("canceled"));
  EXPECT_FALSE(is_terminal_phase("reveal"));
  // Phase names are matched case-sensitively.
  EXPECT_FALSE(is_terminal_phase("Done"));
}

// The same sets, each id once, on short and long lists alike (the long ones
// are compared another way): equal sets in any order, and a repeat on either
// side, a missing id or a different length refused.
TEST(TableGameHelpers, SameIdSetOnEveryLength) {
  // The sizes include 16 and 17 on either side of where the comparison changes method, according
  // to the comment above, and run up to 40.
  for (std::size_t n : {0u, 1u, 2u, 8u, 16u, 17u, 40u}) {
    IdList ids;
    // Each id is fifteen 'a' characters plus a distinct last character, so all n ids differ.
    for (std::size_t k = 0; k < n; ++k) ids.push_back(std::string(15, 'a') + static_cast<char>('A' + k));
    IdList turned(ids.rbegin(), ids.rend());
    SCOPED_TRACE(n);
    EXPECT_TRUE(same_id_set(ids, turned));
    IntMap map;
    for (const std::string& id : turned) map.emplace_back(id, 1);
    EXPECT_TRUE(same_key_set(map, ids));
    EXPECT_TRUE(unique_keys(map));
    if (n < 2) continue;
    IdList repeated = turned;
    // Copying one id over another keeps the length, so only the repeat can cause the refusal.
    repeated[0] = repeated[1];
    EXPECT_FALSE(same_id_set(ids, repeated));
    EXPECT_FALSE(same_id_set(repeated, ids));
    EXPECT_FALSE(same_id_set(repeated, repeated));
    IntMap repeated_map = map;
    repeated_map[0].first = repeated_map[1].first;
    EXPECT_FALSE(same_key_set(repeated_map, ids));
    EXPECT_FALSE(unique_keys(repeated_map));
    IdList other = turned;
    // D is not among the generated ids, so this swap keeps the length with one id missing and one
    // foreign.
    other[n / 2] = D;
    EXPECT_FALSE(same_id_set(ids, other));
    EXPECT_FALSE(same_id_set(other, ids));
    EXPECT_FALSE(same_id_set(ids, IdList(ids.begin(), ids.end() - 1)));
    IdList longer = ids;
    longer.push_back(D);
    EXPECT_FALSE(same_id_set(longer, ids));
  }
}

// The check is asked for each id in order and nothing after the first false answer.
TEST(TableGameHelpers, AllMembersReadyStopsAtTheFirstFailure) {
  std::vector<std::string> asked;
  auto check = [&](std::string_view group, std::string_view id) {
    EXPECT_EQ(group, Q);
    asked.emplace_back(id);
    return id != B;
  };
  EXPECT_TRUE(all_members_ready({A, C}, Q, check));
  asked.clear();
  EXPECT_FALSE(all_members_ready({A, B, C}, Q, check));
  EXPECT_EQ(asked, (std::vector<std::string>{A, B}));
  asked.clear();
  // The check would accept the upper-case id, yet the result is false and only A was asked, so a
  // malformed id is refused before its check runs.
  EXPECT_FALSE(all_members_ready({A, "000000000000000C"}, Q, check));
  EXPECT_EQ(asked, (std::vector<std::string>{A}));
}

TEST(TableGameHelpers, CatalogueAndTitles) {
  std::vector<std::string> kinds;
  for (const auto& k : table_catalogue()) kinds.emplace_back(k.kind);
  // The catalogue order is fixed, and titles match kinds exactly, including case and trailing
  // spaces.
  EXPECT_EQ(kinds, (std::vector<std::string>{"dots", "gomoku", "four", "reversi", "dice"}));
  EXPECT_EQ(table_title("dots"), "Dots and Boxes");
  EXPECT_EQ(table_title("gomoku"), "Gomoku");
  EXPECT_EQ(table_title("four"), "Four in a Row");
  EXPECT_EQ(table_title("reversi"), "Reversi");
  EXPECT_EQ(table_title("dice"), "Bluff Dice");
  for (const char* other : {"", "Dice", "chess", "imposter", "four "}) EXPECT_EQ(table_title(other), std::nullopt);
  EXPECT_EQ(table_kind_info("gomoku")->rules,
            "Take turns placing a stone on an empty square. Make five or more in a row across, down or diagonally. "
            "This compact freestyle game uses a 9 \xC3\x97 9 board, with no forbidden moves or opening restrictions. "
            "Blue starts.");
  // The 3 to 8 player range is what the table's "dice with two members" and "nine members" rows
  // exceed.
  EXPECT_EQ(table_kind_info("dice")->min_players, 3);
  EXPECT_EQ(table_kind_info("dice")->max_players, 8);
}

TEST(TableGameHelpers, FieldReaders) {
  auto j = *parse_json_object(R"({"s":"x","n":2.0,"f":2.5,"l":["a","b"],"d":["a","a"],"i":[1,2,3],)"
                              R"("m":{"a":1},"h":{"a":[1,2]},"bad":{"a":[1,2,3,4,5,6]}})");
  EXPECT_EQ(read_string(j, "s"), "x");
  EXPECT_EQ(read_string(j, "n"), std::nullopt);
  EXPECT_EQ(read_string(j, "absent"), std::nullopt);
  // A whole float is read as a 32-bit integer, while 2.5 is refused.
  EXPECT_EQ(read_i32(j, "n"), 2);
  EXPECT_EQ(read_i32(j, "f"), std::nullopt);
  EXPECT_EQ(read_id_list(j, "l"), (IdList{"a", "b"}));
  // An id list with a repeat is refused.
  EXPECT_EQ(read_id_list(j, "d"), std::nullopt);
  // The third argument caps the list length: three items pass under 3 and are refused under 2.
  EXPECT_EQ(read_int_list(j, "i", 3), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(read_int_list(j, "i", 2), std::nullopt);
  EXPECT_EQ(read_int_map(j, "m"), (IntMap{{"a", 1}}));
  // An absent map reads as empty, but a key holding another type, such as an array, is refused.
  EXPECT_EQ(read_int_map(j, "absent"), IntMap{});
  EXPECT_EQ(read_int_map(j, "l"), std::nullopt);
  EXPECT_EQ(read_dice_map(j, "h"), (DiceMap{{"a", {1, 2}}}));
  EXPECT_EQ(read_dice_map(j, "absent"), DiceMap{});
  // A hand of six dice is refused, as is the table's "a hand of six dice" row.
  EXPECT_EQ(read_dice_map(j, "bad"), std::nullopt);
  // Reading from a JSON value that is not an object gives nullopt instead of failing.
  EXPECT_EQ(read_string(OrderedJson::array(), "s"), std::nullopt);
}

}  // namespace
}  // namespace sorvane
