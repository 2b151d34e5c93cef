// Which command a chess game record accepts, what it changes, and the result.
#include <algorithm>

#include "sorvane/core/games/chess.h"
#include "sorvane/core/games/chess_games.h"

namespace sorvane {

namespace {

std::int32_t ply_of(const ChessGame& g) { return static_cast<std::int32_t>(g.moves.size()); }

bool has_resigned(const ChessGame& g, std::string_view who) {
  return std::find(g.resigned.begin(), g.resigned.end(), who) != g.resigned.end();
}

// The replayed position and its count; a list that does not replay (which a
// checked record never holds) gives its longest legal beginning and count 0.
ChessReplay board_of(const ChessGame& g) {
  if (auto replay = replay_chess_moves(g.moves)) return *replay;
  return ChessReplay{chess_position(g.moves), 0};
}

bool to_move(const Position& position, const ChessGame& g, std::string_view actor) {
  return position.white_to_move() == (actor == g.white);
}

}  // namespace

std::optional<ChessGame> apply_chess_command(const ChessGame& game, std::string_view actor,
                                             const ChessCommand& command) {
  if (actor != game.white && actor != game.black) return std::nullopt;
  const std::int32_t ply = ply_of(game);
  const bool in_play = game.phase == ChessPhase::play;
  const bool offer_open = !game.draw_by.empty();
  ChessGame next = game;

  switch (command.action) {
    case ChessAction::accept:
    case ChessAction::decline:
      if (actor != game.black) return std::nullopt;
      // White's cancel may have crossed the answer: both copies end canceled.
      if (game.phase == ChessPhase::canceled) return next;
      if (game.phase != ChessPhase::offer) return std::nullopt;
      next.phase = command.action == ChessAction::accept ? ChessPhase::play : ChessPhase::declined;
      return next;

    case ChessAction::cancel:
      if (actor != game.white || ply != 0 || game.phase == ChessPhase::archived) return std::nullopt;
      next.phase = ChessPhase::canceled;
      // Before the first move only Black's resignation or answer to White's
      // draw offer can have crossed the cancel; the copy that applied one
      // first drops it, so both copies end canceled with nothing decided.
      next.resigned.clear();
      next.draw_by.clear();
      next.agreed_draw = false;
      return next;

    case ChessAction::resign:
      // Crossed White's cancel: accepted without change, so it is
      // acknowledged and leaves the sender's pending list.
      if (game.phase == ChessPhase::canceled) return next;
      if (!in_play || has_resigned(game, actor)) return std::nullopt;
      next.resigned.emplace_back(actor);
      next.draw_by.clear();
      return next;

    case ChessAction::draw:
      // An offer crossing a resignation changes nothing, on both copies.
      if (!game.resigned.empty()) return next;
      if (!in_play || chess_result_text(game) || offer_open || command.ply != ply) return std::nullopt;
      if (!to_move(chess_position(game.moves), game, actor)) return std::nullopt;
      next.draw_by = std::string(actor);
      next.draw_ply = ply;
      return next;

    case ChessAction::drawyes:
    case ChessAction::drawno:
      if (!game.resigned.empty() || game.phase == ChessPhase::canceled) return next;
      if (!in_play || !offer_open || game.draw_by == actor || command.ply != game.draw_ply) return std::nullopt;
      next.draw_by.clear();
      next.agreed_draw = command.action == ChessAction::drawyes;
      return next;

    case ChessAction::claim: {
      if (!in_play || offer_open || command.ply != ply) return std::nullopt;
      ChessReplay board = board_of(game);
      if (chess_outcome(board.position, board.count) || !to_move(board.position, game, actor)) return std::nullopt;
      if (board.count < 3 && board.position.halfmove_clock() < 100) return std::nullopt;
      next.claimed_draw = true;
      return next;
    }

    case ChessAction::move: {
      if (has_resigned(game, actor) || !in_play || game.agreed_draw || game.claimed_draw) return std::nullopt;
      if (ply > kChessMaxPly - 1 || command.ply != ply || offer_open) return std::nullopt;
      auto board = replay_chess_moves(game.moves);
      if (!board || chess_outcome(board->position, board->count)) return std::nullopt;
      if (!to_move(board->position, game, actor) || !apply_uci_move(board->position, command.move)) {
        return std::nullopt;
      }
      next.moves.push_back(command.move);
      return next;
    }

    case ChessAction::invite:
    case ChessAction::ack:
      break;
  }
  return std::nullopt;
}

std::optional<std::string_view> chess_result_text(const ChessGame& game) {
  const bool in_play = game.phase == ChessPhase::play;
  if (in_play) {
    ChessReplay board = board_of(game);
    if (auto outcome = chess_outcome(board.position, board.count)) return outcome;
  }
  if (game.resigned.size() >= 2) return "Draw · both players resigned";
  if (has_resigned(game, game.white)) return "Black wins by resignation";
  if (!game.resigned.empty()) return "White wins by resignation";
  if (game.agreed_draw) return "Draw · agreed";
  if (game.claimed_draw) return "Draw · claimed";
  if (in_play && ply_of(game) >= kChessMaxPly) return "Draw · game length limit";
  if (in_play && std::max(game.sent, game.received) >= kChessMaxSequence) return "Draw · game command limit";
  return std::nullopt;
}

const ChessGame* find_chess_game(std::span<const ChessGame> games, std::string_view id) {
  for (const ChessGame& g : games) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

}  // namespace sorvane
