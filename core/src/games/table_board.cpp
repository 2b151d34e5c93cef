/*
 * Rules of the four board kinds on TableBoard: legality, applying a move, replaying a move list,
 * and Reversi flips and mobility. A move is an int whose meaning depends on the kind: a Dots edge
 * (0 to 39), a Gomoku cell (0 to 80), a Four in a Row column (0 to 6) or a Reversi cell (0 to 63).
 * apply_table_move checks is_legal, copies the board and hands it to the player for that kind,
 * which sets cells, turn and winner. replay_table_board runs a move list through it, starting from
 * start_table_board. A winner of 0 is a draw, 1 or 2 is that player, and the checks here treat any
 * value below 0 as still in play.
 */
#include "sorvane/core/games/table_board.h"

namespace sorvane {

namespace {

// In Dots, cells 0 to 39 are edges and cells 40 to 55 record the owner of each of the 16 boxes.
constexpr int kDotsEdges = 40;
constexpr int kDotsBoxes = 16;
constexpr int kDotsFirstBox = 40;

struct Grid {
  int width;
  int height;
};

// Dots has no grid and gets {0, 0}; only the line kinds call this.
constexpr Grid grid_of(TableKind kind) {
  switch (kind) {
    case TableKind::gomoku: return {9, 9};
    case TableKind::four: return {7, 6};
    case TableKind::reversi: return {8, 8};
    case TableKind::dots: break;
  }
  return {0, 0};
}

// The four edges of box m (r = m / 4, c = m % 4): top, bottom, left, right.
constexpr std::array<int, 4> box_edges(int m) {
  int r = m / 4, c = m % 4;
  return {m, m + 4, 20 + r * 5 + c, 21 + r * 5 + c};
}

// Length of the run of the player's pieces through (row, col) along one line,
// the cell itself included.
int run_through(const TableBoard& b, Grid g, int row, int col, int dr, int dc, std::int32_t player) {
  int n = 1;
  for (int sign : {1, -1}) {
    int r = row + sign * dr, c = col + sign * dc;
    while (r >= 0 && r < g.height && c >= 0 && c < g.width && b.cell(r * g.width + c) == player) {
      ++n;
      r += sign * dr;
      c += sign * dc;
    }
  }
  return n;
}

// Only runs through the cell just placed are checked. Because the test is >= length, an overline
// of six also wins.
bool makes_line(const TableBoard& b, Grid g, int cell, int length, std::int32_t player) {
  int row = cell / g.width, col = cell % g.width;
  constexpr int lines[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
  for (const auto& l : lines)
    if (run_through(b, g, row, col, l[0], l[1], player) >= length) return true;
  return false;
}

bool board_full(const TableBoard& b) {
  for (std::int32_t v : b.cells())
    if (v == 0) return false;
  return true;
}

// Walks one direction from an empty cell; the number of opponent discs that
// would flip (0 when the walk does not end on the player's own disc).
int flips_towards(const TableBoard& b, int row, int col, int dc, int dr, std::int32_t player) {
  // Takes the column step before the row step, unlike run_through, and its callers pass (dc, dr).
  if (player != 1 && player != 2) return 0;
  const std::int32_t other = 3 - player;
  int n = 0;
  int r = row + dr, c = col + dc;
  while (r >= 0 && r < 8 && c >= 0 && c < 8 && b.cell(r * 8 + c) == other) {
    ++n;
    r += dr;
    c += dc;
  }
  // A walk that leaves the board or stops on an empty cell flips nothing.
  if (n == 0 || r < 0 || r >= 8 || c < 0 || c >= 8 || b.cell(r * 8 + c) != player) return 0;
  return n;
}

bool reversi_can_place(const TableBoard& b, int cell, std::int32_t player) {
  if (b.cell(cell) != 0) return false;
  int row = cell / 8, col = cell % 8;
  for (int dc = -1; dc <= 1; ++dc)
    for (int dr = -1; dr <= 1; ++dr)
      if ((dc != 0 || dr != 0) && flips_towards(b, row, col, dc, dr, player) > 0) return true;
  return false;
}

bool reversi_has_move(const TableBoard& b, std::int32_t player) {
  for (int cell = 0; cell < 64; ++cell)
    if (reversi_can_place(b, cell, player)) return true;
  return false;
}

// Legality for the player to move, without building the whole list.
bool is_legal(const TableBoard& b, std::int32_t move) {
  // A finished board, or a turn other than 1 or 2, has no legal move.
  if (b.winner >= 0 || (b.turn != 1 && b.turn != 2)) return false;
  switch (b.kind) {
    case TableKind::dots: return move >= 0 && move < kDotsEdges && b.cell(move) == 0;
    case TableKind::gomoku: return move >= 0 && move < 81 && b.cell(move) == 0;
    // A column stays open while its top cell, index column in row 0, is empty.
    case TableKind::four: return move >= 0 && move < 7 && b.cell(move) == 0;
    case TableKind::reversi: return move >= 0 && move < 64 && reversi_can_place(b, move, b.turn);
  }
  return false;
}

// After each edge, all 16 boxes are rescanned. Any unowned box whose four edges are all drawn goes
// to the mover, so one edge can claim two boxes.
void play_dots(TableBoard& b, int edge, std::int32_t f) {
  b.set_cell(edge, f);
  bool closed_one = false;
  int counts[3] = {0, 0, 0};
  for (int m = 0; m < kDotsBoxes; ++m) {
    if (b.cell(kDotsFirstBox + m) == 0) {
      bool all = true;
      for (int e : box_edges(m)) all = all && b.cell(e) != 0;
      if (all) {
        b.set_cell(kDotsFirstBox + m, f);
        closed_one = true;
      }
    }
    std::int32_t owner = b.cell(kDotsFirstBox + m);
    counts[owner == 1 || owner == 2 ? owner : 0]++;
  }
  // Closing a box keeps the turn; otherwise it passes to the other player.
  if (!closed_one) b.turn = 3 - f;
  // counts[0] is the number of unclaimed boxes, and the game ends when it reaches 0. For example,
  // 9 boxes to 7 makes player 1 the winner, and 8 to 8 is a draw (0).
  if (counts[0] == 0) b.winner = counts[1] > counts[2] ? 1 : counts[2] > counts[1] ? 2 : 0;
}

// Four in a Row and Gomoku: a line of `length` wins, a full board is a draw,
// and the turn passes either way.
void place_for_line(TableBoard& b, int cell, int length, std::int32_t f) {
  b.set_cell(cell, f);
  // A line is checked before fullness, so a winning move that fills the board counts as a win, not
  // a draw.
  if (makes_line(b, grid_of(b.kind), cell, length, f))
    b.winner = f;
  else if (board_full(b))
    b.winner = 0;
  b.turn = 3 - f;
}

// The counter falls to the lowest empty row of the column.
int landing_cell(const TableBoard& b, int column) {
  int cell = column;
  while (cell + 7 < 42 && b.cell(cell + 7) == 0) cell += 7;
  return cell;
}

void play_reversi(TableBoard& b, int cell, std::int32_t f) {
  const std::int32_t o = 3 - f;
  // Flips are computed before the disc is placed, because reversi_flips returns nothing for an
  // occupied cell.
  for (std::int32_t flipped : reversi_flips(b, cell, f)) b.set_cell(flipped, f);
  b.set_cell(cell, f);
  // The turn passes to the opponent if they can move, stays with the mover if only the mover can,
  // and otherwise the game ends on the disc count.
  if (reversi_has_move(b, o)) {
    b.turn = o;
  } else if (reversi_has_move(b, f)) {
    b.turn = f;  // the opponent passes; a pass is never a move of the list
  } else {
    int counts[3] = {0, 0, 0};
    for (std::int32_t v : b.cells()) counts[v == 1 || v == 2 ? v : 0]++;
    b.winner = counts[1] > counts[2] ? 1 : counts[2] > counts[1] ? 2 : 0;
    b.turn = o;
  }
}

}  // namespace

std::optional<TableKind> table_kind_of(std::string_view text) {
  if (text == "dots") return TableKind::dots;
  if (text == "gomoku") return TableKind::gomoku;
  if (text == "four") return TableKind::four;
  if (text == "reversi") return TableKind::reversi;
  return std::nullopt;
}

std::string_view table_kind_name(TableKind kind) {
  switch (kind) {
    case TableKind::dots: return "dots";
    case TableKind::gomoku: return "gomoku";
    case TableKind::four: return "four";
    case TableKind::reversi: return "reversi";
  }
  return {};
}

// Reversi starts with player 1 on 28 and 35 and player 2 on 27 and 36. The other kinds start with
// empty cells.
TableBoard start_table_board(TableKind kind) {
  TableBoard b;
  b.kind = kind;
  if (kind == TableKind::reversi) {
    b.set_cell(28, 1);
    b.set_cell(35, 1);
    b.set_cell(27, 2);
    b.set_cell(36, 2);
  }
  return b;
}

// Upper bounds on the length of a move list. For Reversi, 60 is the 64 cells less the 4 starting
// discs.
int max_table_moves(TableKind kind) {
  switch (kind) {
    case TableKind::reversi: return 60;
    case TableKind::gomoku: return 81;
    case TableKind::four: return 42;
    case TableKind::dots: return 40;
  }
  return 0;
}

int max_table_moves(std::string_view kind) {
  auto k = table_kind_of(kind);
  return k ? max_table_moves(*k) : 0;
}

// Fails on an unknown kind, an over-long list or any illegal move. Each move is applied to the
// board the previous move produced.
std::optional<TableBoard> replay_table_board(std::string_view kind, std::span<const std::int32_t> moves) {
  auto k = table_kind_of(kind);
  if (!k || moves.size() > static_cast<std::size_t>(max_table_moves(*k))) return std::nullopt;
  TableBoard b = start_table_board(*k);
  for (std::int32_t move : moves) {
    auto next = apply_table_move(b, move);
    if (!next) return std::nullopt;
    b = *next;
  }
  return b;
}

// Probes every index below the kind's limit with is_legal, so the list comes out in ascending
// order.
CellList legal_table_moves(const TableBoard& b) {
  CellList out;
  if (b.winner >= 0) return out;
  int limit = 0;
  switch (b.kind) {
    case TableKind::dots: limit = kDotsEdges; break;
    case TableKind::gomoku: limit = 81; break;
    case TableKind::four: limit = 7; break;
    case TableKind::reversi: limit = 64; break;
  }
  for (int m = 0; m < limit; ++m)
    if (is_legal(b, m)) out.push_back(m);
  return out;
}

std::optional<TableBoard> apply_table_move(const TableBoard& board, std::int32_t move) {
  if (!is_legal(board, move)) return std::nullopt;
  TableBoard b = board;
  const std::int32_t f = board.turn;
  switch (b.kind) {
    case TableKind::dots: play_dots(b, move, f); break;
    // Four in a Row is given a column, so the landing cell is found here before placing.
    case TableKind::four: place_for_line(b, landing_cell(b, move), 4, f); break;
    case TableKind::gomoku: place_for_line(b, move, 5, f); break;
    case TableKind::reversi: play_reversi(b, move, f); break;
  }
  return b;
}

// Empty for a board that is not Reversi, an out-of-range cell or an occupied cell. The cells are
// listed direction by direction, nearest first.
CellList reversi_flips(const TableBoard& b, std::int32_t cell, std::int32_t player) {
  CellList out;
  if (b.kind != TableKind::reversi || cell < 0 || cell >= 64 || b.cell(cell) != 0) return out;
  int row = cell / 8, col = cell % 8;
  for (int dc = -1; dc <= 1; ++dc) {
    for (int dr = -1; dr <= 1; ++dr) {
      if (dc == 0 && dr == 0) continue;
      int n = flips_towards(b, row, col, dc, dr, player);
      for (int i = 1; i <= n; ++i) out.push_back((row + i * dr) * 8 + (col + i * dc));
    }
  }
  return out;
}

// Counts the player's legal moves on a copy with the turn forced to that player, whoever is
// actually to move.
int table_mobility(const TableBoard& board, std::int32_t player) {
  TableBoard b = board;
  b.turn = player;
  return static_cast<int>(legal_table_moves(b).size());
}

}  // namespace sorvane
