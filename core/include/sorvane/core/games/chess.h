#pragma once
// The chess rules: positions, UCI move texts, legal moves in a fixed order,
// playing a move, FEN texts, the repetition key and the results the board
// decides on its own. A game is stored as its list of UCI texts and replayed
// from the start position whenever a position is needed.
//
// Everything here is a pure function over values: no lock, no I/O, no clock.
// Any thread may call any function at any time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane {

// Squares are file + 8 * rank: a1 = 0, h1 = 7, a8 = 56, h8 = 63.
inline constexpr std::string_view kChessStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Castling rights as bits; written as the letters K, Q, k, q in this order.
inline constexpr std::uint8_t kCastleWhiteKing = 1;
inline constexpr std::uint8_t kCastleWhiteQueen = 2;
inline constexpr std::uint8_t kCastleBlackKing = 4;
inline constexpr std::uint8_t kCastleBlackQueen = 8;

// Piece kinds, the index of Position::kind_bits.
enum class ChessPiece : std::uint8_t { pawn, knight, bishop, rook, queen, king };

// One move: squares 0..63 and the promotion letter (' ' for none, else one of
// q r b n, lower case for both colours). Trivially constructible so that move
// lists cost nothing until filled.
struct ChessMove {
  std::uint8_t from;
  std::uint8_t to;
  char promotion;

  bool operator==(const ChessMove&) const = default;
};

// The legal moves of one position, in generation order, without heap memory.
// Any square receives at most 25 moves (one from the nearest piece in each of
// eight directions, four from a promoting pawn, eight knights) and any piece
// makes at most 27, so with k own pieces there are at most
// min(27k + 2, 25 (63 - k)) moves: below 850 for every position parse_fen
// accepts, whatever its pieces.
class ChessMoveList {
 public:
  static constexpr std::size_t kCapacity = 1024;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ChessMove& operator[](std::size_t i) const { return moves_[i]; }
  const ChessMove* begin() const { return moves_.data(); }
  const ChessMove* end() const { return moves_.data() + size_; }
  void push_back(ChessMove m) { moves_[size_++] = m; }

 private:
  std::array<ChessMove, kCapacity> moves_;
  std::size_t size_ = 0;
};

// A position: the 64 board bytes (' ' empty; PNBRQK White, pnbrqk Black),
// the side to move, castling rights, the en-passant square (-1 for none) and
// the halfmove clock. Bitboards kept in step with the board serve move
// generation; only parse_fen and make_move build positions, so the two never
// disagree. A small copyable value.
class Position {
 public:
  const std::array<char, 64>& board() const { return board_; }
  bool white_to_move() const { return white_to_move_; }
  std::uint8_t castling() const { return castling_; }
  std::int32_t ep_square() const { return ep_square_; }
  std::int32_t halfmove_clock() const { return halfmove_clock_; }

  // Squares held by one colour, and by one kind of piece of either colour.
  std::uint64_t colour_bits(bool white) const { return colour_bits_[white ? 0 : 1]; }
  std::uint64_t kind_bits(ChessPiece kind) const { return kind_bits_[static_cast<int>(kind)]; }

  bool operator==(const Position&) const = default;

 private:
  // No empty position exists: every value comes from a FEN text or a move.
  Position() = default;
  friend std::optional<Position> parse_fen(std::string_view text);
  friend Position make_move(const Position& position, ChessMove move);

  void put(int square, char piece);
  void clear(int square);

  std::array<char, 64> board_{};
  std::array<std::uint64_t, 2> colour_bits_{};
  std::array<std::uint64_t, 6> kind_bits_{};
  bool white_to_move_ = true;
  std::uint8_t castling_ = 0;
  std::int32_t ep_square_ = -1;
  std::int32_t halfmove_clock_ = 0;
};

// "K", "Q", "k", "q" for the rights held, in that order; empty when none.
std::string castling_text(std::uint8_t rights);
// The square's name, "a1" .. "h8".
std::string square_name(int square);

// A UCI text: 4 bytes, or 5 with a lower-case promotion letter b, n, q or r.
// Squares may be equal ("a1a1" parses; it is never legal).
std::optional<ChessMove> parse_uci_move(std::string_view text);
// The UCI text of a move.
std::string uci_text(ChessMove move);

// FEN reading for tests and for the start position. The full-move field is not
// read; castling letters other than K, Q, k, q are ignored; the en-passant
// square and the castling rights are not checked against the board.
std::optional<Position> parse_fen(std::string_view text);
// All six fields; the full-move number is always "1".
std::string position_fen(const Position& position);

// The start position. Failing to parse it is a fatal internal error.
const Position& start_position();

// The moves of the side to move, in the normative order: own pieces by
// ascending square; knight and king targets in their offset order; rays
// bishop-first; castling king side first; promotions q, r, b, n.
ChessMoveList legal_moves(const Position& position);

// True when a piece of the given colour attacks the square; false for a
// square outside 0..63.
bool square_attacked(const Position& position, std::int32_t square, bool by_white);

// The next position. The move is not checked: pass only moves of legal_moves.
// The halfmove clock stops at the signed 32-bit maximum.
Position make_move(const Position& position, ChessMove move);

// The next position when the text is a UCI move equal to one of legal_moves.
std::optional<Position> apply_uci_move(const Position& position, std::string_view text);

// ------------------------------------------------ repetition and results

// Board bytes, "w" or "b", the castling letters, ":" and the en-passant square
// in decimal, written only when the side to move can capture en passant there
// (otherwise -1). Equal keys mean the same position for repetition.
std::string position_key(const Position& position);

struct ChessReplay {
  Position position;
  std::int32_t count = 1;  // occurrences of the final position in the game, start included
};

// The position after all moves and how often it occurred; none when a move is
// not legal where it is played.
std::optional<ChessReplay> replay_chess_moves(std::span<const std::string> moves);
// The position after the longest legal beginning of the list.
Position chess_position(std::span<const std::string> moves);

// The result the board decides, or none while the game goes on: checkmate and
// stalemate first, then insufficient material, the 75-move rule and fivefold
// repetition (count of 5 or more).
std::optional<std::string_view> chess_outcome(const Position& position, std::int32_t repetition_count);

}  // namespace sorvane
