// links: sorvane_solo
// Time of one "thoughtful" computer turn (choose_solo_move) on four boards
// where it has the most to do: a crowded Gomoku board (stones on every
// even row and column, so every empty cell touches a stone), a Reversi middle
// game where Sor has many moves, Four in a Row at its start (the only kind
// searched two moves deep) and a Dots and Boxes middle game. Each repetition
// times a single turn; the p99 and max rows are over the repetitions (the aim
// is p99 under 20 ms per move). Counters: candidates is how many moves Sor
// weighs at the root.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sorvane/core/games/solo.h"

using namespace sorvane;

namespace {

TableBoard board_of(const char* kind, const std::vector<std::int32_t>& moves) {
  auto b = replay_table_board(kind, moves);
  if (!b || b->turn != kSoloComputer || b->winner != -1) std::abort();
  return *b;
}

// 25 stones on the cells whose row and column are both even: no two of them
// adjacent, so no move wins or needs blocking and the search sees all 56 cells.
TableBoard crowded_gomoku() {
  std::vector<std::int32_t> moves;
  for (int row = 0; row < 9; row += 2)
    for (int col = 0; col < 9; col += 2) moves.push_back(row * 9 + col);
  return board_of("gomoku", moves);
}

// Deterministic games that play legal[(ply * step) % count]; the position with
// Cream to move and the most Cream moves among plies 16..40 of steps 1..40.
TableBoard busy_reversi() {
  std::vector<std::int32_t> best_moves;
  int best = -1;
  for (int step = 1; step <= 40; ++step) {
    TableBoard b = *replay_table_board("reversi", std::vector<std::int32_t>{});
    std::vector<std::int32_t> moves;
    for (int ply = 0; ply < 40 && b.winner == -1; ++ply) {
      CellList legal = legal_table_moves(b);
      std::int32_t m = legal[static_cast<std::size_t>(ply * step) % legal.size()];
      b = *apply_table_move(b, m);
      moves.push_back(m);
      if (ply >= 16 && b.turn == kSoloComputer && b.winner == -1 && table_mobility(b, kSoloComputer) > best) {
        best = table_mobility(b, kSoloComputer);
        best_moves = moves;
      }
    }
  }
  return board_of("reversi", best_moves);
}

// The first 20 of the edges 0, 7, 14, ... (every seventh), or 19 when that
// leaves Cream to move.
TableBoard middle_dots() {
  std::vector<std::int32_t> moves;
  for (int i = 0; i < 20; ++i) moves.push_back((i * 7) % 40);
  auto b = replay_table_board("dots", moves);
  if (!b || b->turn != kSoloComputer) moves.pop_back();
  return board_of("dots", moves);
}

double p99(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(sorted.size())));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void thoughtful_turn(benchmark::State& state, const TableBoard& board) {
  for (auto _ : state) {
    auto move = choose_solo_move(board, "thoughtful");
    if (!move) std::abort();
    benchmark::DoNotOptimize(move);
  }
  state.counters["candidates"] = static_cast<double>(solo_candidates(board).size());
}

void BM_GomokuCrowded(benchmark::State& state) {
  static const TableBoard board = crowded_gomoku();
  thoughtful_turn(state, board);
}
void BM_ReversiMiddle(benchmark::State& state) {
  static const TableBoard board = busy_reversi();
  thoughtful_turn(state, board);
}
void BM_FourStart(benchmark::State& state) {
  static const TableBoard board = board_of("four", {3});
  thoughtful_turn(state, board);
}
void BM_DotsMiddle(benchmark::State& state) {
  static const TableBoard board = middle_dots();
  thoughtful_turn(state, board);
}

// One turn per repetition, so the statistics are over single moves.
void per_move(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Repetitions(1000)
      ->ComputeStatistics("p99", p99)
      ->ComputeStatistics("max", largest)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_GomokuCrowded)->Apply(per_move);
BENCHMARK(BM_ReversiMiddle)->Apply(per_move);
BENCHMARK(BM_FourStart)->Apply(per_move);
BENCHMARK(BM_DotsMiddle)->Apply(per_move);

}  // namespace

BENCHMARK_MAIN();
