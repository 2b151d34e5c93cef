// Repetition keys, replaying a move list and the results the board decides.
#include <unordered_map>

#include "chess_tables.h"
#include "sorvane/core/games/chess.h"

namespace sorvane {

using namespace chess_tables;

namespace {

// Squares with (file + rank) even: a1, c1, ..., the dark squares.
constexpr std::uint64_t kEvenSquares = 0xAA55AA55AA55AA55ULL;

bool insufficient_material(const Position& p) {
  std::uint64_t occupied = p.colour_bits(true) | p.colour_bits(false);
  std::uint64_t others = occupied & ~p.kind_bits(ChessPiece::king);
  if (others == 0) return true;
  std::uint64_t minors = p.kind_bits(ChessPiece::bishop) | p.kind_bits(ChessPiece::knight);
  if ((others & (others - 1)) == 0 && (others & minors) != 0) return true;
  if ((others & ~p.kind_bits(ChessPiece::bishop)) != 0) return false;
  return (others & kEvenSquares) == 0 || (others & ~kEvenSquares) == 0;
}

bool can_capture_en_passant(const Position& p) {
  for (const ChessMove& m : legal_moves(p)) {
    if (m.to != p.ep_square() || file_of(m.from) == file_of(m.to)) continue;
    char piece = p.board()[m.from];
    if (piece == 'P' || piece == 'p') return true;
  }
  return false;
}

}  // namespace

std::string position_key(const Position& position) {
  std::string key(position.board().begin(), position.board().end());
  key += position.white_to_move() ? 'w' : 'b';
  key += castling_text(position.castling());
  key += ':';
  bool shown = position.ep_square() != -1 && can_capture_en_passant(position);
  key += shown ? std::to_string(position.ep_square()) : "-1";
  return key;
}

std::optional<ChessReplay> replay_chess_moves(std::span<const std::string> moves) {
  // A capture or a pawn move can never be undone, so no position before one
  // can recur after it: the table only needs the positions since the last
  // reset of the halfmove clock.
  std::unordered_map<std::string, std::int32_t> seen;
  Position position = start_position();
  std::int32_t count = 1;
  seen.emplace(position_key(position), 1);
  for (const std::string& text : moves) {
    auto next = apply_uci_move(position, text);
    if (!next) return std::nullopt;
    position = *next;
    if (position.halfmove_clock() == 0) seen.clear();
    count = ++seen[position_key(position)];
  }
  return ChessReplay{position, count};
}

Position chess_position(std::span<const std::string> moves) {
  Position position = start_position();
  for (const std::string& text : moves) {
    auto next = apply_uci_move(position, text);
    if (!next) break;
    position = *next;
  }
  return position;
}

std::optional<std::string_view> chess_outcome(const Position& position, std::int32_t repetition_count) {
  if (legal_moves(position).empty()) {
    std::uint64_t king = position.colour_bits(position.white_to_move()) & position.kind_bits(ChessPiece::king);
    if (square_attacked(position, lowest(king), !position.white_to_move())) {
      return position.white_to_move() ? "Black wins by checkmate" : "White wins by checkmate";
    }
    return "Draw · stalemate";
  }
  if (insufficient_material(position)) return "Draw · insufficient material";
  if (position.halfmove_clock() >= 150) return "Draw · 75-move rule";
  if (repetition_count >= 5) return "Draw · fivefold repetition";
  return std::nullopt;
}

}  // namespace sorvane
