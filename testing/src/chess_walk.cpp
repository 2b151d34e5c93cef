/*
 * Counts the leaf positions of the legal move tree to a given depth, and builds repeatable random
 * games from a seed. A walk starts at the standard start position, plays the given UCI moves, then
 * adds up to `plies` moves. At each ply the legal moves are sorted into tiers by style and
 * shuffled with a seeded `mt19937`. The first move that neither repeats an earlier position key
 * nor leads to an outcome is taken. The returned list holds the start moves followed by the walked
 * ones.
 */
#include "sorvane/testing/chess_walk.h"

#include <utility>

#include <random>
#include <unordered_set>

#include "sorvane/core/games/chess.h"

namespace sorvane {

std::uint64_t chess_perft(const Position& position, int depth) {
  ChessMoveList moves = legal_moves(position);
  // At depth 1 the moves are counted without being made. Depth 0 or below also returns the move
  // count, not 1.
  if (depth <= 1) return moves.size();
  std::uint64_t leaves = 0;
  for (const ChessMove& m : moves) leaves += chess_perft(make_move(position, m), depth - 1);
  return leaves;
}

std::vector<std::string> chess_walk(std::uint32_t seed, std::size_t plies, WalkStyle style,
                                    std::vector<std::string> start) {
  std::unordered_set<std::string> seen;
  Position position = start_position();
  seen.insert(position_key(position));
  for (const std::string& text : start) {
    // `value()` throws when a start move does not apply, so every start move must be legal in
    // turn.
    position = apply_uci_move(position, text).value();
    seen.insert(position_key(position));
  }
  std::mt19937 rng(seed);
  std::vector<std::string> moves = std::move(start);
  for (std::size_t ply = 0; ply < plies; ++ply) {
    ChessMoveList legal = legal_moves(position);
    // Tier 0 is tried first, in a random order, then tier 1, then tier 2.
    std::vector<ChessMove> tiers[3];
    for (const ChessMove& m : legal) {
      // A move counts as a capture when it lands on an occupied square, or on the en passant
      // square.
      bool capture = position.board()[m.to] != ' ' || (m.to == position.ep_square());
      char piece = position.board()[m.from];
      bool pawn = piece == 'P' || piece == 'p';
      // Quiet style keeps only moves that are neither pawn moves nor captures. Everything else is
      // left out, not put in a later tier.
      if (style == WalkStyle::quiet) {
        if (!capture && !pawn) tiers[0].push_back(m);
      } else if (position.halfmove_clock() >= 100) {
        tiers[pawn && !capture ? 0 : capture ? 1 : 2].push_back(m);
      } else {
        // Normally non-captures come first, with captures after them.
        tiers[capture ? 1 : 0].push_back(m);
      }
    }
    bool moved = false;
    for (auto& tier : tiers) {
      // A Fisher–Yates shuffle driven by `rng() % i`, so one seed always gives the same order.
      for (std::size_t i = tier.size(); i > 1; --i) std::swap(tier[i - 1], tier[rng() % i]);
      for (const ChessMove& m : tier) {
        Position next = make_move(position, m);
        std::string key = position_key(next);
        // Skips any move that reaches an already seen position, or one where `chess_outcome`
        // reports a result.
        if (seen.count(key) != 0 || chess_outcome(next, 1)) continue;
        seen.insert(std::move(key));
        moves.push_back(uci_text(m));
        position = next;
        moved = true;
        break;
      }
      if (moved) break;
    }
    // The walk stops early when no move passes, so the result can be shorter than `start` plus
    // `plies`.
    if (!moved) break;
  }
  return moves;
}

}  // namespace sorvane
