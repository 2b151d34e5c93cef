#pragma once
// The rules of the four two-player board kinds: Dots and Boxes ("dots"),
// Gomoku ("gomoku"), Four in a Row ("four") and Reversi ("reversi"). A board
// game is stored only as its kind and its moves; the board is rebuilt by
// replaying them. Player 1 (Blue) always moves first, player 2 is Cream.
//
// Pure functions over values: no lock, no I/O, callable from any thread. A
// board keeps its cells in a fixed array, so copying one never allocates (the
// computer opponent's search copies boards freely).
//
// Cell layouts:
//   dots     56 cells: edges 0..39, boxes 40..55. Horizontal edge from dot
//            (r, c) to (r, c + 1) is r * 4 + c; vertical edge from (r, c) to
//            (r + 1, c) is 20 + r * 5 + c; box (r, c) is 40 + r * 4 + c.
//   gomoku   81 cells, 9 x 9, cell = row * 9 + column.
//   four     42 cells, 7 columns x 6 rows, cell = row * 7 + column, row 0 at
//            the top; a move is a column 0..6.
//   reversi  64 cells, 8 x 8, cell = row * 8 + column; starts with 28 and 35
//            holding 1, 27 and 36 holding 2.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace sorvane {

inline constexpr std::size_t kMaxTableCells = 81;

enum class TableKind : std::uint8_t { dots, gomoku, four, reversi };

// "dots", "gomoku", "four", "reversi"; none for any other text (exact match).
std::optional<TableKind> table_kind_of(std::string_view text);
std::string_view table_kind_name(TableKind kind);
// Number of cells of a kind's board.
constexpr std::size_t table_cell_count(TableKind kind) {
  switch (kind) {
    case TableKind::dots: return 56;
    case TableKind::gomoku: return 81;
    case TableKind::four: return 42;
    case TableKind::reversi: return 64;
  }
  return 0;
}

// A short list of cell, edge or column numbers held in place (never more
// than a board has cells), so lists made during a search never allocate.
class CellList {
 public:
  using value_type = std::int32_t;
  using const_iterator = const std::int32_t*;
  using iterator = const_iterator;

  void push_back(std::int32_t v) { items_[count_++] = v; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::int32_t operator[](std::size_t i) const { return items_[i]; }
  const_iterator begin() const { return items_.data(); }
  const_iterator end() const { return items_.data() + count_; }
  friend bool operator==(const CellList& a, const CellList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<std::int32_t, kMaxTableCells> items_{};
  std::size_t count_ = 0;
};

struct TableBoard {
  TableKind kind = TableKind::dots;
  std::int32_t turn = 1;     // the player to move, 1 or 2
  std::int32_t winner = -1;  // -1 while running, 0 a draw, 1 or 2 the winner

  // 0 empty, 1 player 1, 2 player 2; as many as the kind has cells.
  std::span<const std::int32_t> cells() const { return {store_.data(), table_cell_count(kind)}; }
  std::int32_t cell(std::size_t i) const { return store_[i]; }
  void set_cell(std::size_t i, std::int32_t v) { store_[i] = v; }

  friend bool operator==(const TableBoard&, const TableBoard&) = default;

 private:
  // Cells past the kind's count stay 0, so whole-array equality is board equality.
  std::array<std::int32_t, kMaxTableCells> store_{};
};

static_assert(std::is_trivially_copyable_v<TableBoard> && std::is_trivially_copyable_v<CellList>,
              "search copies of boards and move lists never allocate");

// The start board of a kind: turn 1, no winner.
TableBoard start_table_board(TableKind kind);

// 60 for "reversi", 81 for "gomoku", 42 for "four", 40 for "dots", 0 otherwise.
int max_table_moves(std::string_view kind);
int max_table_moves(TableKind kind);

// The board after all moves from the kind's start; none for an unknown kind,
// more moves than the kind allows, or any move the rules refuse.
std::optional<TableBoard> replay_table_board(std::string_view kind, std::span<const std::int32_t> moves);

// The moves of the player to move in ascending order; empty once the game is over.
CellList legal_table_moves(const TableBoard& board);

// The next board, or none when the move is not legal (any 32-bit value is safe).
std::optional<TableBoard> apply_table_move(const TableBoard& board, std::int32_t move);

// The discs the player would flip by placing one on the cell, direction by
// direction (column step outer, row step inner, each -1, 0, +1), nearest first.
// Empty when the board is not Reversi or the cell is off the board or taken.
CellList reversi_flips(const TableBoard& board, std::int32_t cell, std::int32_t player);

// How many legal moves the player would have if it were that player's turn
// (0 on a finished board).
int table_mobility(const TableBoard& board, std::int32_t player);

}  // namespace sorvane
