// The chess view: board, position texts, the moves and actions offered, and
// which records get a view.
#include <gtest/gtest.h>

#include <functional>

#include "sorvane/core/games/chess.h"
#include "sorvane/core/games/chess_view.h"

namespace sorvane::chess_view_test {
namespace {

// Fixed identifiers for the two players and the game. kBlack is kWhite reversed, so the two sides
// differ.
const std::string kWhite = "0123456789abcdef";
const std::string kBlack = "fedcba9876543210";
const std::string kGame = "00112233445566778899aabbccddeeff";

using Moves = std::vector<std::string>;

// Builds a game with White and Black fixed, one command sent and one received, and created set to
// 5, which the view echoes. `tweak` runs last, so it can override any of these defaults.
ChessGame game(ChessPhase phase, Moves moves = {}, std::function<void(ChessGame&)> tweak = {}) {
  ChessGame g;
  g.id = kGame;
  g.white = kWhite;
  g.black = kBlack;
  g.phase = phase;
  g.moves = std::move(moves);
  g.sent = 1;
  g.received = 1;
  g.created = 5;
  if (tweak) tweak(g);
  return g;
}

// Wraps a list of strings as a JSON array for comparison with view fields.
OrderedJson strings(std::vector<std::string> items) { return OrderedJson(std::move(items)); }

// The whole view is compared through dump(), so key order matters as well as values. Board rows
// run from rank 8 in row 0 down to rank 1, with "" for an empty square.
TEST(ChessView, StartOfPlay) {
  OrderedJson legal = OrderedJson::array();
  for (const ChessMove& m : legal_moves(start_position())) legal.push_back(uci_text(m));
  ASSERT_EQ(legal.size(), 20u);

  OrderedJson board = OrderedJson::array();
  board.push_back(strings({"r", "n", "b", "q", "k", "b", "n", "r"}));
  board.push_back(strings(std::vector<std::string>(8, "p")));
  for (int i = 0; i < 4; ++i) board.push_back(strings(std::vector<std::string>(8, "")));
  board.push_back(strings(std::vector<std::string>(8, "P")));
  board.push_back(strings({"R", "N", "B", "Q", "K", "B", "N", "R"}));

  OrderedJson expected = OrderedJson::object();
  expected["id"] = kGame;
  expected["opponent"] = kBlack;
  expected["white"] = kWhite;
  expected["black"] = kBlack;
  expected["color"] = "white";
  expected["phase"] = "play";
  expected["moves"] = OrderedJson::array();
  expected["lastMove"] = nullptr;
  expected["board"] = board;
  expected["fen"] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  expected["turn"] = "white";
  expected["myTurn"] = true;
  expected["check"] = false;
  expected["legal"] = legal;
  expected["actions"] = strings({"cancel", "resign", "draw"});
  expected["result"] = nullptr;
  expected["drawOffer"] = "";
  expected["canClaim"] = false;
  expected["repetitions"] = 1;
  expected["halfMoves"] = 0;
  expected["captured"] = OrderedJson::array();
  expected["waiting"] = false;
  expected["pending"] = 0;
  expected["created"] = 5;
  EXPECT_EQ(chess_game_view(game(ChessPhase::play), kWhite).dump(), expected.dump());

  // Black, not on turn, gets no legal moves and may only resign.
  OrderedJson black = chess_game_view(game(ChessPhase::play), kBlack);
  EXPECT_EQ(black["opponent"], kWhite);
  EXPECT_EQ(black["color"], "black");
  EXPECT_EQ(black["myTurn"], false);
  EXPECT_EQ(black["legal"], OrderedJson::array());
  EXPECT_EQ(black["actions"], strings({"resign"}));
}

TEST(ChessView, WhatEachSideMayDo) {
  const Moves knights = {"g1f3", "g8f6", "f3g1", "f6g8"};
  Moves twice = knights;
  twice.insert(twice.end(), knights.begin(), knights.end());
  // Marks a draw offer by `who`, made at ply 1.
  auto offer_by = [](const std::string& who) {
    return [who](ChessGame& g) {
      g.draw_by = who;
      g.draw_ply = 1;
    };
  };
  // Sets `sent` to n and queues n commands numbered 1 to n. Move commands carry "e2e4" and the
  // others carry an empty text.
  auto pending = [](int n, ChessAction action) {
    return [n, action](ChessGame& g) {
      g.sent = n;
      g.pending.clear();
      for (int i = 1; i <= n; ++i) {
        g.pending.push_back(chess_command_new(i, action, 0, action == ChessAction::move ? "e2e4" : ""));
      }
    };
  };
  const auto P = ChessPhase::play;

  struct Case {
    const char* what;
    ChessGame game;
    std::string own;
    bool my_turn;
    bool has_legal;
    std::vector<std::string> actions;
    std::string draw_offer;
  };
  // The rows show that a draw offer hides legal moves even from the side to move, and that an
  // unacknowledged own move hides them and drops cancel. Eight pending commands remove every
  // action while seven leave them, and two knight cycles reach threefold repetition, which adds
  // claim.
  const Case cases[] = {
      {"White's invitation", game(ChessPhase::offer), kWhite, false, false, {"cancel"}, ""},
      {"invitation to Black", game(ChessPhase::offer), kBlack, false, false, {"accept", "decline"}, ""},
      {"own draw offer", game(P, {"e2e4"}, offer_by(kBlack)), kBlack, true, false, {"resign"}, "me"},
      {"opponent's draw offer", game(P, {"e2e4"}, offer_by(kBlack)), kWhite, false, false,
       {"resign", "drawyes", "drawno"}, "opponent"},
      {"own move unacknowledged though the reply came", game(P, {"e2e4", "e7e5"}, pending(1, ChessAction::move)),
       kWhite, true, false, {"resign", "draw"}, ""},
      {"threefold repetition", game(P, twice), kWhite, true, true, {"resign", "draw", "claim"}, ""},
      {"8 commands pending", game(P, {}, pending(8, ChessAction::draw)), kWhite, true, false, {}, ""},
      {"7 commands pending", game(P, {}, pending(7, ChessAction::draw)), kWhite, true, true,
       {"cancel", "resign", "draw"}, ""},
      {"declined", game(ChessPhase::declined), kWhite, false, false, {"cancel"}, ""},
  };
  for (const Case& c : cases) {
    OrderedJson v = chess_game_view(c.game, c.own);
    EXPECT_EQ(v["myTurn"], c.my_turn) << c.what;
    EXPECT_EQ(!v["legal"].empty(), c.has_legal) << c.what;
    EXPECT_EQ(v["actions"], strings(c.actions)) << c.what;
    // canClaim must be true exactly when "claim" is among the offered actions.
    EXPECT_EQ(v["canClaim"], std::find(c.actions.begin(), c.actions.end(), "claim") != c.actions.end()) << c.what;
    EXPECT_EQ(v["drawOffer"], c.draw_offer) << c.what;
    EXPECT_EQ(v["result"], nullptr) << c.what;
  }

  // The queued command shows as waiting, with its count in pending.
  OrderedJson waiting = chess_game_view(game(P, {"e2e4", "e7e5"}, pending(1, ChessAction::move)), kWhite);
  EXPECT_EQ(waiting["waiting"], true);
  EXPECT_EQ(waiting["pending"], 1);

  // Eight knight plies: the start position occurs three times and the clock counts all eight,
  // since no pawn moves or captures.
  OrderedJson repeated = chess_game_view(game(P, twice), kWhite);
  EXPECT_EQ(repeated["repetitions"], 3);
  EXPECT_EQ(repeated["halfMoves"], 8);
  EXPECT_EQ(repeated["lastMove"], "f6g8");
}

// Each of these games has a result while the phase still reads "play". Neither side then has a
// turn, legal moves or actions. A sent count of 8192 triggers the command-limit draw.
TEST(ChessView, FinishedGames) {
  struct Case {
    const char* what;
    ChessGame game;
    std::string result;
  };
  const Case cases[] = {
      {"checkmate", game(ChessPhase::play, {"f2f3", "e7e5", "g2g4", "d8h4"}), "Black wins by checkmate"},
      {"command limit", game(ChessPhase::play, {}, [](ChessGame& g) { g.sent = 8192; }), "Draw · game command limit"},
      {"claimed draw", game(ChessPhase::play, {}, [](ChessGame& g) { g.claimed_draw = true; }), "Draw · claimed"},
  };
  for (const Case& c : cases) {
    for (const std::string& own : {kWhite, kBlack}) {
      OrderedJson v = chess_game_view(c.game, own);
      EXPECT_EQ(v["result"], c.result) << c.what;
      EXPECT_EQ(v["phase"], "play") << c.what;
      EXPECT_EQ(v["myTurn"], false) << c.what;
      EXPECT_EQ(v["legal"], OrderedJson::array()) << c.what;
      EXPECT_EQ(v["actions"], OrderedJson::array()) << c.what;
    }
  }

  // Row 4 is rank 4, with White's pawn on g4 and the queen on h4. The clock is 1 because e7e5
  // reset it and only d8h4 followed.
  OrderedJson mated = chess_game_view(cases[0].game, kWhite);
  EXPECT_EQ(mated["check"], true);
  EXPECT_EQ(mated["fen"], "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 1");
  EXPECT_EQ(mated["board"][4], strings({"", "", "", "", "", "", "P", "q"}));
  EXPECT_EQ(mated["halfMoves"], 1);
}

// board[2][3] is d6 and board[3][3] is d5, so the en-passant capture emptied the square beside the
// one moved to.
TEST(ChessView, CapturedPieces) {
  // White takes en passant on d6: the pawn taken stood on d5.
  OrderedJson ep = chess_game_view(game(ChessPhase::play, {"e2e4", "a7a6", "e4e5", "d7d5", "e5d6"}), kWhite);
  EXPECT_EQ(ep["captured"], strings({"p"}));
  EXPECT_EQ(ep["board"][2][3], "P");
  EXPECT_EQ(ep["board"][3][3], "");
  // Black takes en passant on e3.
  OrderedJson black_ep =
      chess_game_view(game(ChessPhase::play, {"a2a3", "d7d5", "a3a4", "d5d4", "e2e4", "d4e3"}), kWhite);
  // The capture on e3 takes White's pawn, so it is listed in upper case.
  EXPECT_EQ(black_ep["captured"], strings({"P"}));
  // Captures in the order they were made, upper case for White's pieces.
  OrderedJson trades = chess_game_view(game(ChessPhase::play, {"e2e4", "d7d5", "e4d5", "d8d5", "b1c3"}), kWhite);
  EXPECT_EQ(trades["captured"], strings({"p", "P"}));
}

// Archived games are left out and declined games kept. The result points into the given vector in
// its own order.
TEST(ChessView, TombstonesGetNoView) {
  std::vector<ChessGame> games = {
      game(ChessPhase::archived, {}, [](ChessGame& g) { g.id = std::string(31, '0') + "1"; }),
      game(ChessPhase::play),
      game(ChessPhase::declined, {}, [](ChessGame& g) { g.id = std::string(31, '0') + "2"; }),
  };
  std::vector<const ChessGame*> active = active_chess_games(games);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0], &games[1]);
  EXPECT_EQ(active[1], &games[2]);
}

}  // namespace
}  // namespace sorvane::chess_view_test
