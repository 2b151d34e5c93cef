#pragma once
// Attack tables and bit helpers shared by the move generator and the results.
#include <array>
#include <bit>
#include <cstdint>

#include "sorvane/core/games/chess.h"

namespace sorvane::chess_tables {

constexpr std::uint64_t bit(int square) { return std::uint64_t{1} << square; }
inline int lowest(std::uint64_t bits) { return std::countr_zero(bits); }
inline int highest(std::uint64_t bits) { return 63 - std::countl_zero(bits); }

constexpr int file_of(int square) { return square & 7; }
constexpr int rank_of(int square) { return square >> 3; }
constexpr bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

// Rays in generation order: the bishop's four, then the rook's four. A ray
// whose squares rise (file or rank step upward first) is walked from its
// lowest bit, the others from their highest.
struct Ray {
  int file_step;
  int rank_step;
};
inline constexpr std::array<Ray, 8> kRays{{{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
constexpr bool ray_rises(int r) { return kRays[r].rank_step > 0 || (kRays[r].rank_step == 0 && kRays[r].file_step > 0); }

struct Targets {
  std::array<std::uint8_t, 8> squares{};
  std::uint8_t count = 0;
  std::uint64_t bits = 0;
};

struct Tables {
  std::array<Targets, 64> knight{};
  std::array<Targets, 64> king{};
  std::array<std::array<std::uint64_t, 64>, 2> pawn_attacks{};  // [0] a White pawn, [1] a Black pawn
  std::array<std::array<std::uint64_t, 64>, 8> ray{};
  std::array<std::array<std::uint64_t, 64>, 64> between{};  // strictly between two aligned squares
};

constexpr Tables make_tables() {
  Tables t{};
  constexpr int knight_steps[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
  for (int sq = 0; sq < 64; ++sq) {
    int f = file_of(sq), r = rank_of(sq);
    for (auto& step : knight_steps) {
      if (!on_board(f + step[0], r + step[1])) continue;
      int to = sq + step[0] + 8 * step[1];
      t.knight[sq].squares[t.knight[sq].count++] = static_cast<std::uint8_t>(to);
      t.knight[sq].bits |= bit(to);
    }
    for (int df = -1; df <= 1; ++df) {
      for (int dr = -1; dr <= 1; ++dr) {
        if ((df == 0 && dr == 0) || !on_board(f + df, r + dr)) continue;
        int to = sq + df + 8 * dr;
        t.king[sq].squares[t.king[sq].count++] = static_cast<std::uint8_t>(to);
        t.king[sq].bits |= bit(to);
      }
    }
    for (int df : {-1, 1}) {
      if (on_board(f + df, r + 1)) t.pawn_attacks[0][sq] |= bit(sq + df + 8);
      if (on_board(f + df, r - 1)) t.pawn_attacks[1][sq] |= bit(sq + df - 8);
    }
    for (int d = 0; d < 8; ++d) {
      std::uint64_t seen = 0;
      int cf = f + kRays[d].file_step, cr = r + kRays[d].rank_step;
      while (on_board(cf, cr)) {
        int to = cf + 8 * cr;
        t.between[sq][to] = seen;
        seen |= bit(to);
        t.ray[d][sq] |= bit(to);
        cf += kRays[d].file_step;
        cr += kRays[d].rank_step;
      }
    }
  }
  return t;
}

inline constexpr Tables kTables = make_tables();

// Squares a slider on `square` reaches along ray `r` with the given pieces in
// the way: up to and including the first occupied square.
inline std::uint64_t ray_reach(int r, int square, std::uint64_t occupied) {
  std::uint64_t reach = kTables.ray[r][square];
  std::uint64_t blockers = reach & occupied;
  if (blockers != 0) reach ^= kTables.ray[r][ray_rises(r) ? lowest(blockers) : highest(blockers)];
  return reach;
}

inline std::uint64_t bishop_reach(int square, std::uint64_t occupied) {
  return ray_reach(0, square, occupied) | ray_reach(1, square, occupied) | ray_reach(2, square, occupied) |
         ray_reach(3, square, occupied);
}

inline std::uint64_t rook_reach(int square, std::uint64_t occupied) {
  return ray_reach(4, square, occupied) | ray_reach(5, square, occupied) | ray_reach(6, square, occupied) |
         ray_reach(7, square, occupied);
}

// Pieces of one colour attacking the square, with the given occupancy.
inline std::uint64_t attackers(const Position& p, int square, bool by_white, std::uint64_t occupied) {
  std::uint64_t theirs = p.colour_bits(by_white);
  std::uint64_t queens = p.kind_bits(ChessPiece::queen);
  std::uint64_t found = kTables.pawn_attacks[by_white ? 1 : 0][square] & p.kind_bits(ChessPiece::pawn);
  found |= kTables.knight[square].bits & p.kind_bits(ChessPiece::knight);
  found |= kTables.king[square].bits & p.kind_bits(ChessPiece::king);
  found |= bishop_reach(square, occupied) & (p.kind_bits(ChessPiece::bishop) | queens);
  found |= rook_reach(square, occupied) & (p.kind_bits(ChessPiece::rook) | queens);
  return found & theirs;
}

}  // namespace sorvane::chess_tables
