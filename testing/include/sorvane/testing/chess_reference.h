#pragma once
// A second, deliberately plain implementation of the move rules over the 64
// board bytes alone: every candidate is generated square by square and kept
// only when the mover's king is not attacked after playing it. Slow, and
// written without the bitboards, so that it can check the generator (set,
// order and resulting positions) on any position parse_fen accepts.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sorvane/core/games/chess.h"

namespace sorvane::chess_reference {

struct RefPosition {
  std::array<char, 64> board{};
  bool white = true;
  std::string castling;  // K, Q, k, q in that order
  int ep = -1;
  std::int32_t clock = 0;

  bool operator==(const RefPosition&) const = default;
};

RefPosition from_position(const Position& p);
bool attacked(const RefPosition& p, int square, bool by_white);
RefPosition play(const RefPosition& p, ChessMove m);
std::vector<ChessMove> legal(const RefPosition& p);

// Empty when legal_moves, make_move and square_attacked agree with the
// reference on this position (and the bitboards match the board); otherwise
// a description of the first difference.
std::string compare_with_reference(const Position& p);

}  // namespace sorvane::chess_reference
