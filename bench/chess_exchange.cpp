// links: sorvane_chess_exchange sorvane_chess_testing
// The chess exchange on long games: chess_game_view of a game of 300 and of
// 1,023 plies (seeded legal walks, the own player to move), and
// receive_chess_message of the opponent's next move into one of 64 games of
// 300 plies each, saved through an in-memory saver (the whole "games.json"
// is written on every commit).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "sorvane/core/games/chess_exchange.h"
#include "sorvane/core/games/chess_view.h"
#include "sorvane/testing/chess_walk.h"

using namespace sorvane;

namespace {

const std::string kOwn = "0123456789abcdef";
const std::string kPeer = "fedcba9876543210";

std::string nth_id(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n + 1);
  return buf;
}

// `plies` moves of a seeded walk, the own player (Black when `own_black`) as
// one side; the walk's next move comes back through `next`.
ChessGame walked_game(std::uint32_t seed, std::size_t plies, bool own_black, std::string* next = nullptr) {
  std::vector<std::string> walk = chess_walk(seed, plies + 1);
  ChessGame g;
  g.id = nth_id(static_cast<int>(seed));
  g.white = own_black ? kPeer : kOwn;
  g.black = own_black ? kOwn : kPeer;
  g.phase = ChessPhase::play;
  const std::size_t played = std::min(plies, walk.size());
  g.moves.assign(walk.begin(), walk.begin() + static_cast<std::ptrdiff_t>(played));
  g.sent = static_cast<std::int32_t>(played / 2 + 1);
  g.received = static_cast<std::int32_t>(played / 2 + 1);
  g.created = 1;
  if (next != nullptr) *next = walk.size() > plies ? walk[plies] : "";
  return g;
}

void view_of(benchmark::State& state, std::size_t plies) {
  // The own player moves next: White after an even number of plies.
  ChessGame g = walked_game(23, plies, plies % 2 == 1);
  const std::string& own = plies % 2 == 1 ? g.black : g.white;
  OrderedJson first = chess_game_view(g, own);
  if (g.moves.size() != plies || first["legal"].empty()) {
    state.SkipWithError("fixture walk is not a game in progress of that length");
    return;
  }
  for (auto _ : state) {
    OrderedJson v = chess_game_view(g, own);
    benchmark::DoNotOptimize(v);
  }
}

void BM_View300(benchmark::State& state) { view_of(state, 300); }
BENCHMARK(BM_View300)->Unit(benchmark::kMillisecond);

void BM_View1023(benchmark::State& state) { view_of(state, 1023); }
BENCHMARK(BM_View1023)->Unit(benchmark::kMillisecond);

void BM_ReceiveMoveInto64Games(benchmark::State& state) {
  ChessStore store{kOwn, {}, std::nullopt};
  std::string next;
  for (std::uint32_t seed = 1; seed <= 64; ++seed) {
    // 300 plies with the own player as Black: the opponent, White, moves next.
    store.games.push_back(walked_game(seed, 300, true, seed == 64 ? &next : nullptr));
  }
  const ChessGame& target = store.games.back();
  const std::string body =
      chess_command_body(chess_command_new(target.received + 1, ChessAction::move, 300, next), target.id);
  std::string file;
  ChessHost host;
  host.peer_check = [](std::string_view p) { return p == kPeer; };
  host.display_name = [](std::string_view) { return std::string("Friend"); };
  host.save = [&file](std::string_view text) {
    file.assign(text);
    return true;
  };
  host.now = [] { return std::int64_t{1'700'000'000'000}; };

  {
    ChessStore trial = store;
    if (receive_chess_message(trial, kPeer, body, host).empty() || trial.games.back().moves.size() != 301) {
      state.SkipWithError("fixture move is not taken");
      return;
    }
  }
  ChessStore copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = store;  // the old copy is freed here, untimed
    state.ResumeTiming();
    GameOutputList out = receive_chess_message(copy, kPeer, body, host);
    benchmark::DoNotOptimize(out);
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ReceiveMoveInto64Games)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
