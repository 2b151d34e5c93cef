// links: sorvane_chess_games sorvane_chess_testing
// The rules on a long game: apply_chess_command with the next "move" of a
// seeded legal walk on a 1,000-ply record, and chess_result_text of that
// record (each replays the whole move list).
#include <benchmark/benchmark.h>

#include "sorvane/testing/chess_walk.h"
#include "sorvane/core/games/chess_games.h"

using namespace sorvane;

namespace {

struct LongGame {
  ChessGame game;
  std::string actor;
  ChessCommand next;
};

LongGame long_game() {
  std::vector<std::string> walk = chess_walk(19, 1001);
  LongGame g;
  g.game.id = "00112233445566778899aabbccddeeff";
  g.game.white = "0123456789abcdef";
  g.game.black = "fedcba9876543210";
  g.game.phase = ChessPhase::play;
  g.game.moves.assign(walk.begin(), walk.begin() + 1000);
  g.actor = g.game.white;  // 1,000 plies played: White to move
  g.next = chess_command_new(1, ChessAction::move, 1000, walk.size() > 1000 ? walk[1000] : "");
  return g;
}

void BM_ApplyMove1000(benchmark::State& state) {
  LongGame g = long_game();
  if (g.game.moves.size() != 1000 || !apply_chess_command(g.game, g.actor, g.next)) {
    state.SkipWithError("fixture walk is not a 1,000-ply game with a next move");
    return;
  }
  for (auto _ : state) {
    auto next = apply_chess_command(g.game, g.actor, g.next);
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_ApplyMove1000)->Unit(benchmark::kMicrosecond);

void BM_ResultText1000(benchmark::State& state) {
  LongGame g = long_game();
  for (auto _ : state) {
    auto text = chess_result_text(g.game);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ResultText1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
