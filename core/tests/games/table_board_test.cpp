/*
 * Checks the shared table board for four in a row, gomoku, dots and boxes, and reversi. Boards are
 * built by `replay_table_board` from a kind name and a move list, or stepped by
 * `apply_table_move`, which returns nothing for a refused move. Some cases write cells directly
 * with `set_cell` and set `turn` to stage end positions. Players are 1 (Blue) and 2 (Cream), and
 * `winner` is -1 while play goes on, 0 for a draw, or the winning player.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "sorvane/core/games/table_board.h"

namespace sorvane {
namespace {

// Copies a `CellList` into a vector so it can be compared and printed.
std::vector<std::int32_t> list(const CellList& cells) { return {cells.begin(), cells.end()}; }

// A failed replay is recorded as a non-fatal failure, and a default board is returned so the test
// goes on.
TableBoard replay(const char* kind, std::vector<std::int32_t> moves) {
  auto b = replay_table_board(kind, moves);
  EXPECT_TRUE(b) << kind;
  return b.value_or(TableBoard{});
}

TEST(TableBoard, KindsAndLimits) {
  struct Case { const char* kind; int most; std::size_t cells; };
  // Dots stores 40 edges plus 16 boxes in 56 cells. Reversi has 64 cells but at most 60 moves
  // because four discs start on the board. Gomoku is 9 by 9, and four in a row is 7 columns by 6
  // rows.
  for (auto c : {Case{"dots", 40, 56}, Case{"gomoku", 81, 81}, Case{"four", 42, 42}, Case{"reversi", 60, 64}}) {
    EXPECT_EQ(max_table_moves(c.kind), c.most) << c.kind;
    auto b = replay(c.kind, {});
    EXPECT_EQ(b.cells().size(), c.cells) << c.kind;
    EXPECT_EQ(table_kind_name(b.kind), c.kind);
    EXPECT_EQ(b.turn, 1);
    EXPECT_EQ(b.winner, -1);
  }
  // Kind names are matched exactly, so case or a trailing space gives no moves and no board.
  for (const char* other : {"", "Four", "dice", "chess", "four "}) {
    EXPECT_EQ(max_table_moves(other), 0) << other;
    EXPECT_FALSE(replay_table_board(other, std::vector<std::int32_t>{})) << other;
  }
  auto reversi = replay("reversi", {});
  for (std::size_t i = 0; i < 64; ++i) {
    // The reversi start has Blue on 28 and 35 and Cream on 27 and 36.
    std::int32_t expected = (i == 28 || i == 35) ? 1 : (i == 27 || i == 36) ? 2 : 0;
    EXPECT_EQ(reversi.cells()[i], expected) << i;
  }
}

TEST(TableBoard, AnyOutOfRangeMoveIsRefused) {
  struct Case { const char* kind; std::int32_t move; };
  // Besides plain out-of-range numbers, four's 38 is a cell rather than a column, dots 40 and 55
  // are box cells rather than edges, reversi 27 is occupied, and reversi 0 flips nothing.
  for (auto c : {Case{"four", -1}, Case{"four", 7}, Case{"four", 38}, Case{"dots", 40}, Case{"dots", 55},
                 Case{"gomoku", 81}, Case{"gomoku", -81}, Case{"reversi", 64}, Case{"reversi", 27},
                 Case{"reversi", 0}, Case{"dots", INT_MIN}, Case{"gomoku", INT_MAX}, Case{"reversi", INT_MIN},
                 Case{"four", INT_MAX}}) {
    EXPECT_FALSE(apply_table_move(replay(c.kind, {}), c.move)) << c.kind << " " << c.move;
    EXPECT_FALSE(replay_table_board(c.kind, std::vector<std::int32_t>{c.move})) << c.kind << " " << c.move;
  }
}

TEST(FourInARow, CountersFallToTheLowestEmptyRow) {
  auto b = replay("four", {3});
  // Column 3 of an empty board lands in the bottom row, row 5, at 5 * 7 + 3 = 38.
  EXPECT_EQ(b.cell(38), 1);
  EXPECT_EQ(b.turn, 2);
  auto full = replay("four", {3, 3, 3, 3, 3, 3});
  // Rows count from the top, so the sixth counter, Cream's, sits in row 0.
  for (int row = 0; row < 6; ++row) EXPECT_EQ(full.cell(row * 7 + 3), row % 2 == 0 ? 2 : 1) << row;
  EXPECT_EQ(full.winner, -1);
  EXPECT_EQ(list(legal_table_moves(full)), (std::vector<std::int32_t>{0, 1, 2, 4, 5, 6}));
  EXPECT_FALSE(apply_table_move(full, 3));
  // Mobility counts moves for the given player whatever the turn, here the six open columns for
  // either side.
  EXPECT_EQ(table_mobility(full, 1), 6);
  EXPECT_EQ(table_mobility(full, 2), 6);
}

TEST(FourInARow, LinesOfFourWin) {
  struct Case { std::vector<std::int32_t> moves; std::int32_t winner; };
  for (const auto& c : {
           // Blue rises to the right from the bottom-left corner.
           Case{{0, 1, 1, 2, 3, 2, 2, 3, 6, 3, 3}, 1},
           Case{{0, 1, 1, 2, 3, 2, 2, 3, 6, 3}, -1},  // three on that diagonal
           Case{{6, 5, 5, 4, 3, 4, 4, 3, 0, 3, 3}, 1},  // its mirror image
           Case{{0, 0, 1, 1, 2, 2, 3}, 1},              // along the bottom row
           Case{{0, 0, 1, 1, 2, 2}, -1},
           Case{{0, 6, 1, 6, 2, 6, 5, 6}, 2},           // Cream in column 6
       }) {
    auto b = replay("four", c.moves);
    EXPECT_EQ(b.winner, c.winner) << ::testing::PrintToString(c.moves);
    // The turn passes after every move, including the winning one.
    EXPECT_EQ(b.turn, c.moves.size() % 2 == 0 ? 1 : 2);
    if (c.winner > 0) {
      // A won board offers no moves to anyone.
      EXPECT_TRUE(legal_table_moves(b).empty());
      EXPECT_EQ(table_mobility(b, 1), 0);
    }
  }
}

// Two whole games (found by a separate random playout that never took a win
// before the 42nd counter). In the first the last counter lands in cell 0 and
// completes Cream's diagonal 0, 8, 16, 24; the second fills the board with no line.
TEST(FourInARow, FullBoardIsADrawUnlessTheLastCounterMakesALine) {
  struct Case { std::vector<std::int32_t> moves; std::int32_t winner; };
  for (const auto& c : {
           Case{{3, 2, 2, 4, 6, 1, 3, 3, 4, 3, 5, 2, 4, 1, 0, 4, 3, 2, 1, 5, 4,
                 6, 0, 3, 0, 2, 6, 4, 1, 1, 5, 1, 5, 6, 2, 6, 5, 5, 6, 0, 0, 0}, 2},
           Case{{1, 4, 6, 6, 6, 0, 2, 0, 3, 6, 3, 3, 5, 3, 6, 1, 0, 3, 0, 4, 3,
                 5, 0, 6, 5, 2, 2, 5, 1, 2, 2, 0, 2, 5, 4, 5, 4, 4, 4, 1, 1, 1}, 0},
       }) {
    ASSERT_EQ(c.moves.size(), 42u);
    // One move before the end only the last move's column is still open.
    std::vector<std::int32_t> before(c.moves.begin(), c.moves.end() - 1);
    auto last = replay("four", before);
    EXPECT_EQ(last.winner, -1);
    EXPECT_EQ(list(legal_table_moves(last)), (std::vector<std::int32_t>{c.moves.back()}));
    auto end = replay("four", c.moves);
    EXPECT_EQ(end.winner, c.winner);
    // After 42 counters the turn has come back to Blue.
    EXPECT_EQ(end.turn, 1);
    EXPECT_TRUE(legal_table_moves(end).empty());
  }
  auto won = replay("four", {3, 2, 2, 4, 6, 1, 3, 3, 4, 3, 5, 2, 4, 1, 0, 4, 3, 2, 1, 5, 4,
                             6, 0, 3, 0, 2, 6, 4, 1, 1, 5, 1, 5, 6, 2, 6, 5, 5, 6, 0, 0, 0});
  for (int cell : {0, 8, 16, 24}) EXPECT_EQ(won.cell(cell), 2) << cell;
}

TEST(Gomoku, FiveOrMoreInALineWins) {
  struct Case { std::vector<std::int32_t> moves; std::int32_t winner; };
  for (const auto& c : {
           // Blue 0 1 2 _ 4 5, then 3 joins them into six.
           Case{{0, 72, 1, 73, 2, 74, 4, 76, 5, 77, 3}, 1},
           Case{{0, 72, 1, 73, 2, 74, 4, 76, 5, 77}, -1},
           // Five down column 0.
           Case{{0, 8, 9, 17, 18, 26, 27, 35, 36}, 1},
           Case{{0, 8, 9, 17, 18, 26, 27, 35}, -1},
           // Five rising to the right from (4, 0); Cream holds four in row 8.
           Case{{4, 80, 12, 79, 20, 78, 28, 77, 36}, 1},
           Case{{4, 80, 12, 79, 20, 78, 28, 77}, -1},
       }) {
    auto b = replay("gomoku", c.moves);
    EXPECT_EQ(b.winner, c.winner) << ::testing::PrintToString(c.moves);
    EXPECT_EQ(b.turn, c.moves.size() % 2 == 0 ? 1 : 2);
  }
  auto empty = replay("gomoku", {});
  auto all = list(legal_table_moves(empty));
  ASSERT_EQ(all.size(), 81u);
  for (int i = 0; i < 81; ++i) EXPECT_EQ(all[i], i);
  // A cell already holding a stone cannot be played again.
  EXPECT_FALSE(replay_table_board("gomoku", std::vector<std::int32_t>{40, 40}));
}

TEST(DotsAndBoxes, ClosingABoxKeepsTheTurn) {
  auto one = replay("dots", {0, 4, 20, 21});
  // Edges 0, 4, 20 and 21 close box 40, which goes to Cream, who drew 21 and keeps the turn. Edge
  // cells hold the player who drew them.
  EXPECT_EQ(one.cell(40), 2);
  EXPECT_EQ(one.turn, 2);
  EXPECT_EQ(one.winner, -1);
  for (int e : {0, 4, 20, 21}) EXPECT_EQ(one.cell(e), e == 0 || e == 20 ? 1 : 2) << e;

  // Blue's edge 21 closes boxes 40 and 41 at once, and Blue keeps the turn.
  auto two = replay("dots", {0, 1, 4, 5, 20, 22, 21});
  EXPECT_EQ(two.cell(40), 1);
  EXPECT_EQ(two.cell(41), 1);
  EXPECT_EQ(two.turn, 1);
  for (int box = 42; box < 56; ++box) EXPECT_EQ(two.cell(box), 0) << box;

  auto open = replay("dots", {0, 4, 20});
  EXPECT_EQ(open.turn, 2);
  EXPECT_EQ(open.cell(40), 0);
  EXPECT_FALSE(apply_table_move(open, 4));  // an edge already drawn
  // Three edges drawn leave 37 of the 40.
  EXPECT_EQ(legal_table_moves(open).size(), 37u);
}

TEST(DotsAndBoxes, TheSixteenthBoxEndsTheGame) {
  // Every edge drawn but the top of box 0; boxes 41..55 split 8 to Blue, 7 to Cream.
  TableBoard b = replay("dots", {});
  // Edge owners do not decide the game; only box owners do.
  for (int e = 1; e < 40; ++e) b.set_cell(e, 1);
  for (int box = 41; box < 56; ++box) b.set_cell(box, box < 49 ? 1 : 2);
  struct Case { std::int32_t mover; std::int32_t winner; };
  // Whoever takes box 40 ends the game. Cream reaches 8 to 8, a draw, while Blue reaches 9 to 7
  // and wins.
  for (auto c : {Case{2, 0}, Case{1, 1}}) {
    b.turn = c.mover;
    auto end = apply_table_move(b, 0);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->cell(40), c.mover);
    EXPECT_EQ(end->winner, c.winner) << c.mover;
    EXPECT_TRUE(legal_table_moves(*end).empty());
  }
}

TEST(DotsAndBoxes, FortyEdgesFinishAndFortyOneNeverReplay) {
  std::vector<std::int32_t> all;
  for (int e = 0; e < 40; ++e) all.push_back(e);
  // Drawing all 40 edges in order fills every box and ends the game.
  auto done = replay("dots", all);
  EXPECT_GE(done.winner, 0);
  for (int box = 40; box < 56; ++box) EXPECT_NE(done.cell(box), 0) << box;
  auto too_many = all;
  too_many.push_back(0);
  // A 41st move is refused whether it redraws an edge or names a box cell.
  EXPECT_FALSE(replay_table_board("dots", too_many));
  too_many.back() = 40;
  EXPECT_FALSE(replay_table_board("dots", too_many));
}

TEST(Reversi, OpeningMovesAndFlips) {
  auto start = replay("reversi", {});
  // Blue's opening moves are 19, 26, 37 and 44, and Cream has four of its own.
  EXPECT_EQ(list(legal_table_moves(start)), (std::vector<std::int32_t>{19, 26, 37, 44}));
  EXPECT_EQ(table_mobility(start, 2), 4);
  EXPECT_EQ(list(reversi_flips(start, 19, 1)), (std::vector<std::int32_t>{27}));
  EXPECT_TRUE(reversi_flips(start, 27, 1).empty());  // taken
  EXPECT_TRUE(reversi_flips(start, 0, 1).empty());   // flips nothing
  EXPECT_TRUE(reversi_flips(start, -1, 1).empty());
  EXPECT_TRUE(reversi_flips(start, 64, 1).empty());
  // A non-reversi board never reports flips.
  EXPECT_TRUE(reversi_flips(replay("gomoku", {}), 19, 1).empty());

  auto b = replay("reversi", {19});
  for (int cell : {19, 27, 28, 35}) EXPECT_EQ(b.cell(cell), 1) << cell;
  EXPECT_EQ(b.cell(36), 2);
  EXPECT_EQ(b.turn, 2);
  // After Blue's 19 flips 27, Cream may answer at 18, 20 or 34.
  EXPECT_EQ(list(legal_table_moves(b)), (std::vector<std::int32_t>{18, 20, 34}));
  EXPECT_EQ(table_mobility(b, 1), 3);  // 37, 44, 45
}

// Row 0: empty corner, six Blue, Cream in 7; rows 1..6 Blue; row 7 Cream.
TEST(Reversi, LastDiscFlipsInEveryDirectionAndTheCountDecides) {
  TableBoard b = replay("reversi", {});
  for (int cell = 1; cell < 64; ++cell) b.set_cell(cell, cell == 7 || cell >= 56 ? 2 : 1);
  b.set_cell(0, 0);
  b.turn = 2;
  // Flips are listed by direction: down column 0, along row 0, then down the diagonal, each
  // bracketed by a Cream disc.
  EXPECT_EQ(list(reversi_flips(b, 0, 2)),
            (std::vector<std::int32_t>{8, 16, 24, 32, 40, 48, 1, 2, 3, 4, 5, 6, 9, 18, 27, 36, 45, 54}));
  auto end = apply_table_move(b, 0);
  ASSERT_TRUE(end);
  int cream = 0;
  for (std::int32_t v : end->cells()) cream += v == 2;
  EXPECT_EQ(cream, 28);  // 9 before, the new disc, 18 flipped: Blue keeps 36
  // Blue keeps 36 discs against 28 and wins, and the full board has no moves.
  EXPECT_EQ(end->winner, 1);
  EXPECT_EQ(end->turn, 1);
  EXPECT_TRUE(legal_table_moves(*end).empty());
}

// Column 0 holds Blue, Blue, Blue, Cream from the top, column 7 the same.
TEST(Reversi, ThePlayerWhoCannotMovePasses) {
  TableBoard b = replay("reversi", {});
  for (int cell : {27, 28, 35, 36}) b.set_cell(cell, 0);
  for (int cell : {0, 8, 16, 7, 15, 23}) b.set_cell(cell, 1);
  b.set_cell(24, 2);
  b.set_cell(31, 2);
  // Each Blue move is next to a Cream disc that a Blue disc above it can bracket.
  EXPECT_EQ(list(legal_table_moves(b)), (std::vector<std::int32_t>{32, 39}));
  auto after = apply_table_move(b, 32);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->cell(24), 1);
  // Blue's 32 flips 24, which leaves Cream with no move, so the turn returns to Blue.
  EXPECT_EQ(after->turn, 1);  // Cream has no move, Blue still has one
  EXPECT_EQ(after->winner, -1);
  EXPECT_EQ(table_mobility(*after, 2), 0);
  EXPECT_EQ(list(legal_table_moves(*after)), (std::vector<std::int32_t>{39}));
  auto over = apply_table_move(*after, 39);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->winner, 1);
  // The game ends once Blue's last move leaves neither side a move, and the turn still passes to
  // Cream.
  EXPECT_EQ(over->turn, 2);
}

}  // namespace
}  // namespace sorvane
