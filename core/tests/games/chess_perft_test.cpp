// Move counts of well-known positions to a fixed depth (published perft
// figures), and the generator checked move by move against the plain
// reference on random games from ordinary and odd positions.
#include <gtest/gtest.h>

#include <random>

#include "sorvane/testing/chess_reference.h"
#include "sorvane/testing/chess_walk.h"
#include "sorvane/core/games/chess.h"

namespace sorvane {
namespace {

TEST(ChessPerft, PublishedCounts) {
  struct Case {
    const char* fen;
    std::vector<std::uint64_t> counts;  // depth 1, 2, ...
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", {20, 400, 8'902, 197'281, 4'865'609}},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", {48, 2'039, 97'862, 4'085'603}},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {14, 191, 2'812, 43'238, 674'624}},
      {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", {6, 264, 9'467, 422'333}},
      {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", {44, 1'486, 62'379, 2'103'487}},
  };
  for (const Case& c : cases) {
    auto p = parse_fen(c.fen);
    ASSERT_TRUE(p) << c.fen;
    for (std::size_t d = 0; d < c.counts.size(); ++d) {
      EXPECT_EQ(chess_perft(*p, static_cast<int>(d) + 1), c.counts[d]) << c.fen << " depth " << d + 1;
    }
  }
}

TEST(ChessPerft, EnPassantAndCastlingTraps) {
  // An en-passant capture that would expose the king, and a queen-side
  // castling right with the rook alone on its corner.
  struct Case {
    const char* fen;
    std::uint64_t depth6;
  };
  for (const Case& c : {Case{"8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", 1'440'467},
                        Case{"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", 803'711}}) {
    auto p = parse_fen(c.fen);
    ASSERT_TRUE(p) << c.fen;
    EXPECT_EQ(chess_perft(*p, 6), c.depth6) << c.fen;
  }
}

TEST(ChessPerft, GeneratorAgreesWithPlainRules) {
  // Ordinary positions, and positions only a FEN text can make: pawns on the
  // first and last ranks, en-passant squares without a pawn that passed,
  // castling rights without rooks, kings side by side, the side not to move
  // in check, crowds of queens.
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
      "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1",
      "P1p1P1p1/8/8/3k4/8/8/3K4/p1P1p1P1 w KQkq a1 0 1",
      "4k3/8/8/8/8/8/8/4K3 b KQkq h8 5 1",
      "8/8/8/3kK3/8/8/8/8 w - - 0 1",
      "4k3/8/8/8/8/8/4R3/4K3 w - - 0 1",
      "QQQQQQQQ/QQQQQQQQ/8/3k4/8/8/qqqqqqqq/K7 w - - 0 1",
      "4k3/1P6/8/3pP3/8/8/8/R3K2R w KQ d6 0 1",
      "r3k2r/8/8/3pPp2/8/8/8/R3K2R w KQkq f6 0 1",
      "1k6/8/8/K2pP2r/8/8/8/8 w - d6 0 1",
      "4k3/8/8/8/1pP5/8/8/4K3 b - c3 0 1",
      "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
      "2r1k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
      "4k3/3P1P2/8/8/8/8/3p1p2/4K3 w - e6 0 1",
  };
  std::mt19937 rng(20240611);
  for (const char* fen : fens) {
    auto start = parse_fen(fen);
    ASSERT_TRUE(start) << fen;
    for (int walk = 0; walk < 12; ++walk) {
      Position p = *start;
      for (int ply = 0; ply < 30; ++ply) {
        std::string diff = chess_reference::compare_with_reference(p);
        ASSERT_EQ(diff, "") << position_fen(p) << " (from " << fen << ")";
        ChessMoveList moves = legal_moves(p);
        if (moves.empty()) break;
        p = make_move(p, moves[rng() % moves.size()]);
      }
    }
  }
}

}  // namespace
}  // namespace sorvane
