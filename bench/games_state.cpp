// links: sorvane_testing_app sorvane_app_games sorvane_chess_testing
// The games state and the snapshot's games section of one complete
// application (AppMesh) holding 100 peers with real cards, 32 chess games of
// 300 plies, 32 Bluff Dice games of 8 players and 32 imposter games. Times,
// on the wall clock, the median of 5 calls after a first one (which verifies
// every card once):
//   - games_state_json (aim < 150 ms);
//   - the games section of the snapshot (aim < 50 ms).
//   build/release/bench/bench_games_state
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sorvane/app/games/games_host.h"
#include "sorvane/app/games/games_state.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/games/imposter.h"
#include "sorvane/core/games/table_game.h"
#include "sorvane/core/node_identity.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/chess_walk.h"

#include "games_bench.h"

using namespace sorvane;
using namespace sorvane::games_bench;

namespace {

const std::string kGroup = "00000000000000ff";

double median_of_5(const std::function<void()>& call) {
  call();
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    auto t = WallTimer::now();
    call();
    runs.push_back(ms_since(t));
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

}  // namespace

int main() {
  AppMesh::Options options;
  options.background_tasks = false;
  AppMesh mesh(1, options);
  Messenger& m = mesh[0];
  const std::string own = own_id_text(m);

  std::vector<std::string> peers;
  for (std::uint64_t seed = 1; seed <= 100; ++seed) peers.push_back(peer_id_text(add_seeded_peer(m, seed).id));
  std::vector<std::string> members{own};
  members.insert(members.end(), peers.begin(), peers.begin() + 7);
  (void)save_group(*db_lock(m), "g:" + kGroup, "Eight", "e", 0, own, members, 1, true);

  const std::vector<std::string> walk = chess_walk(7, 300);
  with_games(m, [&](GamesState& g) {
    GameStores& s = *g.stores;
    for (int i = 0; i < 32; ++i) {
      ChessGame game;
      game.id = hex_id(i, 'c');
      game.white = own;
      game.black = peers[static_cast<std::size_t>(i)];
      game.phase = ChessPhase::play;
      game.moves = walk;
      s.chess.games.push_back(std::move(game));
    }
    GameContext context = game_context(m);
    for (int i = 0; i < 32; ++i) {
      TableGame table = new_table_game(hex_id(i, 'e'), "dice", kGroup, own, members, "app");
      table.accepted = members;
      if (!commit_table_game(s.table, table, context)) std::puts("table game refused");
      ImposterGame imposter = new_imposter_game(hex_id(i, 'd'), kGroup, own, members);
      if (!commit_imposter_game(s.imposter, context, imposter)) std::puts("imposter game refused");
    }
    s.imposter.output.clear();
  });

  std::size_t bytes = 0;
  const double state = median_of_5([&] { bytes = json_dump(games_state_json(m)).size(); });
  std::printf("games_state_json, 100 peers, 32 chess (%zu plies), 32 dice, 32 imposter: %.2f ms (%zu bytes)\n",
              walk.size(), state, bytes);
  std::uint64_t waiting = 0;
  const double section = median_of_5([&] { waiting = games_snapshot_section(m)["waiting"].get<std::uint64_t>(); });
  std::printf("snapshot games section: %.2f ms (waiting %llu)\n", section, static_cast<unsigned long long>(waiting));
  return 0;
}
