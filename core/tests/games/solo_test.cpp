/*
 * Checks the solo file and the computer opponent Sor. `load_solo_matches` drops the whole text if
 * it is over `kMaxSoloFileBytes`, malformed, or holds more than four entries. It skips single bad
 * entries and lets a later entry of a kind replace an earlier one in place. `play_solo_move`
 * appends a move only when the caller's expected match and player agree with the stored state.
 * `choose_solo_move`, `solo_candidates`, `solo_evaluate` and `solo_search` are checked against
 * hand-worked boards, with Sor playing as Cream (player 2) after the human's Blue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/core/games/solo.h"

namespace sorvane::solo_test {
namespace {

// Copies a `CellList` into a vector so it can be compared and printed.
std::vector<std::int32_t> list(const CellList& cells) { return {cells.begin(), cells.end()}; }

// A failed replay is recorded as a non-fatal failure, and a default board is returned so the
// remaining checks still run.
TableBoard replay(const std::string& kind, const std::vector<std::int32_t>& moves) {
  auto b = replay_table_board(kind, moves);
  EXPECT_TRUE(b) << kind << " " << ::testing::PrintToString(moves);
  return b.value_or(TableBoard{});
}

// One valid entry, reused to build whole files.
const char* kDotsEmpty = R"({"kind":"dots","level":"friendly","moves":[]})";

// A missing file, empty or malformed text, a non-array, a bare object or trailing text after the
// array all load as an empty list.
TEST(SoloFile, MissingOrMalformedTextLoadsNothing) {
  EXPECT_TRUE(load_solo_matches(std::nullopt).empty());
  for (std::string text : {"", "[", "{}", "null", "\"[]\"", R"({"kind":"dots","level":"friendly","moves":[]})",
                           "[] []"}) {
    EXPECT_TRUE(load_solo_matches(text).empty()) << text;
  }
  // Five entries reject the whole file rather than keeping the first four.
  std::string five = "[";
  for (int i = 0; i < 5; ++i) five += std::string(i ? "," : "") + kDotsEmpty;
  five += "]";
  EXPECT_TRUE(load_solo_matches(five).empty());
  // Four identical dots entries load as one, because each later entry of a kind replaces the
  // earlier one.
  std::string four = "[" + std::string(kDotsEmpty) + "," + kDotsEmpty + "," + kDotsEmpty + "," + kDotsEmpty + "]";
  EXPECT_EQ(load_solo_matches(four).size(), 1u);
}

TEST(SoloFile, SizeLimitComesBeforeParsing) {
  std::string text = "[" + std::string(kDotsEmpty) + "]";
  // The text is padded with spaces to exactly the limit, 8192 bytes, which still loads; one extra
  // space rejects it before any parsing.
  std::string at_limit = text + std::string(kMaxSoloFileBytes - text.size(), ' ');
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_EQ(load_solo_matches(at_limit).size(), 1u);
  EXPECT_TRUE(load_solo_matches(at_limit + " ").empty());
}

TEST(SoloFile, BadEntriesAreSkipped) {
  // The numbers 0 through 39 and then 0 again make 41 moves, one more than a dots game can hold.
  std::string forty_one = "0";
  for (int i = 1; i < 40; ++i) forty_one += "," + std::to_string(i);
  forty_one += ",0";
  using Moves = std::optional<std::vector<std::int32_t>>;
  const Moves skipped;
  struct Case { std::string entry; Moves kept; };
  for (const auto& c : {
           // Numbers such as 3.0 and -0 are taken as integer moves, and key order and extra keys
           // do not matter. Kind and level must match exactly. Each move must be an int32 that
           // replays legally, so 2.5, "3", 2147483648, column 7, INT_MIN, 3e40, a missing moves
           // list, a redrawn edge or a 41st move drops that entry only.
           Case{R"({"kind":"four","level":"thoughtful","moves":[3,3.0,-0]})", Moves{{3, 3, 0}}},
           Case{R"({"moves":[3],"level":"friendly","kind":"four","extra":1})", Moves{{3}}},
           Case{R"({"kind":"four","level":"Friendly","moves":[]})", skipped},
           Case{R"({"kind":"four","level":"friendly ","moves":[]})", skipped},
           Case{R"({"kind":"Four","level":"friendly","moves":[]})", skipped},
           Case{R"({"kind":"dice","level":"friendly","moves":[]})", skipped},
           Case{R"({"kind":"four","level":"friendly","moves":[2.5]})", skipped},
           Case{R"({"kind":"four","level":"friendly","moves":["3"]})", skipped},
           Case{R"({"kind":"four","level":"friendly","moves":[2147483648]})", skipped},
           Case{R"({"kind":"four","level":"friendly","moves":[7]})", skipped},
           Case{R"({"kind":"four","level":"friendly","moves":[-2147483648]})", skipped},
           Case{R"({"kind":"four","level":"friendly","moves":[3e40]})", skipped},
           Case{R"({"kind":"four","level":"friendly","moves":null})", skipped},
           Case{R"({"kind":"four","level":"friendly"})", skipped},
           Case{R"({"kind":4,"level":"friendly","moves":[]})", skipped},
           Case{R"(["four","friendly",[]])", skipped},
           Case{R"({"kind":"dots","level":"friendly","moves":[)" + forty_one + "]}", skipped},
           Case{R"({"kind":"dots","level":"friendly","moves":[0,0]})", skipped},
       }) {
    // A valid gomoku entry follows each case and must always survive as the last match, proving
    // only the bad entry was skipped.
    auto got = load_solo_matches("[" + c.entry + "," + R"({"kind":"gomoku","level":"friendly","moves":[40]})" + "]");
    ASSERT_EQ(got.size(), c.kept ? 2u : 1u) << c.entry;
    EXPECT_EQ(got.back(), (SoloMatch{"gomoku", "friendly", {40}}));
    if (c.kept) {
      EXPECT_EQ(got.front().moves, *c.kept) << c.entry;
    }
  }
}

// The thoughtful four match replaces the friendly one in its first position instead of being
// appended after dots.
TEST(SoloFile, ALaterEntryOfAKindTakesTheEarliersPlace) {
  auto got = load_solo_matches(R"([{"kind":"four","level":"friendly","moves":[1]},)"
                               R"({"kind":"dots","level":"friendly","moves":[]},)"
                               R"({"kind":"four","level":"thoughtful","moves":[3,3]}])");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (SoloMatch{"four", "thoughtful", {3, 3}}));
  EXPECT_EQ(got[1], (SoloMatch{"dots", "friendly", {}}));
}

// Output is compact with keys in kind, level, moves order, and loading what was written returns
// the same list.
TEST(SoloFile, WritesCompactKeysInOrder) {
  EXPECT_EQ(solo_matches_json({SoloMatch{"four", "thoughtful", {3, 3}}}),
            R"([{"kind":"four","level":"thoughtful","moves":[3,3]}])");
  EXPECT_EQ(solo_matches_json({}), "[]");
  std::vector<SoloMatch> all = {{"reversi", "friendly", {19, 18}}, {"dots", "thoughtful", {0, 4, 20, 21}},
                                {"gomoku", "friendly", {}}, {"four", "thoughtful", {6}}};
  EXPECT_EQ(load_solo_matches(solo_matches_json(all)), all);
}

TEST(SoloMatches, ReplaceKeepsThePlaceOfTheKind) {
  std::vector<SoloMatch> list;
  // A new kind is appended; a kind already present is overwritten where it stands.
  replace_solo_match(list, {"four", "friendly", {3}});
  replace_solo_match(list, {"dots", "friendly", {}});
  replace_solo_match(list, {"four", "thoughtful", {}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (SoloMatch{"four", "thoughtful", {}}));
  EXPECT_EQ(list[1].kind, "dots");
}

// A move is played only if the expected match equals the stored one in kind, level and moves, the
// player is the one to move, and the move is legal. It is then appended to that match alone; on
// any refusal the whole list is left unchanged.
TEST(SoloMatches, PlayOnlyIntoTheExpectedMatchOnThePlayersTurn) {
  const std::vector<SoloMatch> start = {{"dots", "friendly", {0}}, {"four", "thoughtful", {3}}};
  const SoloMatch four = start[1];
  struct Case { SoloMatch expected; std::int32_t move; std::int32_t player; bool played; };
  for (const auto& c : {
           // After Blue's counter in column 3 it is player 2's turn, so 2 may play column 3 or
           // column 0.
           Case{four, 3, 2, true},
           Case{four, 0, 2, true},
           Case{four, 3, 1, false},                                  // not the human's turn
           Case{four, 7, 2, false},                                  // no such column
           Case{four, -1, 2, false},
           Case{SoloMatch{"four", "thoughtful", {}}, 3, 1, false},   // stale: Sor's move not seen
           Case{SoloMatch{"four", "friendly", {3}}, 3, 2, false},    // restarted at another level
           Case{SoloMatch{"reversi", "friendly", {}}, 19, 1, false}, // no such match
       }) {
    auto matches = start;
    EXPECT_EQ(play_solo_move(matches, c.expected, c.move, c.player), c.played)
        << ::testing::PrintToString(c.expected.moves) << " " << c.move;
    if (c.played) {
      EXPECT_EQ(matches[1], (SoloMatch{"four", "thoughtful", {3, c.move}}));
      EXPECT_EQ(matches[0], start[0]);
    } else {
      EXPECT_EQ(matches, start);
    }
  }
  // Dots: closing a box keeps the turn, so the same player plays again.
  std::vector<SoloMatch> dots = {{"dots", "friendly", {0, 4, 20}}};
  // Edge 21 closes box 40 for player 2, who therefore moves again with edge 1.
  EXPECT_TRUE(play_solo_move(dots, dots[0], 21, 2));
  EXPECT_TRUE(play_solo_move(dots, dots[0], 1, 2));
  EXPECT_EQ(dots[0].moves, (std::vector<std::int32_t>{0, 4, 20, 21, 1}));
}

TEST(SoloMatchesDeathTest, AStoredMatchThatDoesNotReplayIsFatal) {
  std::vector<SoloMatch> broken = {{"four", "friendly", {9}}};
  // A stored match whose moves fail to replay ends the process with this message instead of
  // returning false.
  EXPECT_DEATH(play_solo_move(broken, broken[0], 3, 1), "a stored solo match always replays");
}

TEST(Sor, MovesOnlyOnItsOwnTurnOfARunningGame) {
  // Sor chooses nothing on Blue's turn, on a finished board, or for a level that does not exactly
  // match a known one.
  EXPECT_FALSE(choose_solo_move(replay("four", {}), "friendly"));  // the human's turn
  EXPECT_FALSE(choose_solo_move(replay("four", {0, 1, 0, 1, 0, 1, 0}), "thoughtful"));  // Blue has won
  EXPECT_FALSE(choose_solo_move(replay("dots", {0, 1, 4, 5, 20, 22, 21}), "friendly"));  // Blue closed two, plays on
  EXPECT_TRUE(choose_solo_move(replay("dots", {0, 4, 20, 21}), "friendly"));   // Sor closed one, plays on
  EXPECT_FALSE(choose_solo_move(replay("four", {3}), "Friendly"));
  EXPECT_FALSE(choose_solo_move(replay("four", {3}), ""));
}

TEST(Sor, GomokuLooksOnlyAroundTheStones) {
  // An empty gomoku board offers only the centre, 40. After that, candidates are the empty cells
  // touching a stone in any of the eight directions on the 9-wide board, while four in a row
  // offers every open column.
  EXPECT_EQ(list(solo_candidates(replay("gomoku", {}))), (std::vector<std::int32_t>{40}));
  EXPECT_EQ(list(solo_candidates(replay("gomoku", {40}))),
            (std::vector<std::int32_t>{30, 31, 32, 39, 41, 48, 49, 50}));
  // A stone in the corner touches three cells.
  EXPECT_EQ(list(solo_candidates(replay("gomoku", {0}))), (std::vector<std::int32_t>{1, 9, 10}));
  EXPECT_EQ(list(solo_candidates(replay("four", {3}))), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(Sor, Choices) {
  struct Case { const char* kind; std::vector<std::int32_t> moves; std::int32_t friendly; std::int32_t thoughtful; };
  for (const auto& c : {
           // For example, after Blue's three counters in column 0 both levels block at 0, and with
           // Cream's three in column 6 both play 6 to win. In gomoku both block Blue's four on
           // cells 40 to 43 at the end cell 39, and only reversi and four with {3,3,3} split by
           // level.
           Case{"four", {3}, 3, 3},
           Case{"four", {3, 3, 3}, 2, 3},
           Case{"four", {0, 6, 0, 6, 0}, 0, 0},
           Case{"four", {1, 6, 2, 6, 3}, 0, 0},
           Case{"four", {1, 6, 2, 6, 5, 6, 3}, 6, 6},
           Case{"gomoku", {40}, 31, 31},
           Case{"gomoku", {40, 31, 41, 32, 42, 33, 43}, 39, 39},
           Case{"reversi", {19}, 18, 34},
           Case{"reversi", {26}, 18, 20},
           Case{"dots", {0}, 1, 1},
           Case{"dots", {0, 1, 4}, 2, 2},
       }) {
    auto board = replay(c.kind, c.moves);
    EXPECT_EQ(choose_solo_move(board, "friendly"), c.friendly) << c.kind << " " << ::testing::PrintToString(c.moves);
    EXPECT_EQ(choose_solo_move(board, "thoughtful"), c.thoughtful)
        << c.kind << " " << ::testing::PrintToString(c.moves);
  }
}

// Scores worked out by hand: in Four in a Row one counter in cell 38 lies in 7
// windows of four (4 across, 1 down, 1 on each diagonal); in Gomoku the centre
// stone lies in 5 windows of five on each of the 4 lines.
TEST(Sor, StaticScores) {
  struct Case { const char* kind; std::vector<std::int32_t> moves; int blue; int cream; };
  // Each score for Cream is the negation of Blue's. A closed dots box is worth 100 to its owner
  // and a won four-in-a-row game 100000.
  for (const auto& c : {
           Case{"four", {}, 0, 0},
           Case{"four", {3}, 7, -7},
           Case{"gomoku", {40}, 20, -20},
           Case{"dots", {0, 4, 20, 21}, -100, 100},
           Case{"dots", {0, 1, 4, 5, 20, 22, 21}, 200, -200},
           Case{"reversi", {}, 0, 0},
           // Blue 4 discs to 1; 3 moves each.
           Case{"reversi", {19}, 3, -3},
           Case{"four", {0, 1, 0, 1, 0, 1, 0}, 100000, -100000},
       }) {
    auto board = replay(c.kind, c.moves);
    EXPECT_EQ(solo_evaluate(1, board), c.blue) << c.kind << " " << ::testing::PrintToString(c.moves);
    EXPECT_EQ(solo_evaluate(2, board), c.cream) << c.kind << " " << ::testing::PrintToString(c.moves);
  }
}

TEST(Sor, SearchSpendsTheBudgetOnlyOnExpandedBoards) {
  auto board = replay("four", {3, 3, 3});
  SearchBudget leaf;
  // Depth 0 returns the static score for the player to move, Cream, and spends nothing from the
  // budget.
  EXPECT_EQ(solo_search(leaf, board, 0), solo_evaluate(2, board));
  EXPECT_EQ(leaf.remaining, kSoloBudget);
  auto won = replay("four", {0, 1, 0, 1, 0, 1, 0});
  // A finished board is scored without expansion, at -100000 for the side to move, and the budget
  // is still untouched.
  EXPECT_EQ(solo_search(leaf, won, 2), -100000);
  EXPECT_EQ(leaf.remaining, kSoloBudget);

  // Depth 1 on Sor's turn: the best of the boards after each of Sor's columns.
  SearchBudget one;
  // A depth-1 search on Cream's turn is the maximum, over all seven columns, of Cream's score
  // after each move, and costs one unit of budget.
  int best = -1000000;
  for (std::int32_t column = 0; column < 7; ++column)
    best = std::max(best, solo_evaluate(2, *apply_table_move(board, column)));
  EXPECT_EQ(solo_search(one, board, 1), best);
  EXPECT_EQ(one.remaining, kSoloBudget - 1);

  // A budget of 2 runs out after the first expansion, so depth 2 scores like depth 1.
  SearchBudget two{2, 2};
  EXPECT_EQ(solo_search(two, board, 2), best);
  SearchBudget full;
  EXPECT_NE(solo_search(full, board, 2), best);  // what the small budget cut off
  // A full depth-2 search expands the root and its seven children, spending eight units.
  EXPECT_EQ(full.remaining, kSoloBudget - 8);
}

}  // namespace
}  // namespace sorvane::solo_test
