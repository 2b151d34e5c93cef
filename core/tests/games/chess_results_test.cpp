// Repetition keys and counts, replays, and the results the board decides.
#include <gtest/gtest.h>

#include "sorvane/core/games/chess.h"

namespace sorvane {
namespace {

using Moves = std::vector<std::string>;

// Concatenates `times` copies of `cycle`. For example, the four-ply knight cycle with `times` 2
// gives eight moves, and `times` 0 gives an empty list.
Moves repeated(const Moves& cycle, int times) {
  Moves out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
  return out;
}

// Reads the FEN and asks for its outcome as if the position had been seen `count` times. The
// default of 1 means the position is new. The text is turned into a std::string so the result
// compares directly with literals and with nullopt.
std::optional<std::string> outcome_of(const char* fen, std::int32_t count = 1) {
  auto p = parse_fen(fen);
  EXPECT_TRUE(p) << fen;
  auto text = chess_outcome(*p, count);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A key is 64 board characters from a1 up to h8, with a space for each empty square. Then come the
// side to move, the castling text, a colon, and the en-passant square index, or -1 when no capture
// there is possible.
TEST(ChessRepetition, KeyText) {
  std::string board = "RNBQKBNRPPPPPPPP" + std::string(32, ' ') + "pppppppprnbqkbnr";
  EXPECT_EQ(position_key(start_position()), board + "wKQkq:-1");
  // e3 is the position's en-passant square, but no Black pawn can take there.
  std::string after_e4 = position_key(*apply_uci_move(start_position(), "e2e4"));
  // Cuts off the 64 board characters and keeps only the side, rights and en-passant part.
  EXPECT_EQ(after_e4.substr(64), "bKQkq:-1");
  // With a Black pawn on d4 the capture exists and the square is part of the key.
  Position d4 = *parse_fen("rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  Position with_chance = *apply_uci_move(d4, "e2e4");
  // Squares count from a1 as 0, so e3 is rank 2 times 8 plus file 4, which is 20.
  EXPECT_EQ(position_key(with_chance).substr(64), "bKQkq:20");
  Position later = with_chance;
  // Two knights go out and back over four plies. The board and the side to move match again, but
  // the en-passant chance has lapsed, so the key's tail changes.
  for (const char* m : {"g8f6", "g1f3", "f6g8", "f3g1"}) later = *apply_uci_move(later, m);
  EXPECT_EQ(later.board(), with_chance.board());
  EXPECT_EQ(position_key(later).substr(64), "bKQkq:-1");
}

// The count is how many times the final position's key has occurred, the start included. Each
// four-ply knight cycle returns to the start key, so n cycles give n+1.
TEST(ChessRepetition, Counts) {
  const Moves knights = {"g1f3", "g8f6", "f3g1", "f6g8"};
  struct Case {
    Moves moves;
    std::int32_t count;
  };
  for (const Case& c : {
           Case{{}, 1},
           Case{{"g1f3", "g8f6"}, 1},
           Case{repeated(knights, 1), 2},
           Case{repeated(knights, 2), 3},
           Case{repeated(knights, 3), 4},
           Case{repeated(knights, 4), 5},
           Case{{"e2e4", "g8f6", "g1f3", "f6g8", "f3g1"}, 2},
           // Back on the start board, but both king-side rights are gone.
           Case{{"g1f3", "g8f6", "h1g1", "h8g8", "g1h1", "g8h8", "f3g1", "f6g8"}, 1},
           Case{{"g1f3", "g8f6", "h1g1", "h8g8", "g1h1", "g8h8", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"}, 2},
           // A pawn move between the visits: the earlier positions cannot recur.
           Case{{"g1f3", "g8f6", "f3g1", "f6g8", "e2e3", "e7e6", "g1f3", "g8f6", "f3g1", "f6g8"}, 2},
       }) {
    // A replay gives both the final position and its repetition count.
    auto replay = replay_chess_moves(c.moves);
    ASSERT_TRUE(replay) << c.moves.size();
    EXPECT_EQ(replay->count, c.count) << c.moves.size();
    // The replay must end on the same position that chess_position computes from the same moves.
    EXPECT_EQ(replay->position, chess_position(c.moves));
  }
  // Board equal to the start, but the rooks' trips to g1 and g8 cost the king-side rights. The key
  // differs, so the count stays 1.
  auto rights_gone = replay_chess_moves(Moves{"g1f3", "g8f6", "h1g1", "h8g8", "g1h1", "g8h8", "f3g1", "f6g8"});
  EXPECT_EQ(rights_gone->position.board(), start_position().board());
  EXPECT_NE(position_key(rights_gone->position), position_key(start_position()));

  // A count of 5 decides a fivefold draw. At 4 there is no outcome.
  auto fivefold = replay_chess_moves(repeated(knights, 4));
  EXPECT_EQ(chess_outcome(fivefold->position, fivefold->count), "Draw · fivefold repetition");
  auto fourfold = replay_chess_moves(repeated(knights, 3));
  EXPECT_EQ(chess_outcome(fourfold->position, fourfold->count), std::nullopt);
}

// One illegal move refuses the whole replay, while chess_position stops before the first illegal
// move. Here e4e5 is illegal because the pawn is blocked by the e5 pawn.
TEST(ChessRepetition, IllegalMoveEndsTheReplay) {
  const Moves moves = {"e2e4", "e7e5", "e4e5", "d2d4"};
  EXPECT_FALSE(replay_chess_moves(moves));
  Position two = *apply_uci_move(*apply_uci_move(start_position(), "e2e4"), "e7e5");
  EXPECT_EQ(chess_position(moves), two);
  EXPECT_EQ(chess_position(Moves{"e2e5"}), start_position());
  EXPECT_EQ(chess_position(Moves{}), start_position());
  // A move to its own square and upper-case text are refused like any other illegal move.
  EXPECT_FALSE(replay_chess_moves(Moves{"e2e4", "e7e5", "e1e1"}));
  EXPECT_FALSE(replay_chess_moves(Moves{"e2e4", "e7e5", "E2E4"}));
}

// Fool's mate and scholar's mate name the winner, stalemate is a draw, and the start has no
// result.
TEST(ChessOutcome, Mates) {
  auto fools = replay_chess_moves(Moves{"f2f3", "e7e5", "g2g4", "d8h4"});
  ASSERT_TRUE(fools);
  EXPECT_EQ(chess_outcome(fools->position, fools->count), "Black wins by checkmate");
  auto scholars = replay_chess_moves(Moves{"e2e4", "e7e5", "f1c4", "b8c6", "d1h5", "g8f6", "h5f7"});
  ASSERT_TRUE(scholars);
  EXPECT_EQ(chess_outcome(scholars->position, scholars->count), "White wins by checkmate");
  EXPECT_EQ(outcome_of("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"), "Draw · stalemate");
  EXPECT_EQ(chess_outcome(start_position(), 1), std::nullopt);
}

// A null text means no outcome is expected.
TEST(ChessOutcome, Draws) {
  struct Case {
    const char* fen;
    std::int32_t count;
    const char* text;  // nullptr: none
  };
  // Material: bare kings, or a single minor piece, is drawn. Two minor pieces are not, unless
  // every bishop stands on one square colour: d8, c1 and a1 are all dark, while c8 and b1 are
  // light. A clock of 150 half-moves is 75 moves. The rows show precedence: the 75-move rule beats
  // fivefold repetition, while insufficient material, checkmate and stalemate each beat the
  // 75-move rule.
  for (const Case& c : {
           // Material.
           Case{"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 1, "Draw · insufficient material"},
           Case{"4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", 1, "Draw · insufficient material"},
           Case{"4k3/8/8/8/8/8/8/1N2K3 b - - 0 1", 1, "Draw · insufficient material"},
           Case{"4k1n1/8/8/8/8/8/8/4K3 w - - 0 1", 1, "Draw · insufficient material"},
           Case{"4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1", 1, nullptr},
           Case{"4k1n1/8/8/8/8/8/8/1N2K3 w - - 0 1", 1, nullptr},
           Case{"4k3/8/8/8/8/8/8/1NB1K3 w - - 0 1", 1, nullptr},
           Case{"3bk3/8/8/8/8/8/8/2B1K3 w - - 0 1", 1, "Draw · insufficient material"},
           Case{"2b1k3/8/8/8/8/8/8/2B1K3 w - - 0 1", 1, nullptr},
           Case{"3bk3/8/8/8/8/8/8/B1B1K3 w - - 0 1", 1, "Draw · insufficient material"},
           Case{"3bk3/8/8/8/8/8/8/BB2K3 w - - 0 1", 1, nullptr},
           Case{"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", 1, nullptr},
           Case{"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", 1, nullptr},
           Case{"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", 1, nullptr},
           // The halfmove clock.
           Case{"4k3/8/8/8/8/8/8/R3K3 w - - 149 1", 1, nullptr},
           Case{"4k3/8/8/8/8/8/8/R3K3 w - - 150 1", 1, "Draw · 75-move rule"},
           Case{"4k3/8/8/8/8/8/8/R3K3 w - - 150 1", 5, "Draw · 75-move rule"},
           Case{"4k3/8/8/8/8/8/8/4K3 w - - 150 1", 5, "Draw · insufficient material"},
           Case{"R5k1/5ppp/8/8/8/8/8/6K1 b - - 150 1", 5, "White wins by checkmate"},
           Case{"7k/5Q2/6K1/8/8/8/8/8 b - - 150 1", 1, "Draw · stalemate"},
           // Repetition counts as given.
           Case{"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", 4, nullptr},
           Case{"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", 5, "Draw · fivefold repetition"},
           Case{"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", 6, "Draw · fivefold repetition"},
       }) {
    auto text = outcome_of(c.fen, c.count);
    // Absent and present results are checked apart, so each failure message shows the FEN and
    // count.
    if (c.text == nullptr) {
      EXPECT_EQ(text, std::nullopt) << c.fen << " count " << c.count;
    } else {
      EXPECT_EQ(text, c.text) << c.fen << " count " << c.count;
    }
  }
}

}  // namespace
}  // namespace sorvane
