// links: sorvane_chess_games
// read_chess_game on arbitrary text read as JSON, for the own id
// 0123456789abcdef: an accepted record keeps its limits and reads back equal
// from its own JSON; every command either player may send leaves it a record
// that still reads back, and its result text is computed.
#include <cstdlib>
#include <string_view>

#include "sorvane/core/games/chess.h"
#include "sorvane/core/games/chess_games.h"

namespace {

constexpr std::string_view kOwn = "0123456789abcdef";

void check(const sorvane::ChessGame& g) {
  using namespace sorvane;
  bool ok = g.moves.size() <= static_cast<std::size_t>(kChessMaxPly) && g.pending.size() <= kChessMaxPending &&
            g.resigned.size() <= 2 && g.draw_ply >= -1 && g.draw_ply <= static_cast<std::int32_t>(g.moves.size()) &&
            g.sent >= 0 && g.sent <= kChessMaxSequence && g.received >= 0 && g.received <= kChessMaxSequence &&
            (g.white == kOwn || g.black == kOwn);
  if (!ok) std::abort();
  if (read_chess_game(parse_json_value(json_dump(chess_game_json(g))).value(), kOwn) != g) std::abort();
  (void)chess_result_text(g);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto value = parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto game = read_chess_game(*value, kOwn);
  if (!game) return 0;
  check(*game);
  Position position = chess_position(game->moves);
  ChessMoveList legal = legal_moves(position);
  auto ply = static_cast<std::int32_t>(game->moves.size());
  for (int a = 0; a <= static_cast<int>(ChessAction::ack); ++a) {
    auto action = static_cast<ChessAction>(a);
    std::string move = action == ChessAction::move && !legal.empty() ? uci_text(legal[0]) : "";
    for (const std::string& actor : {game->white, game->black}) {
      for (std::int32_t p : {ply, game->draw_ply}) {
        if (auto next = apply_chess_command(*game, actor, chess_command_new(1, action, p, move))) check(*next);
      }
    }
  }
  return 0;
}
