// Move order, UCI texts, FEN reading and writing, castling, rights and en
// passant.
#include <gtest/gtest.h>

#include <climits>

#include "sorvane/core/games/chess.h"

namespace sorvane {
namespace {

std::string listed(const Position& p) {
  std::string out;
  for (const ChessMove& m : legal_moves(p)) out += (out.empty() ? "" : " ") + uci_text(m);
  return out;
}

Position fen(const char* text) {
  auto p = parse_fen(text);
  EXPECT_TRUE(p) << text;
  return p.value_or(start_position());
}

TEST(ChessMoves, StartPositionOrder) {
  EXPECT_EQ(listed(start_position()),
            "b1c3 b1a3 g1h3 g1f3 a2a3 a2a4 b2b3 b2b4 c2c3 c2c4 d2d3 d2d4 e2e3 e2e4 f2f3 f2f4 g2g3 g2g4 h2h3 h2h4");
}

TEST(ChessMoves, OrderOfEveryKindOfMove) {
  // Rook rays east, west, north; king neighbours file by file, then castling
  // king side before queen side; a push before the en-passant capture;
  // promotions q, r, b, n.
  EXPECT_EQ(listed(fen("4k3/1P6/8/3pP3/8/8/8/R3K2R w KQ d6 0 1")),
            "a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 "
            "e1d1 e1d2 e1e2 e1f1 e1f2 e1g1 e1c1 "
            "h1g1 h1f1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8 "
            "e5e6 e5d6 b7b8q b7b8r b7b8b b7b8n");
  // A queen: the bishop's rays (+1,+1), (+1,-1), (-1,+1), (-1,-1), then the
  // rook's; each ray stops on a capture and before an own piece or a king.
  EXPECT_EQ(listed(fen("k7/8/5p2/8/3Q4/8/1P6/K7 w - - 0 1")),
            "a1a2 a1b1 b2b3 b2b4 "
            "d4e5 d4f6 d4e3 d4f2 d4g1 d4c5 d4b6 d4a7 d4c3 "
            "d4e4 d4f4 d4g4 d4h4 d4c4 d4b4 d4a4 d4d5 d4d6 d4d7 d4d8 d4d3 d4d2 d4d1");
}

TEST(ChessFen, WrittenAfterMoves) {
  EXPECT_EQ(position_fen(start_position()), kChessStartFen);
  EXPECT_EQ(position_fen(*apply_uci_move(start_position(), "e2e4")),
            "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  EXPECT_EQ(position_fen(*apply_uci_move(start_position(), "g1f3")),
            "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1");
  auto p = parse_fen("4k3/8/8/8/8/8/8/R3K3 b - - 7 40");
  ASSERT_TRUE(p);
  EXPECT_EQ(castling_text(p->castling()), "");
  EXPECT_EQ(position_fen(*p), "4k3/8/8/8/8/8/8/R3K3 b - - 7 1");
}

TEST(ChessFen, Reading) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
  };
  for (const Case& c : {
           Case{"4k3/8/8/8/8/8/8/4K3 w - - 0", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
           Case{"4k3/8/8/8/8/8/8/4K3 x - - 0 9 extra", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"},
           Case{"4k3/8/8/8/8/8/8/4K3 w qk-K - +12 1", "4k3/8/8/8/8/8/8/4K3 w Kkq - 12 1"},
           Case{"4k3/8/8/8/8/8/8/4K3 w - e3 -3 1", "4k3/8/8/8/8/8/8/4K3 w - e3 -3 1"},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - 2147483647 1", "4k3/8/8/8/8/8/8/4K3 w - - 2147483647 1"},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - -2147483648 1", "4k3/8/8/8/8/8/8/4K3 w - - -2147483648 1"},
           Case{"4k3/62/8/K7 w - - 0 1", "4k3/8/8/K7/8/8/8/8 w - - 0 1"},
           Case{"4k3/80/8/8/8/8/8/4K3 w - - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
           Case{"4k3/8/8/8/8/8/8/4K3 w - -", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3p w - - 0 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K2 w - - 0 1", nullptr},
           Case{"4k3/9/8/8/8/8/8/4K3 w - - 0 1", nullptr},
           Case{"4k3/8/8/8/8/8//4K3 w - - 0 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4X3 w - - 0 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", nullptr},
           Case{"8/8/8/8/8/8/8/4K3 w - - 0 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - e9 0 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - e 0 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - E3 0 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - x 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - 2147483648 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - ++1 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - +-1 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - -+1 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - 99999999999999999999 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - - 1", nullptr},
           Case{"4k3/8/8/8/8/8/8/4K3 w - -  0 1", nullptr},
           Case{"", nullptr},
       }) {
    auto p = parse_fen(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(p) << c.text;
    } else {
      ASSERT_TRUE(p) << c.text;
      EXPECT_EQ(position_fen(*p), c.written) << c.text;
      EXPECT_EQ(parse_fen(position_fen(*p)), p) << c.text;
    }
  }
}

TEST(ChessUci, Texts) {
  struct Case {
    const char* text;
    bool parses;
  };
  for (const Case& c : {Case{"e2e4", true}, Case{"e7e8q", true}, Case{"a7a8n", true}, Case{"h2h1b", true},
                        Case{"g7g8r", true}, Case{"a1a1", true}, Case{"e7e8Q", false}, Case{"e7e8k", false},
                        Case{"E2E4", false}, Case{"e2e4 ", false}, Case{" e2e4", false}, Case{"e2e", false},
                        Case{"e2e4qq", false}, Case{"i2e4", false}, Case{"e0e4", false}, Case{"e2e9", false},
                        Case{"", false}}) {
    auto m = parse_uci_move(c.text);
    EXPECT_EQ(m.has_value(), c.parses) << c.text;
    if (m) {
      EXPECT_EQ(uci_text(*m), c.text);
    }
  }
  auto m = parse_uci_move("e7e8q");
  EXPECT_EQ(*m, (ChessMove{52, 60, 'q'}));
  EXPECT_EQ(*parse_uci_move("a1h8"), (ChessMove{0, 63, ' '}));
}

TEST(ChessMoves, PlayedOrRefused) {
  struct Case {
    const char* fen;
    const char* move;
    const char* after;  // nullptr: refused
  };
  for (const Case& c : {
           // Promotion needs its letter, any of the four, lower case only.
           Case{"k7/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7e8", nullptr},
           Case{"k7/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7e8q", "k3Q3/8/8/8/8/8/8/4K3 b - - 0 1"},
           Case{"4k3/P7/8/8/8/8/8/4K3 w - - 3 1", "a7a8n", "N3k3/8/8/8/8/8/8/4K3 b - - 0 1"},
           Case{"4k3/P7/8/8/8/8/8/4K3 w - - 3 1", "a7a8r", "R3k3/8/8/8/8/8/8/4K3 b - - 0 1"},
           Case{"4k3/8/8/8/8/8/p7/4K3 b - - 0 1", "a2a1n", "4k3/8/8/8/8/8/8/n3K3 w - - 0 1"},
           Case{kChessStartFen.data(), "e2e4q", nullptr},
           Case{kChessStartFen.data(), "a1a1", nullptr},
           Case{kChessStartFen.data(), "e2e5", nullptr},
           Case{kChessStartFen.data(), "e7e5", nullptr},
           // Queen side: b1 may be attacked; check, an attacked d1 or c1, a
           // piece on b1, c1 or d1, or a missing right or rook forbid it.
           Case{"1r2k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", "1r2k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
           Case{"4k3/8/8/8/8/8/8/R3K2r w Q - 0 1", "e1c1", nullptr},
           Case{"3rk3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", nullptr},
           Case{"2r1k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", nullptr},
           Case{"4k3/8/8/8/8/8/8/RN2K3 w Q - 0 1", "e1c1", nullptr},
           Case{"4k3/8/8/8/8/8/8/R1N1K3 w Q - 0 1", "e1c1", nullptr},
           Case{"4k3/8/8/8/8/8/8/R2NK3 w Q - 0 1", "e1c1", nullptr},
           Case{"4k3/8/8/8/8/8/8/R3K3 w K - 0 1", "e1c1", nullptr},
           Case{"4k3/8/8/8/8/8/8/N3K3 w Q - 0 1", "e1c1", nullptr},
           // King side, and Black's queen side.
           Case{"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
           Case{"4kr2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", nullptr},
           Case{"4k1r1/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", nullptr},
           Case{"r3k3/8/8/8/8/8/8/4K3 b q - 0 1", "e8c8", "2kr4/8/8/8/8/8/8/4K3 w - - 1 1"},
           Case{"r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", "e8g8", "r4rk1/8/8/8/8/8/8/4K3 w - - 1 1"},
           // Rights: a rook leaving or captured on its corner, a king move.
           Case{"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h2", "r3k2r/8/8/8/8/8/7R/R3K3 b Qkq - 1 1"},
           Case{"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8", "R3k2r/8/8/8/8/8/8/4K2R b Kk - 0 1"},
           Case{"r3k3/8/8/8/8/8/6b1/R3K2R b KQq - 4 1", "g2h1", "r3k3/8/8/8/8/8/8/R3K2b w Qq - 0 1"},
           Case{"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1e2", "r3k2r/8/8/8/8/8/4K3/R6R b kq - 1 1"},
           // En passant: only with the enemy pawn beside, removing it.
           Case{"4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1", "d4e3", "4k3/8/8/8/8/4p3/8/4K3 w - - 0 1"},
           Case{"4k3/8/8/8/3pN3/8/8/4K3 b - e3 0 1", "d4e3", nullptr},
           Case{"4k3/8/8/8/3p4/8/8/4K3 b - e3 0 1", "d4e3", nullptr},
           Case{"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", "e5d6", nullptr},
           Case{"8/8/8/3pP3/8/8/8/K3k3 w - d6 0 1", "e5d6", "8/8/3P4/8/8/8/8/K3k3 b - - 0 1"},
           Case{"8/8/8/K2pP2r/8/8/8/4k3 w - d6 0 1", "e5d6", nullptr},
           // King safety: a pinned piece, a king beside the other king.
           Case{"4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1", "e2c3", nullptr},
           Case{"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", "e2e7", "4k3/4R3/8/8/8/8/8/4K3 b - - 0 1"},
           Case{"8/8/8/8/8/3k4/8/4K3 w - - 0 1", "e1e2", nullptr},
           Case{"8/8/8/8/8/3k4/8/4K3 w - - 0 1", "e1f1", "8/8/8/8/8/3k4/8/5K2 b - - 1 1"},
       }) {
    auto before = parse_fen(c.fen);
    ASSERT_TRUE(before) << c.fen;
    auto after = apply_uci_move(*before, c.move);
    if (c.after == nullptr) {
      EXPECT_FALSE(after) << c.fen << " " << c.move;
    } else {
      ASSERT_TRUE(after) << c.fen << " " << c.move;
      EXPECT_EQ(position_fen(*after), c.after) << c.fen << " " << c.move;
    }
  }
}

TEST(ChessMoves, HalfmoveClockStopsAtTheLargestValue) {
  auto near = *parse_fen("4k3/8/8/8/8/8/8/4K2R w - - 2147483646 1");
  Position once = *apply_uci_move(near, "h1h2");
  EXPECT_EQ(once.halfmove_clock(), INT32_MAX);
  Position twice = *apply_uci_move(*apply_uci_move(once, "e8d8"), "h2h3");
  EXPECT_EQ(twice.halfmove_clock(), INT32_MAX);
}

TEST(ChessMoves, SquareAttacked) {
  Position p = fen("4k3/8/8/3p4/8/1r6/8/R3K2N w - - 0 1");
  struct Case {
    int square;
    bool by_white;
    bool attacked;
  };
  for (const Case& c : {
           Case{28, false, true},   // e4: the d5 pawn
           Case{43, false, false},  // d6: the d5 pawn takes downward only
           Case{20, false, true},   // e3: the b3 rook along its rank
           Case{42, true, false},   // c6: nothing white
           Case{9, false, true},    // b2: the b3 rook
           Case{1, false, true},    // b1: the b3 rook over the empty b2
           Case{1, true, true},     // b1: the a1 rook
           Case{3, true, true},     // d1: the e1 king and the a1 rook
           Case{22, true, true},    // g3: the h1 knight
           Case{5, true, true},     // f1: the king
           Case{6, true, false},    // g1: the king is in the way of the rook
           Case{-1, true, false},
           Case{64, false, false},
       }) {
    EXPECT_EQ(square_attacked(p, c.square, c.by_white), c.attacked) << c.square << " " << c.by_white;
  }
}

}  // namespace
}  // namespace sorvane
