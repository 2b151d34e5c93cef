// Which commands a chess game accepts, what they change, and the results.
#include <gtest/gtest.h>

#include <functional>

#include "sorvane/testing/chess_walk.h"
#include "sorvane/core/games/chess.h"
#include "sorvane/core/games/chess_games.h"

namespace sorvane::chess_game_rules_test {
namespace {

using Moves = std::vector<std::string>;

// Three distinct player ids; the game helper seats kWhite and kBlack, and kStranger is neither of
// them, so commands it sends show that only the two seated players are heard.
const std::string kWhite = "0123456789abcdef";
const std::string kBlack = "fedcba9876543210";
const std::string kStranger = "1111111111111111";

// Both knights go out and back, so four plies return to the starting position. Two cycles (8
// plies) show that position for the third time, counting the start. Four cycles (16 plies) show it
// for the fifth time, which the Results cases score as a fivefold draw.
const Moves kKnights = {"g1f3", "g8f6", "f3g1", "f6g8"};
// Four plies that end with White checkmated and White to move at ply 4. The refusals after it show
// that a checkmated game takes no further moves, draw offers or claims, but it still takes a
// resignation.
const Moves kFoolsMate = {"f2f3", "e7e5", "g2g4", "d8h4"};
// White's a-pawn reaches a7 with the knight on b8 to take.
const Moves kPawnOnA7 = {"a2a4", "b7b5", "a4b5", "a7a6", "b5a6", "c8b7", "a6a7", "b7c6"};

// Concatenates n copies of cycle. For example, times(kKnights, 2) gives 8 plies, and n of zero or
// less gives an empty list.
Moves times(const Moves& cycle, int n) {
  Moves out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
  return out;
}

// tweak runs after every field is set, so a case can override the phase, the moves or the players.
// The same id is used for every record built here.
ChessGame game(ChessPhase phase, Moves moves = {}, std::function<void(ChessGame&)> tweak = {}) {
  ChessGame g;
  g.id = "00112233445566778899aabbccddeeff";
  g.white = kWhite;
  g.black = kBlack;
  g.phase = phase;
  g.moves = std::move(moves);
  if (tweak) tweak(g);
  return g;
}

// Every command built here has sequence number 1. The cases in this file therefore differ only in
// action, ply and move text.
ChessCommand command(ChessAction action, std::int32_t ply, std::string move = "") {
  return chess_command_new(1, action, ply, std::move(move));
}

// The answer of chess_result_text is dereferenced only when it tests true, and it is copied into
// std::optional<std::string>. Tests can then compare it directly with string literals and with
// std::nullopt.
std::optional<std::string> result(const ChessGame& g) {
  auto text = chess_result_text(g);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

using Effect = std::function<void(ChessGame&)>;
// Stands for "accepted with no change", which is not the same as std::nullopt (refused). For
// example, a late accept, decline or cancel on a canceled game is taken as it is and changes
// nothing.
const Effect kUnchanged = [](ChessGame&) {};

// Each case gives the record before, who sends the command, and the command. The expected record
// is the one before with the effect applied, so every other field must stay as it was.
TEST(ChessGameRules, Commands) {
  using A = ChessAction;
  const auto P = ChessPhase::play;
  // An open offer sets both draw_by and draw_ply. drawno and resignation clear only draw_by, as
  // the effects below and RefusedDrawLetsThePlayerToMoveMove show, so draw_ply still holds the ply
  // of the lapsed offer.
  auto offer_by = [](const std::string& who, int ply) {
    return [=](ChessGame& g) {
      g.draw_by = who;
      g.draw_ply = ply;
    };
  };
  auto resigned = [](std::vector<std::string> who) { return [=](ChessGame& g) { g.resigned = who; }; };
  auto phase_to = [](ChessPhase p) { return [=](ChessGame& g) { g.phase = p; }; };
  auto append = [](std::string m) { return [=](ChessGame& g) { g.moves.push_back(m); }; };

  struct Case {
    const char* what;
    ChessGame before;
    std::string actor;
    ChessCommand command;
    // With no effect, apply_chess_command must return nothing.
    std::optional<Effect> effect;  // none: refused
  };
  const Case cases[] = {
      // Answers to the invitation.
      {"accept", game(ChessPhase::offer), kBlack, command(A::accept, 0), phase_to(P)},
      {"accept by White", game(ChessPhase::offer), kWhite, command(A::accept, 0), std::nullopt},
      {"accept in play", game(P), kBlack, command(A::accept, 0), std::nullopt},
      {"accept when canceled", game(ChessPhase::canceled), kBlack, command(A::accept, 0), kUnchanged},
      {"accept when declined", game(ChessPhase::declined), kBlack, command(A::accept, 0), std::nullopt},
      {"accept when archived", game(ChessPhase::archived), kBlack, command(A::accept, 0), std::nullopt},
      {"accept by a stranger", game(ChessPhase::offer), kStranger, command(A::accept, 0), std::nullopt},
      {"decline", game(ChessPhase::offer), kBlack, command(A::decline, 0), phase_to(ChessPhase::declined)},
      {"decline by White", game(ChessPhase::offer), kWhite, command(A::decline, 0), std::nullopt},
      {"decline when canceled", game(ChessPhase::canceled), kBlack, command(A::decline, 0), kUnchanged},
      {"decline in play", game(P), kBlack, command(A::decline, 0), std::nullopt},
      // Withdrawing.
      {"cancel the offer", game(ChessPhase::offer), kWhite, command(A::cancel, 0), phase_to(ChessPhase::canceled)},
      {"cancel before the first move", game(P), kWhite, command(A::cancel, 0), phase_to(ChessPhase::canceled)},
      {"cancel after the first move", game(P, {"e2e4"}), kWhite, command(A::cancel, 1), std::nullopt},
      {"cancel a declined game", game(ChessPhase::declined), kWhite, command(A::cancel, 0),
       phase_to(ChessPhase::canceled)},
      {"cancel again", game(ChessPhase::canceled), kWhite, command(A::cancel, 0), kUnchanged},
      {"cancel an archived game", game(ChessPhase::archived), kWhite, command(A::cancel, 0), std::nullopt},
      {"cancel by Black", game(ChessPhase::offer), kBlack, command(A::cancel, 0), std::nullopt},
      // Resigning.
      {"resign", game(P, {"e2e4"}), kWhite, command(A::resign, 1), resigned({kWhite})},
      {"resign lapses the open offer", game(P, {"e2e4"}, offer_by(kBlack, 1)), kBlack, command(A::resign, 1),
       [](ChessGame& g) {
         // Resigning closes Black's open offer: draw_by is cleared while draw_ply stays at 1.
         g.resigned = {kBlack};
         g.draw_by.clear();
       }},
      {"resign twice", game(P, {"e2e4"}, resigned({kWhite})), kWhite, command(A::resign, 1), std::nullopt},
      {"resign after the other", game(P, {"e2e4"}, resigned({kWhite})), kBlack, command(A::resign, 1),
       resigned({kWhite, kBlack})},
      {"resign the offer", game(ChessPhase::offer), kWhite, command(A::resign, 0), std::nullopt},
      {"resign a checkmated game", game(P, kFoolsMate), kWhite, command(A::resign, 4), resigned({kWhite})},
      // Offering a draw.
      {"draw", game(P), kWhite, command(A::draw, 0), offer_by(kWhite, 0)},
      {"draw by Black", game(P, {"e2e4"}), kBlack, command(A::draw, 1), offer_by(kBlack, 1)},
      {"draw not to move", game(P), kBlack, command(A::draw, 0), std::nullopt},
      {"draw at an old ply", game(P, {"e2e4"}), kBlack, command(A::draw, 0), std::nullopt},
      {"draw while open", game(P, {}, offer_by(kWhite, 0)), kWhite, command(A::draw, 0), std::nullopt},
      {"draw in the offer", game(ChessPhase::offer), kWhite, command(A::draw, 0), std::nullopt},
      {"draw after checkmate", game(P, kFoolsMate), kWhite, command(A::draw, 4), std::nullopt},
      {"draw after an agreed draw", game(P, {}, [](ChessGame& g) { g.agreed_draw = true; }), kWhite,
       command(A::draw, 0), std::nullopt},
      {"draw after a resignation", game(P, {"e2e4"}, resigned({kWhite})), kBlack, command(A::draw, 9), kUnchanged},
      {"draw on a resigned tombstone", game(ChessPhase::archived, {}, resigned({kBlack})), kWhite,
       command(A::draw, 0), kUnchanged},
      // Answering it.
      {"drawyes", game(P, {}, offer_by(kWhite, 0)), kBlack, command(A::drawyes, 0),
       [](ChessGame& g) {
         // Accepting the offer clears draw_by and sets agreed_draw; draw_ply stays at 0.
         g.draw_by.clear();
         g.agreed_draw = true;
       }},
      {"drawno", game(P, {}, offer_by(kWhite, 0)), kBlack, command(A::drawno, 0),
       [](ChessGame& g) { g.draw_by.clear(); }},
      {"drawyes by the offerer", game(P, {}, offer_by(kWhite, 0)), kWhite, command(A::drawyes, 0), std::nullopt},
      {"drawyes at another ply", game(P, {}, offer_by(kWhite, 0)), kBlack, command(A::drawyes, 1), std::nullopt},
      {"drawyes with no offer", game(P), kBlack, command(A::drawyes, 0), std::nullopt},
      {"drawno with no offer", game(P, {}, [](ChessGame& g) { g.draw_ply = 0; }), kBlack, command(A::drawno, 0),
       std::nullopt},
      {"drawyes after a resignation", game(P, {}, resigned({kWhite})), kBlack, command(A::drawyes, 3), kUnchanged},
      {"drawno on an archived resigned game", game(ChessPhase::archived, {}, resigned({kWhite})), kBlack,
       command(A::drawno, 0), kUnchanged},
      // Claiming.
      {"claim a threefold repetition", game(P, times(kKnights, 2)), kWhite, command(A::claim, 8),
       [](ChessGame& g) { g.claimed_draw = true; }},
      {"claim not to move", game(P, times(kKnights, 2)), kBlack, command(A::claim, 8), std::nullopt},
      {"claim a twofold repetition", game(P, kKnights), kWhite, command(A::claim, 4), std::nullopt},
      {"claim at an old ply", game(P, times(kKnights, 2)), kWhite, command(A::claim, 7), std::nullopt},
      {"claim with an open offer", game(P, times(kKnights, 2), offer_by(kWhite, 8)), kWhite, command(A::claim, 8),
       std::nullopt},
      {"claim after fivefold", game(P, times(kKnights, 4)), kWhite, command(A::claim, 16), std::nullopt},
      {"claim after an agreed draw", game(P, times(kKnights, 2), [](ChessGame& g) { g.agreed_draw = true; }), kWhite,
       command(A::claim, 8), [](ChessGame& g) { g.claimed_draw = true; }},
      {"claim in the offer", game(ChessPhase::offer, times(kKnights, 2)), kWhite, command(A::claim, 8),
       std::nullopt},
      // Moving.
      {"move", game(P), kWhite, command(A::move, 0, "e2e4"), append("e2e4")},
      {"move not to move", game(P), kBlack, command(A::move, 0, "e7e5"), std::nullopt},
      {"move illegal", game(P), kWhite, command(A::move, 0, "e2e5"), std::nullopt},
      {"move from an empty square", game(P), kWhite, command(A::move, 0, "e4e5"), std::nullopt},
      {"move at an old ply", game(P, {"e2e4"}), kBlack, command(A::move, 0, "e7e5"), std::nullopt},
      {"move answering an offer", game(P, {"e2e4"}, offer_by(kWhite, 1)), kBlack, command(A::move, 1, "e7e5"),
       std::nullopt},
      {"move after an agreed draw", game(P, {}, [](ChessGame& g) { g.agreed_draw = true; }), kWhite,
       command(A::move, 0, "e2e4"), std::nullopt},
      {"move after a claimed draw", game(P, {}, [](ChessGame& g) { g.claimed_draw = true; }), kWhite,
       command(A::move, 0, "e2e4"), std::nullopt},
      {"move having resigned", game(P, {}, resigned({kWhite})), kWhite, command(A::move, 0, "e2e4"), std::nullopt},
      {"move crossing the other's resignation", game(P, {}, resigned({kBlack})), kWhite,
       command(A::move, 0, "e2e4"), append("e2e4")},
      {"move in the offer", game(ChessPhase::offer), kWhite, command(A::move, 0, "e2e4"), std::nullopt},
      {"move after checkmate", game(P, kFoolsMate), kWhite, command(A::move, 4, "e1f2"), std::nullopt},
      {"move to the last rank without a letter", game(P, kPawnOnA7), kWhite, command(A::move, 8, "a7b8"),
       std::nullopt},
      {"move to the last rank as a knight", game(P, kPawnOnA7), kWhite, command(A::move, 8, "a7b8n"),
       append("a7b8n")},
      // Never applied here.
      {"invite", game(ChessPhase::offer), kWhite, command(A::invite, 0), std::nullopt},
      {"ack", game(P), kBlack, command(A::ack, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    auto after = apply_chess_command(c.before, c.actor, c.command);
    if (!c.effect) {
      EXPECT_FALSE(after) << c.what;
      continue;
    }
    // Because expected starts as a full copy of before, a command that also touches an unlisted
    // field fails EXPECT_EQ.
    ChessGame expected = c.before;
    (*c.effect)(expected);
    // ASSERT_TRUE leaves the whole test on the first command that was wrongly refused, so later
    // cases do not run until it passes.
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(*after, expected) << c.what;
  }
}

// Expects the command to be accepted. On a refusal it records a failure, names the action, and
// returns g unchanged, so chained calls still produce a record to compare.
ChessGame apply(const ChessGame& g, const std::string& actor, ChessCommand c) {
  auto next = apply_chess_command(g, actor, c);
  EXPECT_TRUE(next) << chess_action_word(c.action);
  return next.value_or(g);
}

// Each check gives two copies of a game the same two commands in opposite orders. Both copies must
// end equal, or at least give the same result.
TEST(ChessGameRules, CrossingCommandsEndAlike) {
  using A = ChessAction;
  ChessGame offer = game(ChessPhase::offer);
  for (A answer : {A::accept, A::decline}) {
    // On this copy the answer reaches an already canceled game, which the table accepts without
    // change ("accept when canceled", "decline when canceled").
    ChessGame cancel_first = apply(apply(offer, kWhite, command(A::cancel, 0)), kBlack, command(answer, 0));
    ChessGame answer_first = apply(apply(offer, kBlack, command(answer, 0)), kWhite, command(A::cancel, 0));
    EXPECT_EQ(cancel_first.phase, ChessPhase::canceled);
    EXPECT_EQ(answer_first, cancel_first);
  }
  // Before the first move White's cancel may cross Black's resignation or
  // Black's answer to White's offer: the cancel wins on both copies, and the
  // command that arrives after it is accepted without change, so it is
  // acknowledged rather than left pending.
  ChessGame started = game(ChessPhase::play);
  ChessGame drawn = apply(started, kWhite, command(A::draw, 0));
  // Pairs a start state with Black's crossing command. The drawyes and drawno answers need White's
  // offer at ply 0 to be open first.
  for (auto [before, answer] : {std::pair{started, A::resign}, {drawn, A::drawyes}, {drawn, A::drawno}}) {
    SCOPED_TRACE(chess_action_word(answer));
    ChessGame cancel_first = apply(apply(before, kWhite, command(A::cancel, 0)), kBlack, command(answer, 0));
    ChessGame answer_first = apply(apply(before, kBlack, command(answer, 0)), kWhite, command(A::cancel, 0));
    EXPECT_EQ(cancel_first.phase, ChessPhase::canceled);
    EXPECT_EQ(answer_first, cancel_first);
    // A game canceled before any move has no result, even on the copy where the resignation was
    // applied first.
    EXPECT_EQ(result(cancel_first), std::nullopt);
  }
  // A draw offer crossing a resignation: both copies show the resignation
  // with no offer open (only the ply of the lapsed offer may differ).
  ChessGame play = game(ChessPhase::play, {"e2e4"});
  // Black is to move after e2e4, so Black's offer is made at ply 1. White's resignation then
  // clears draw_by.
  ChessGame offer_first = apply(apply(play, kBlack, command(A::draw, 1)), kWhite, command(A::resign, 1));
  // Here the offer reaches a game White has already resigned. The table ("draw after a
  // resignation") accepts it without change, so the draw_ply values of the two copies may differ.
  ChessGame resign_first = apply(apply(play, kWhite, command(A::resign, 1)), kBlack, command(A::draw, 1));
  for (const ChessGame& g : {offer_first, resign_first}) {
    EXPECT_EQ(g.resigned, Moves{kWhite});
    EXPECT_EQ(g.draw_by, "");
    EXPECT_FALSE(g.agreed_draw);
    EXPECT_EQ(result(g), "Black wins by resignation");
  }
  // An accepted offer crossing the offerer's resignation: the resignation
  // ranks first on the copy that applied both.
  ChessGame offered = apply(play, kBlack, command(A::draw, 1));
  // On this copy agreed_draw is set first and Black's resignation lands on it. The result still
  // names the resignation, as in the "resigned and agreed" case in Results.
  ChessGame answer_first = apply(apply(offered, kWhite, command(A::drawyes, 1)), kBlack, command(A::resign, 1));
  // The drawyes reaches a game Black has resigned, so it is accepted without change and
  // agreed_draw stays false.
  ChessGame resign_then_answer = apply(apply(offered, kBlack, command(A::resign, 1)), kWhite, command(A::drawyes, 1));
  EXPECT_EQ(result(resign_then_answer), "White wins by resignation");
  EXPECT_EQ(result(answer_first), "White wins by resignation");
}

// An open offer blocks the offer's own target from moving, as in "move answering an offer".
// Refusing it unblocks the move and leaves draw_ply at the ply of the offer.
TEST(ChessGameRules, RefusedDrawLetsThePlayerToMoveMove) {
  using A = ChessAction;
  ChessGame g = apply(game(ChessPhase::play, {"e2e4"}), kBlack, command(A::draw, 1));
  EXPECT_FALSE(apply_chess_command(g, kBlack, command(A::move, 1, "e7e5")));
  g = apply(g, kWhite, command(A::drawno, 1));
  EXPECT_EQ(g.draw_by, "");
  EXPECT_EQ(g.draw_ply, 1);
  EXPECT_FALSE(g.agreed_draw);
  g = apply(g, kBlack, command(A::move, 1, "e7e5"));
  EXPECT_EQ(g.moves, (Moves{"e2e4", "e7e5"}));
  EXPECT_EQ(result(g), std::nullopt);
}

// Ranks the results: checkmate before resignation, and resignation before an agreed draw. An
// agreed draw comes before a claimed one. 8,192 on either the sent or the received counter ends
// the game only in play. An archived record hides a checkmate but keeps a resignation, and a move
// list that does not replay gives no result.
TEST(ChessGameRules, Results) {
  auto with = [](ChessPhase phase, Moves moves, std::function<void(ChessGame&)> tweak) {
    return game(phase, std::move(moves), std::move(tweak));
  };
  const auto P = ChessPhase::play;
  struct Case {
    const char* what;
    ChessGame g;
    const char* text;  // nullptr: none
  };
  const Case cases[] = {
      {"a fresh game", game(P), nullptr},
      {"an open offer", game(ChessPhase::offer), nullptr},
      {"checkmate", game(P, kFoolsMate), "Black wins by checkmate"},
      {"checkmate, then White resigned", with(P, kFoolsMate, [](ChessGame& g) { g.resigned = {kWhite}; }),
       "Black wins by checkmate"},
      {"checkmate in a tombstone", game(ChessPhase::archived, kFoolsMate), nullptr},
      {"fivefold repetition", game(P, times(kKnights, 4)), "Draw · fivefold repetition"},
      {"both resigned", with(P, {}, [](ChessGame& g) { g.resigned = {kBlack, kWhite}; }),
       "Draw · both players resigned"},
      {"White resigned", with(P, {}, [](ChessGame& g) { g.resigned = {kWhite}; }), "Black wins by resignation"},
      {"Black resigned", with(P, {}, [](ChessGame& g) { g.resigned = {kBlack}; }), "White wins by resignation"},
      {"Black resigned, archived", with(ChessPhase::archived, {}, [](ChessGame& g) { g.resigned = {kBlack}; }),
       "White wins by resignation"},
      {"agreed", with(P, {}, [](ChessGame& g) { g.agreed_draw = true; }), "Draw · agreed"},
      {"agreed and claimed", with(P, {}, [](ChessGame& g) { g.agreed_draw = g.claimed_draw = true; }),
       "Draw · agreed"},
      {"claimed", with(P, {}, [](ChessGame& g) { g.claimed_draw = true; }), "Draw · claimed"},
      {"resigned and agreed", with(P, {}, [](ChessGame& g) {
         g.agreed_draw = true;
         g.resigned = {kBlack};
       }), "White wins by resignation"},
      {"8,192 sent", with(P, {}, [](ChessGame& g) { g.sent = 8192; }), "Draw · game command limit"},
      {"8,192 received", with(P, {}, [](ChessGame& g) { g.received = 8192; }), "Draw · game command limit"},
      {"8,191 sent", with(P, {}, [](ChessGame& g) { g.sent = 8191; }), nullptr},
      {"8,192 sent in the offer", with(ChessPhase::offer, {}, [](ChessGame& g) { g.sent = 8192; }), nullptr},
      {"an unreplayable list", game(P, {"e2e4", "e2e4"}), nullptr},
  };
  for (const Case& c : cases) {
    if (c.text == nullptr) {
      EXPECT_EQ(result(c.g), std::nullopt) << c.what;
    } else {
      EXPECT_EQ(result(c.g), c.text) << c.what;
    }
  }
}

// The first two records share the default id, so the lookup must return the address of the earlier
// one. An unknown id, or an empty list, gives nullptr.
TEST(ChessGameRules, FindsTheFirstRecord) {
  std::vector<ChessGame> games = {game(ChessPhase::offer), game(ChessPhase::play), game(ChessPhase::declined)};
  games[2].id = "ffffffffffffffffffffffffffffffff";
  const ChessGame* found = find_chess_game(games, "00112233445566778899aabbccddeeff");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, &games[0]);
  EXPECT_EQ(find_chess_game(games, "ffffffffffffffffffffffffffffffff"), &games[2]);
  EXPECT_EQ(find_chess_game(games, "0"), nullptr);
  EXPECT_EQ(find_chess_game({}, "00112233445566778899aabbccddeeff"), nullptr);
}

// A claim needs the halfmove clock at 100 or more when the position has not been repeated three
// times. At 99 on a position seen twice the claim is refused. One quiet move later it is accepted,
// with the clock at 100 and the position seen once.
TEST(ChessGameRules, ClaimNeedsAHundredHalfmoves) {
  // A quiet walk (no pawn move, no capture) to a halfmove clock of 95, then
  // two pieces out and back, so the clock is 99 on a position seen twice.
  Moves opening = {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6"};  // clock 4
  // 6 + 91 = 97 plies. A quiet walk never resets the clock, so it reaches 4 + 91 = 95.
  Moves moves = chess_walk(3, 91, WalkStyle::quiet, opening);
  ASSERT_EQ(moves.size(), 97u);
  Position x = chess_position(moves);
  ASSERT_EQ(x.halfmove_clock(), 95);
  auto reverse = [](const std::string& m) { return m.substr(2, 2) + m.substr(0, 2); };
  bool found = false;
  for (const ChessMove& a : legal_moves(x)) {
    Position after_a = make_move(x, a);
    // Keeps only a first move that leaves the clock running (95 to 96), so that neither move of
    // the pair resets it.
    if (after_a.halfmove_clock() != 96) continue;
    for (const ChessMove& b : legal_moves(after_a)) {
      std::string ta = uci_text(a), tb = uci_text(b);
      Moves trial = moves;
      // Adds a, b, and the two moves reversed. If all four are quiet, the clock goes from 95 to 99
      // and the position returns to x.
      trial.insert(trial.end(), {ta, tb, reverse(ta), reverse(tb)});
      auto replay = replay_chess_moves(trial);
      // Skips pairs whose reversal fails to replay, resets the clock, or lands on a position whose
      // key differs from that of x.
      if (!replay || replay->position.halfmove_clock() != 99 || position_key(replay->position) != position_key(x)) {
        continue;
      }
      moves = trial;
      found = true;
      break;
    }
    if (found) break;
  }
  ASSERT_TRUE(found);
  auto at_99 = replay_chess_moves(moves);
  ASSERT_EQ(at_99->count, 2);
  ASSERT_EQ(at_99->position.halfmove_clock(), 99);

  ChessGame g = game(ChessPhase::play, moves);
  const std::string& mover = at_99->position.white_to_move() ? kWhite : kBlack;
  const std::string& other = at_99->position.white_to_move() ? kBlack : kWhite;
  // The ply in a command is the count of moves already played, which here is 101.
  auto ply = static_cast<std::int32_t>(moves.size());
  // Refused: the clock is 99 and the position has been seen only twice.
  EXPECT_FALSE(apply_chess_command(g, mover, command(ChessAction::claim, ply)));

  // Adds one more quiet ply, taking the clock to 100 on a new position (count 1).
  Moves longer = chess_walk(5, 1, WalkStyle::quiet, moves);
  ASSERT_EQ(longer.size(), moves.size() + 1);
  auto at_100 = replay_chess_moves(longer);
  ASSERT_EQ(at_100->position.halfmove_clock(), 100);
  ASSERT_EQ(at_100->count, 1);
  g = apply(g, mover, command(ChessAction::move, ply, longer.back()));
  // After the move it is the other player's turn, so the other player is the one who claims, at
  // the next ply.
  g = apply(g, other, command(ChessAction::claim, ply + 1));
  EXPECT_TRUE(g.claimed_draw);
  EXPECT_EQ(result(g), "Draw · claimed");
}

// 1,024 plies is the game length limit. At 1,023 plies there is no result; the 1,024th ply ends
// the game as a draw, and a further move is refused.
TEST(ChessGameRules, GameLengthLimit) {
  Moves walk = chess_walk(11, 1024);
  ASSERT_EQ(walk.size(), 1024u);
  ChessGame g = game(ChessPhase::play, Moves(walk.begin(), walk.end() - 1));
  EXPECT_EQ(result(g), std::nullopt);
  // White moves on even ply counts. The mover of ply 1023 is therefore Black.
  const std::string& mover = g.moves.size() % 2 == 0 ? kWhite : kBlack;
  g = apply(g, mover, command(ChessAction::move, 1023, walk.back()));
  EXPECT_EQ(g.moves.size(), 1024u);
  EXPECT_EQ(result(g), "Draw · game length limit");

  const std::string& next = mover == kWhite ? kBlack : kWhite;
  ChessMoveList legal = legal_moves(chess_position(g.moves));
  // Makes sure that the refusal below comes from the length limit and not from a position with no
  // legal move.
  ASSERT_FALSE(legal.empty());
  EXPECT_FALSE(apply_chess_command(g, next, command(ChessAction::move, 1024, uci_text(legal[0]))));
}

}  // namespace
}  // namespace sorvane::chess_game_rules_test
