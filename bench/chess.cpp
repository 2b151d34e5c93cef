// links: sorvane_chess_testing
// Move generation: perft leaves per second, single-threaded, counting the
// size of legal_moves at the last ply (start position to depth 5, a position
// rich in castling, en passant and promotions to depth 4). Replaying a stored
// game: replay_chess_moves over seeded legal walks of 300 and 1,023 plies.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "sorvane/testing/chess_walk.h"
#include "sorvane/core/games/chess.h"

using namespace sorvane;

namespace {


void run_perft(benchmark::State& state, const char* fen, int depth) {
  Position p = parse_fen(fen).value();
  std::uint64_t leaves = 0;
  for (auto _ : state) {
    leaves = chess_perft(p, depth);
    benchmark::DoNotOptimize(leaves);
  }
  state.counters["leaves_per_s"] =
      benchmark::Counter(static_cast<double>(leaves) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PerftStart5(benchmark::State& state) {
  run_perft(state, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 5);
}
BENCHMARK(BM_PerftStart5)->Unit(benchmark::kMillisecond);

void BM_PerftCastlingPosition4(benchmark::State& state) {
  run_perft(state, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4);
}
BENCHMARK(BM_PerftCastlingPosition4)->Unit(benchmark::kMillisecond);

void BM_Replay(benchmark::State& state) {
  auto plies = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> moves = chess_walk(7, plies);
  if (moves.size() != plies) {
    state.SkipWithError("walk ended early");
    return;
  }
  for (auto _ : state) {
    auto replay = replay_chess_moves(moves);
    benchmark::DoNotOptimize(replay);
  }
}
BENCHMARK(BM_Replay)->Arg(300)->Arg(1023)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
