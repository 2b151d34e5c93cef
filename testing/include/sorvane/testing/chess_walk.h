#pragma once
// Fixtures shared by the chess tests and benchmarks: perft counts, and seeded
// legal walks, reproducible move lists for long games. A walk never enters a position that occurred before in the game
// and never one the board decides (checkmate, stalemate, insufficient
// material, the 75-move rule), so every prefix is a game still in progress.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

class Position;

// The number of move sequences of `depth` plies (at least 1) from the
// position, counting the size of legal_moves at the last ply.
std::uint64_t chess_perft(const Position& position, int depth);

enum class WalkStyle {
  // Prefers moves that keep material; moves a pawn once the halfmove clock
  // nears the 75-move rule.
  varied,
  // Only moves that neither capture nor move a pawn: the halfmove clock rises
  // by one per ply.
  quiet,
};

// `start` followed by up to `plies` further moves (fewer only when the walk is
// stuck: every move repeats a position or ends the game).
std::vector<std::string> chess_walk(std::uint32_t seed, std::size_t plies, WalkStyle style = WalkStyle::varied,
                                    std::vector<std::string> start = {});

}  // namespace sorvane
