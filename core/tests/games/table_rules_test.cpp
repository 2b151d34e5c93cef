/*
 * Exercises apply_table_command, which turns one actor's action and raw text value into a new
 * TableGame, or refuses it with an empty optional. It covers the board kind "four", the dice kind
 * "dice" and the random helpers beneath them. Board tests build their states by hand through
 * four_joined and four_playing. Dice tests run a host TableStore whose random bytes come from a
 * shared ByteFeed, so each roll is fixed by the bytes queued before the command. The fixture
 * helpers supply the ids, the rule stores and validate_table_game, which the tests call on
 * accepted results from a given member's view.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/core/games/table_rules.h"
#include "table_game_fixture.h"

namespace sorvane {
namespace {

using namespace table_testing;

// Lobby of game G in which B has accepted, so the host A may start it.
TableGame four_joined() {
  TableGame g = new_table_game(G, "four", "", A, {A, B}, "app");
  g.accepted = {A, B};
  return g;
}

// A game in play with a given move list and side to move. Revision, processed, acknowledgements
// and sent get nonzero values so the tables can check that the rules leave them alone. The caller
// must pass the turn that matches the move count, since A moves first.
TableGame four_playing(std::vector<std::int32_t> moves, std::string turn) {
  TableGame g = four_joined();
  g.phase = "play";
  g.revision = 5;
  g.moves = std::move(moves);
  g.turn = std::move(turn);
  g.processed = {{A, 2}, {B, 2}};
  g.acknowledgements = {{B, 5}};
  g.sent = 2;
  return g;
}

// Columns filled so that no line of four appears: 0, 1 and 2 bottom to top
// Blue, Cream, Blue, ...; 3 and 4 in turns (3 starts Cream); then 5 and 6.
// The 42nd counter (Cream, column 6) fills the board.
std::vector<std::int32_t> four_draw_but_last() {
  // Builds 18 + 12 + 12 = 42 column choices, then drops the last one. That leaves the final
  // counter, in column 6, for the test to play.
  std::vector<std::int32_t> moves;
  for (int col : {0, 1, 2})
    for (int i = 0; i < 6; ++i) moves.push_back(col);
  for (int col : {4, 3, 3, 4, 4, 3, 3, 4, 4, 3, 3, 4}) moves.push_back(col);
  for (int col : {5, 6})
    for (int i = 0; i < 6; ++i) moves.push_back(col);
  moves.pop_back();
  return moves;
}

// One case of the board table: a label for failure output, the state, who acts, the action name,
// its raw text value and whether a result is expected.
struct BoardRow {
  const char* what;
  TableGame game;
  std::string actor;
  std::string action;
  std::string value;
  bool allowed;
};

TEST(TableCommands, BoardKindsTable) {
  // A is both host and own id here; board commands succeed with a store that holds no random
  // bytes.
  const TableStore rules = rules_without_bytes(A);
  const TableGame lobby = new_table_game(G, "four", "", A, {A, B}, "app");
  const TableGame joined = four_joined();
  const TableGame b_to_move = four_playing({3}, B);
  // Seven moves ending with A's fourth counter in column 0, marked done with A as winner.
  TableGame done = four_playing({0, 1, 0, 1, 0, 1, 0}, "");
  done.phase = "done";
  done.winner = A;
  TableGame canceled = b_to_move;
  canceled.phase = "canceled";
  canceled.turn = "";
  // A three-member dice game in group Q, still in its lobby, used to show that a board action is
  // refused for another kind.
  TableGame dice = new_table_game(G, "dice", Q, A, {A, B, C}, "app");

  // A value must be a plain decimal column from 0 to 6 with no sign, padding or leading zero.
  // "2147483648" exceeds a 32-bit int, and "4294967299" is 2^32 + 3, so a parser that wrapped
  // would read 3. Action names match exactly, so "Move" is unknown.
  const std::vector<BoardRow> rows = {
      {"join", lobby, B, "join", "", true},
      {"join twice", joined, B, "join", "", false},
      {"join by the host", lobby, A, "join", "", false},
      {"join after the lobby", b_to_move, B, "join", "", false},
      {"join with a value", lobby, B, "join", "x", false},
      {"join by a stranger", lobby, C, "join", "", false},
      {"start", joined, A, "start", "", true},
      {"start before B joined", lobby, A, "start", "", false},
      {"start by a member", joined, B, "start", "", false},
      {"start with a value", joined, A, "start", "1", false},
      {"start twice", b_to_move, A, "start", "", false},
      {"leave in play", b_to_move, B, "leave", "", true},
      {"leave by the host", b_to_move, A, "leave", "", true},
      {"leave in the lobby", lobby, B, "leave", "", true},
      {"leave when done", done, B, "leave", "", false},
      {"leave when canceled", canceled, A, "leave", "", false},
      {"cancel", b_to_move, A, "cancel", "", true},
      {"cancel by a member", b_to_move, B, "cancel", "", false},
      {"cancel when done", done, A, "cancel", "", false},
      {"move", b_to_move, B, "move", "3", true},
      {"move 0 is column 0", b_to_move, B, "move", "0", true},
      {"move out of turn", b_to_move, A, "move", "3", false},
      {"move off the board", b_to_move, B, "move", "7", false},
      {"move 07", b_to_move, B, "move", "03", false},
      {"move +3", b_to_move, B, "move", "+3", false},
      {"move with a space", b_to_move, B, "move", " 3", false},
      {"move with a trailing space", b_to_move, B, "move", "3 ", false},
      {"move empty", b_to_move, B, "move", "", false},
      {"move -0", b_to_move, B, "move", "-0", false},
      {"move beyond 32 bits", b_to_move, B, "move", "2147483648", false},
      {"move that would wrap to 3", b_to_move, B, "move", "4294967299", false},
      {"move in the lobby", joined, A, "move", "3", false},
      {"move when done", done, B, "move", "2", false},
      {"move in a dice game", dice, A, "move", "3", false},
      {"roll in a board game", b_to_move, A, "roll", "", false},
      {"bid in a board game", b_to_move, B, "bid", "1:1", false},
      {"challenge in a board game", b_to_move, B, "challenge", "", false},
      {"unknown action", b_to_move, B, "Move", "3", false},
      {"state is no command", b_to_move, A, "state", "", false},
  };
  // Each row runs on its own copy of the state. An accepted command must keep the replication
  // fields and yield a state valid from A's view.
  for (const auto& r : rows) {
    auto out = apply_table_command(rules, r.game, r.actor, r.action, r.value);
    EXPECT_EQ(out.has_value(), r.allowed) << r.what;
    if (out) {
      // The replication layer's fields are never touched by the rules.
      EXPECT_EQ(out->revision, r.game.revision) << r.what;
      EXPECT_EQ(out->processed, r.game.processed) << r.what;
      EXPECT_EQ(out->acknowledgements, r.game.acknowledgements) << r.what;
      EXPECT_EQ(out->sent, r.game.sent) << r.what;
      EXPECT_TRUE(validate_table_game(*out, A)) << r.what;
    }
  }
}

TEST(TableCommands, BoardResults) {
  const TableStore rules = rules_without_bytes(A);
  auto joined = apply_table_command(rules, new_table_game(G, "four", "", A, {A, B}, "app"), B, "join", "");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->accepted, (IdList{A, B}));
  EXPECT_EQ(joined->phase, "lobby");
  auto started = apply_table_command(rules, *joined, A, "start", "");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->phase, "play");
  EXPECT_EQ(started->turn, A);

  // B drops into column 0 after A's 3, and the turn passes back to A.
  auto column0 = apply_table_command(rules, four_playing({3}, B), B, "move", "0");
  ASSERT_TRUE(column0);
  EXPECT_EQ(column0->moves, (std::vector<std::int32_t>{3, 0}));
  EXPECT_EQ(column0->turn, A);
  EXPECT_EQ(column0->phase, "play");

  // A's fourth counter in column 0 ends the game: the turn is cleared and the winner names A.
  auto won = apply_table_command(rules, four_playing({0, 1, 0, 1, 0, 1}, A), A, "move", "0");
  ASSERT_TRUE(won);
  EXPECT_EQ(won->phase, "done");
  EXPECT_EQ(won->turn, "");
  EXPECT_EQ(won->winner, A);

  // The 41 moves leave B to play the last one. Validity is checked first so the draw can't come
  // from a broken setup.
  const TableGame almost_full = four_playing(four_draw_but_last(), B);
  ASSERT_TRUE(validate_table_game(almost_full, A));
  // Filling the 42nd cell with no line of four ends the game with the winner field set to "draw".
  auto drawn = apply_table_command(rules, almost_full, B, "move", "6");
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->phase, "done");
  EXPECT_EQ(drawn->turn, "");
  EXPECT_EQ(drawn->winner, "draw");
  EXPECT_EQ(drawn->moves.size(), 42u);

  // B may leave even though it is A's turn; the game closes as canceled.
  auto left = apply_table_command(rules, four_playing({3, 4}, A), B, "leave", "");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->phase, "canceled");
  EXPECT_EQ(left->turn, "");
  EXPECT_EQ(left->moves, (std::vector<std::int32_t>{3, 4})) << "moves played before the close stay";
}

// Dice games driven by bytes: face = byte mod 6 + 1 for bytes below 252.
class BluffDice : public ::testing::Test {
 protected:
  // Shared with the host store, so a test can refill bytes, reset taken between commands and read
  // how many bytes a command consumed.
  std::shared_ptr<ByteFeed> feed = std::make_shared<ByteFeed>();
  // Host rules for A whose random source reads this feed.
  TableStore host = rules_with_feed(A, feed);

  TableGame everybody_joined() {
    TableGame g = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
    // The accepted order differs from the members order, yet the expected rolls still list A, B,
    // C, so seat order follows the members.
    g.accepted = {A, C, B};
    return g;
  }

  // A rolls five 5s (bytes 4, 10, 16, 22 and the last given); B and C none.
  TableGame started(std::uint8_t a_last) {
    // Fifteen bytes, five per player in seat order, all below 252 so none is redrawn. B's 0, 1, 2,
    // 3, 5 give 1, 2, 3, 4, 6, and C's 6, 7, 8, 9, 11 give the same. With a_last 28, A's fifth die
    // is 28 mod 6 + 1 = 5.
    feed->bytes = {4, 10, 16, 22, a_last, 0, 1, 2, 3, 5, 6, 7, 8, 9, 11};
    feed->taken = 0;
    auto g = apply_table_command(host, everybody_joined(), A, "start", "");
    EXPECT_TRUE(g);
    // Confirms the start drew exactly the fifteen bytes.
    EXPECT_EQ(feed->left(), 0u);
    // On a refused start the test has already failed; an empty game lets it go on without
    // dereferencing an empty optional.
    return g.value_or(TableGame{});
  }

  // Runs a command on the host store. The value defaults to empty, as challenge and roll require.
  std::optional<TableGame> act(const TableGame& g, const std::string& actor, const char* action,
                               const char* value = "") {
    return apply_table_command(host, g, actor, action, value);
  }
};

TEST_F(BluffDice, StartRollsFiveDiceEachInSeatOrder) {
  TableGame g = started(28);
  EXPECT_EQ(g.phase, "play");
  // Round 1 opens with the host A to bid and no bid standing (quantity 0). Mine holds A's own hand
  // because the store's own id is A.
  EXPECT_EQ(g.round, 1);
  EXPECT_EQ(g.turn, A);
  EXPECT_EQ(g.sizes, (IntMap{{A, 5}, {B, 5}, {C, 5}}));
  EXPECT_EQ(g.rolls, (DiceMap{{A, {5, 5, 5, 5, 5}}, {B, {1, 2, 3, 4, 6}}, {C, {1, 2, 3, 4, 6}}}));
  EXPECT_EQ(g.mine, (DiceHand{5, 5, 5, 5, 5}));
  EXPECT_EQ(g.quantity, 0);
  EXPECT_TRUE(validate_table_game(g, A));
}

TEST_F(BluffDice, ABidThatStandsCostsTheChallengerADie) {
  TableGame g = started(28);
  // A value reads quantity:face, so "5:5" claims five 5s among all dice on the table.
  auto bid = act(g, A, "bid", "5:5");
  ASSERT_TRUE(bid);
  EXPECT_EQ(bid->turn, B);
  EXPECT_EQ(bid->bidder, A);
  EXPECT_EQ(bid->quantity, 5);
  EXPECT_EQ(bid->face, 5);
  EXPECT_TRUE(validate_table_game(*bid, A));

  // The table holds exactly five 5s, all A's, so the bid stands and B, the challenger, loses a
  // die.
  auto shown = act(*bid, B, "challenge");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->phase, "reveal");
  EXPECT_EQ(shown->loser, B);
  EXPECT_EQ(shown->challenger, B);
  EXPECT_EQ(shown->actual, 5);
  EXPECT_EQ(shown->sizes, (IntMap{{A, 5}, {B, 4}, {C, 5}}));
  // The hands move from rolls to revealed, so no hidden dice remain while the round is shown.
  EXPECT_EQ(shown->revealed, g.rolls);
  EXPECT_TRUE(shown->rolls.empty());
  EXPECT_TRUE(shown->mine.empty());
  EXPECT_EQ(shown->turn, "");
  EXPECT_EQ(shown->winner, "");
  EXPECT_EQ(shown->bidder, A) << "the reveal shows the bid that was challenged";
  EXPECT_EQ(shown->quantity, 5);
  EXPECT_EQ(shown->round, 1);
  EXPECT_TRUE(validate_table_game(*shown, A));
  EXPECT_EQ(feed->left(), 0u) << "the challenge draws nothing";
}

TEST_F(BluffDice, ABidThatFailsCostsTheBidderADie) {
  TableGame g = started(0);  // A's last die shows 1: four 5s in all
  // Only four 5s exist, so the challenge succeeds and the bidder A loses a die.
  auto shown = act(*act(g, A, "bid", "5:5"), B, "challenge");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->actual, 4);
  EXPECT_EQ(shown->loser, A);
  EXPECT_EQ(shown->sizes, (IntMap{{A, 4}, {B, 5}, {C, 5}}));
  EXPECT_TRUE(validate_table_game(*shown, A));
}

TEST_F(BluffDice, TheLoserBeginsTheNextRound) {
  auto shown = act(*act(started(28), A, "bid", "5:5"), B, "challenge");
  ASSERT_TRUE(shown);
  EXPECT_FALSE(act(*shown, B, "roll")) << "only the host rolls";
  // Fourteen bytes. Five 0s give A five 1s, four 1s give B, now down to four dice, four 2s, and
  // five 2s give C five 3s.
  feed->bytes = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  feed->taken = 0;
  auto next = act(*shown, A, "roll");
  ASSERT_TRUE(next);
  EXPECT_EQ(feed->left(), 0u);
  EXPECT_EQ(next->phase, "play");
  EXPECT_EQ(next->round, 2);
  // B lost the last round, so B bids first in round 2.
  EXPECT_EQ(next->turn, B);
  EXPECT_EQ(next->rolls, (DiceMap{{A, {1, 1, 1, 1, 1}}, {B, {2, 2, 2, 2}}, {C, {3, 3, 3, 3, 3}}}));
  EXPECT_EQ(next->mine, (DiceHand{1, 1, 1, 1, 1}));
  EXPECT_TRUE(next->revealed.empty());
  // The loser, challenger, bidder, quantity and actual count from the reveal are all reset for the
  // new round.
  EXPECT_EQ(next->loser, "");
  EXPECT_EQ(next->challenger, "");
  EXPECT_EQ(next->bidder, "");
  EXPECT_EQ(next->quantity, 0);
  EXPECT_EQ(next->actual, 0);
  EXPECT_TRUE(validate_table_game(*next, A));
  EXPECT_FALSE(act(*next, A, "roll")) << "no roll during play";
}

TEST_F(BluffDice, ALoserWithoutDiceLeavesTheStartToTheNextWithDice) {
  // Round 10: B (one die) challenged A's bid of one 6, lost and is out.
  TableGame g = everybody_joined();
  g.phase = "reveal";
  g.round = 10;
  g.sizes = {{A, 2}, {B, 0}, {C, 3}};
  g.quantity = 1;
  g.face = 6;
  g.bidder = A;
  g.challenger = B;
  g.loser = B;
  g.actual = 1;
  g.revealed = {{A, {1, 2}}, {B, {3}}, {C, {4, 5, 6}}};
  ASSERT_TRUE(validate_table_game(g, A));
  // Five bytes, for A's two dice and C's three. B holds none, so nothing is drawn for B.
  feed->bytes = {5, 4, 3, 2, 1};
  auto next = act(g, A, "roll");
  ASSERT_TRUE(next);
  EXPECT_EQ(feed->left(), 0u);
  // The start would pass to B as loser, but B holds no dice, so it goes to C, the next seat with
  // dice.
  EXPECT_EQ(next->turn, C);
  EXPECT_EQ(next->round, 11);
  EXPECT_EQ(next->rolls, (DiceMap{{A, {6, 5}}, {C, {4, 3, 2}}})) << "no hand for a player out";
  EXPECT_EQ(next->mine, (DiceHand{6, 5}));
  EXPECT_TRUE(validate_table_game(*next, A));
}

TEST_F(BluffDice, TheLastDieLostEndsTheGame) {
  // Round 14: A and B hold one die each, C is out.
  TableGame g = everybody_joined();
  g.phase = "play";
  g.round = 14;
  g.sizes = {{A, 1}, {B, 1}, {C, 0}};
  g.rolls = {{A, {5}}, {B, {2}}};
  g.mine = {5};
  g.turn = A;
  ASSERT_TRUE(validate_table_game(g, A));
  // One 5 is a true bid, since A holds the only 5.
  auto bid = act(g, A, "bid", "1:5");
  ASSERT_TRUE(bid);
  EXPECT_EQ(bid->turn, B) << "C is skipped";
  // A quantity above the dice still in play, here two, is refused.
  EXPECT_FALSE(act(*bid, B, "bid", "3:1")) << "only two dice are in play";
  // A's 5 makes the bid stand, so B loses its last die and only A keeps dice.
  auto over = act(*bid, B, "challenge");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->phase, "done");
  EXPECT_EQ(over->winner, A);
  EXPECT_EQ(over->loser, B);
  EXPECT_EQ(over->sizes, (IntMap{{A, 1}, {B, 0}, {C, 0}}));
  EXPECT_EQ(over->revealed, (DiceMap{{A, {5}}, {B, {2}}}));
  EXPECT_TRUE(validate_table_game(*over, A));
  // A finished game accepts neither a roll nor a leave.
  EXPECT_FALSE(act(*over, A, "roll"));
  EXPECT_FALSE(act(*over, B, "leave"));
}

TEST_F(BluffDice, AMembersTrialChallengeLeavesTheOutcomeToTheHost) {
  auto on_host = act(started(28), A, "bid", "5:5");
  ASSERT_TRUE(on_host);
  // B's copy as the host's state gave it: B's own dice only.
  TableGame copy = *on_host;
  // rolls[1] is B's hand, since rolls follow the seat order A, B, C.
  copy.mine = copy.rolls[1].second;
  copy.rolls.clear();
  copy.processed.clear();
  copy.acknowledgements.clear();
  ASSERT_TRUE(validate_table_game(copy, B));
  const TableStore member = rules_without_bytes(B);
  // B's store has no dice but B's own and no bytes. The challenge is accepted, yet it returns the
  // state exactly as it was.
  auto trial = apply_table_command(member, copy, B, "challenge", "");
  ASSERT_TRUE(trial);
  EXPECT_EQ(*trial, copy);
  EXPECT_FALSE(apply_table_command(member, copy, C, "challenge", "")) << "not C's turn";
}

TEST_F(BluffDice, BidsAndChallengesTable) {
  TableGame g = started(28);
  EXPECT_FALSE(act(g, A, "challenge")) << "no bid standing yet";
  // A bids three 4s, so B must raise.
  auto standing = act(g, A, "bid", "3:4");  // three 4s; B to answer
  ASSERT_TRUE(standing);
  struct Row {
    const char* value;
    bool allowed;
  };
  // A raise needs a higher quantity, or the same quantity with a higher face; 4:1 lowers the face
  // but raises the quantity. Faces run 1 to 6 and quantities up to 15, the dice in play. Both
  // parts are plain decimals, and the oversized values must be refused rather than wrapped.
  for (const auto& r : std::vector<Row>{
           {"3:4", false},  {"3:5", true},    {"4:1", true},   {"3:3", false},  {"2:6", false},
           {"0:5", false},  {"3:0", false},   {"3:7", false},  {"15:1", true},  {"16:1", false},
           {"04:3", false}, {"4:03", false},  {"+4:3", false}, {"4:3:1", false}, {"4", false},
           {"4:", false},   {":3", false},    {":", false},    {"", false},     {" 4:3", false},
           {"4:-3", false}, {"4294967300:5", false}, {"2147483648:1", false},
       }) {
    auto out = act(*standing, B, "bid", r.value);
    EXPECT_EQ(out.has_value(), r.allowed) << r.value;
    if (out) {
      // An accepted raise makes B the bidder and passes the turn to C.
      EXPECT_EQ(out->turn, C) << r.value;
      EXPECT_EQ(out->bidder, B) << r.value;
      EXPECT_TRUE(validate_table_game(*out, A)) << r.value;
    }
  }
  EXPECT_FALSE(act(*standing, A, "bid", "4:4")) << "not A's turn";
  EXPECT_FALSE(act(*standing, C, "challenge")) << "not C's turn";
  EXPECT_FALSE(act(*standing, B, "challenge", "x")) << "a challenge takes no value";
  EXPECT_FALSE(act(*standing, B, "move", "3"));
}

TEST(TableCommands, CloseClearsTheRound) {
  // Replication fields are set so the close can be seen to keep them.
  TableGame g = dice_reveal();
  g.revision = 9;
  g.processed = {{B, 4}};
  g.acknowledgements = {{C, 9}};
  g.sent = 3;
  ASSERT_TRUE(validate_table_game(g, A));
  // C, a member, may leave during a reveal; the result must equal what close_table_game gives.
  auto closed = apply_table_command(rules_without_bytes(A), g, C, "leave", "");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, close_table_game(g));
  // A close keeps the lobby data, all three members as accepted, the canceled phase and the
  // replication fields. The round fields return to the values of a fresh game.
  TableGame expected = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  expected.accepted = {A, B, C};
  expected.phase = "canceled";
  expected.revision = 9;
  expected.processed = {{B, 4}};
  expected.acknowledgements = {{C, 9}};
  expected.sent = 3;
  EXPECT_EQ(*closed, expected);
  EXPECT_TRUE(validate_table_game(*closed, A));
}

TEST(RandomBelow, RedrawsTheBytesAboveTheLastWholeCycle) {
  struct Row {
    std::int32_t n;
    std::vector<std::uint8_t> bytes;
    std::int32_t result;
  };
  // For n = 6, 256 mod 6 = 4, so bytes 252 to 255 are drawn again and 9 then gives 9 mod 6 = 3;
  // 251 gives 5. With n = 1 or 256 no byte is redrawn. The feed check below confirms that each
  // draw used exactly the listed bytes.
  for (const auto& r : std::vector<Row>{
           {6, {252, 253, 254, 255, 9}, 3},
           {6, {251}, 5},
           {6, {0}, 0},
           {1, {255}, 0},
           {256, {255}, 255},
           {7, {252, 251}, 6},  // 256 mod 7 = 4: 252 to 255 are drawn again
           {5, {255, 254}, 4},  // 256 mod 5 = 1: only 255 is drawn again
       }) {
    auto feed = std::make_shared<ByteFeed>();
    feed->bytes = r.bytes;
    EXPECT_EQ(random_below(feed_source(feed), r.n), r.result) << r.n;
    EXPECT_EQ(feed->left(), 0u) << r.n;
  }
  // Every byte below the cutoff for 6 yields a result in range.
  for (int b = 0; b < 252; ++b) {
    auto feed = std::make_shared<ByteFeed>();
    feed->bytes = {static_cast<std::uint8_t>(b)};
    std::int32_t k = random_below(feed_source(feed), 6);
    EXPECT_TRUE(k >= 0 && k < 6) << b;
  }
}

TEST(RandomBelow, OnlyOneTo256) {
  // A source of zeros, so only the bound check can make these calls die.
  const RandomFill zeros = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0); };
  EXPECT_DEATH(random_below(zeros, 0), "random_below takes 1 to 256");
  EXPECT_DEATH(random_below(zeros, 257), "random_below takes 1 to 256");
  EXPECT_DEATH(random_below(zeros, -6), "random_below takes 1 to 256");
}

TEST(RandomIdBytes, SixteenBytesAtOnce) {
  auto feed = std::make_shared<ByteFeed>();
  // Bytes 0xf0 to 0xff in order show that the id takes sixteen bytes in feed order.
  for (int i = 0; i < 16; ++i) feed->bytes.push_back(static_cast<std::uint8_t>(0xf0 + i));
  auto id = random_id_bytes(feed_source(feed));
  EXPECT_EQ(id.front(), 0xf0);
  EXPECT_EQ(id.back(), 0xff);
  EXPECT_EQ(feed->left(), 0u);
  // The operating system's source by default.
  TableStore rules;
  // Two draws from the default source are expected to differ.
  auto a = random_id_bytes(rules.random), b = random_id_bytes(rules.random);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace sorvane
