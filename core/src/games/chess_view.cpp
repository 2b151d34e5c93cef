// The chess view: the replayed board with its captures and repetition count,
// and the moves and actions the rules accept for the own player now.
#include "sorvane/core/games/chess_view.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_map>

#include "sorvane/core/games/chess.h"
#include "sorvane/core/games/chess_exchange.h"

namespace sorvane {

namespace {

// Every action the view tries for the own player; one is offered only when apply_chess_command
// accepts it and changes the game. Moves are not among them and are offered through the legal list
// instead.
constexpr std::array<ChessAction, 8> kCandidates = {ChessAction::accept, ChessAction::decline, ChessAction::cancel,
                                                    ChessAction::resign, ChessAction::draw,    ChessAction::drawyes,
                                                    ChessAction::drawno, ChessAction::claim};

// What the replay yields: the last position reached, how often it has occurred since the last
// capture or pawn move (1 for the start), and the pieces taken, in order, as one-letter strings.
struct Replayed {
  Position position = start_position();
  std::int32_t repetitions = 1;
  OrderedJson captured = OrderedJson::array();
};

// The piece a legal move takes: the one on its target, or the pawn passed by
// an en-passant capture.
char taken_piece(const Position& position, ChessMove move) {
  // A space marks an empty square, so anything else on the target is what a normal capture takes.
  const char on_target = position.board()[move.to];
  if (on_target != ' ') return on_target;
  const char mover = position.board()[move.from];
  const bool pawn = mover == 'P' || mover == 'p';
  // En passant: a pawn moves to another file onto the empty en-passant square, and the pawn it
  // takes stands one rank behind from the mover's side. For example, a White pawn from e5 to d6
  // (square 43) takes the pawn on d5 (43 - 8 = 35).
  if (pawn && move.to == position.ep_square() && move.from % 8 != move.to % 8) {
    return position.board()[position.white_to_move() ? move.to - 8 : move.to + 8];
  }
  // A space tells replay that nothing was taken.
  return ' ';
}

// The start position with the moves played in order, stopping at the first
// one that is malformed or not legal where it stands.
Replayed replay(const std::vector<std::string>& moves) {
  Replayed r;
  std::unordered_map<std::string, std::int32_t> seen;
  seen.emplace(position_key(r.position), 1);
  for (const std::string& text : moves) {
    auto move = parse_uci_move(text);
    if (!move) break;
    // A move that does not parse or is not legal here ends the replay, and every later move is
    // ignored. The view then shows the board after the last accepted move.
    ChessMoveList legal = legal_moves(r.position);
    if (std::find(legal.begin(), legal.end(), *move) == legal.end()) break;
    // The piece is read before make_move because afterwards it is no longer on the board.
    if (char piece = taken_piece(r.position, *move); piece != ' ') r.captured.push_back(std::string(1, piece));
    r.position = make_move(r.position, *move);
    // Nothing before a capture or pawn move can recur after it.
    if (r.position.halfmove_clock() == 0) seen.clear();
    // Only the count for the final position is kept. position_key includes the side to move, the
    // castling rights and an en-passant square only when a capture there is possible.
    r.repetitions = ++seen[position_key(r.position)];
  }
  return r;
}

// Rows run from rank 8 down to rank 1 and each row from the a-file, so rows[0][0] is a8. An empty
// square becomes an empty string.
OrderedJson board_rows(const Position& position) {
  OrderedJson rows = OrderedJson::array();
  for (int rank = 7; rank >= 0; --rank) {
    OrderedJson row = OrderedJson::array();
    for (int file = 0; file < 8; ++file) {
      const char piece = position.board()[rank * 8 + file];
      row.push_back(piece == ' ' ? std::string() : std::string(1, piece));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Finds the king of the side to move and asks whether the other colour attacks its square; false
// if there is no such king.
bool in_check(const Position& position) {
  const char king = position.white_to_move() ? 'K' : 'k';
  for (int square = 0; square < 64; ++square) {
    if (position.board()[square] == king) return square_attacked(position, square, !position.white_to_move());
  }
  return false;
}

}  // namespace

// The pointers point into the caller's span, keep its order and skip archived games.
std::vector<const ChessGame*> active_chess_games(std::span<const ChessGame> games) {
  std::vector<const ChessGame*> out;
  for (const ChessGame& g : games) {
    if (g.phase != ChessPhase::archived) out.push_back(&g);
  }
  return out;
}

OrderedJson chess_game_view(const ChessGame& game, std::string_view own_id) {
  const bool own_white = own_id == game.white;
  const std::int32_t ply = static_cast<std::int32_t>(game.moves.size());
  Replayed board = replay(game.moves);
  const Position& position = board.position;
  auto result = chess_result_text(game);

  // The turn is ours only while the game is in play, has no result and the side to move has our
  // colour.
  const bool my_turn = game.phase == ChessPhase::play && !result && position.white_to_move() == own_white;
  const bool within_limits = !result && game.pending.size() < kChessMaxPending && game.sent < kChessMaxSequence;
  // A move already queued blocks offering another one until it is handled.
  const bool waiting = std::any_of(game.pending.begin(), game.pending.end(),
                                   [](const ChessCommand& c) { return c.action == ChessAction::move; });
  const bool resigned = std::find(game.resigned.begin(), game.resigned.end(), own_id) != game.resigned.end();

  OrderedJson legal = OrderedJson::array();
  // ply <= kChessMaxPly - 1 lets one more move still fit within kChessMaxPly. No move is offered
  // during a draw offer or after our own resignation.
  if (!waiting && within_limits && my_turn && game.draw_by.empty() && !resigned && ply <= kChessMaxPly - 1) {
    for (const ChessMove& m : legal_moves(position)) legal.push_back(uci_text(m));
  }

  OrderedJson actions = OrderedJson::array();
  bool can_claim = false;
  if (within_limits) {
    for (ChessAction action : kCandidates) {
      // Each candidate is tried as the next command (sequence game.sent + 1, the current ply). A
      // rejection or an unchanged game leaves the action out.
      auto next = apply_chess_command(game, own_id, chess_command_new(game.sent + 1, action, ply, ""));
      if (!next || *next == game) continue;
      actions.push_back(chess_action_word(action));
      can_claim = can_claim || action == ChessAction::claim;
    }
  }

  std::string draw_offer;
  // The offer is empty when none is open; otherwise it names which side made it.
  if (!game.draw_by.empty()) draw_offer = game.draw_by == own_id ? "me" : "opponent";

  OrderedJson v = OrderedJson::object();
  v["id"] = game.id;
  v["opponent"] = chess_opponent(game, own_id);
  v["white"] = game.white;
  v["black"] = game.black;
  v["color"] = own_white ? "white" : "black";
  v["phase"] = chess_phase_text(game.phase);
  v["moves"] = game.moves;
  v["lastMove"] = game.moves.empty() ? OrderedJson(nullptr) : OrderedJson(game.moves.back());
  v["board"] = board_rows(position);
  v["fen"] = position_fen(position);
  v["turn"] = position.white_to_move() ? "white" : "black";
  v["myTurn"] = my_turn;
  v["check"] = in_check(position);
  v["legal"] = std::move(legal);
  v["actions"] = std::move(actions);
  v["result"] = result ? OrderedJson(std::string(*result)) : OrderedJson(nullptr);
  v["drawOffer"] = draw_offer;
  v["canClaim"] = can_claim;
  // The repetition count comes from the replay, not from the stored game.
  v["repetitions"] = board.repetitions;
  v["halfMoves"] = position.halfmove_clock();
  v["captured"] = std::move(board.captured);
  v["waiting"] = waiting;
  v["pending"] = game.pending.size();
  v["created"] = game.created;
  return v;
}

}  // namespace sorvane
