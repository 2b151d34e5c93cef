// links: sorvane_testing_app sorvane_app_games sorvane_chess_testing
// The games host of one complete application (AppMesh) whose radio records
// every send. Times, on the wall clock:
//   - one games sweep over 128 open games: 64 chess games with 8 pending
//     commands each, 32 table games and 32 imposter games of 8 members each,
//     nothing acknowledged, every member reachable (aim < 100 ms), the median
//     of 5, with a pool for blocking work as large as the program's; then the
//     same with nobody in reach, which is the host's own work without the
//     sealing of each message;
//   - the first lock_games at the file limits: 128 chess records of 1,000
//     plies in games.json (aim < 1 s).
//   build/release/bench/bench_games_sweep
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sorvane/app/games/games_host.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/store/store_groups.h"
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

}  // namespace

int main() {
  AppMesh::Options options;
  options.background_tasks = false;
  // As the program sizes its own (the shell's blocking pool).
  options.blocking_threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  AppMesh mesh(1, options);
  Messenger& m = mesh[0];
  const std::string own = own_id_text(m);

  // Seven peers with real keys, accepted, reachable, and with the own id
  // the members of one group.
  std::vector<std::string> members{own};
  for (std::uint64_t seed = 1; seed <= 7; ++seed) {
    NodeIdentity peer = add_seeded_peer(m, seed);
    const std::string id = peer_id_text(peer.id);
    live_lock(m)->reachable[id] = ReachablePeer{peer.id, 1, -60, true};
    members.push_back(id);
  }
  (void)save_group(*db_lock(m), "g:" + kGroup, "Eight", "e", 0, own, members, 1, true);

  with_games(m, [&](GamesState& g) {
    GameStores& s = *g.stores;
    for (int i = 0; i < 64; ++i) {
      ChessGame game;
      game.id = hex_id(i, 'c');
      game.white = own;
      game.black = members[1 + i % 7];
      game.phase = ChessPhase::play;
      game.sent = 8;
      for (int k = 1; k <= 8; ++k) game.pending.push_back(chess_command_new(k, ChessAction::draw, 0, ""));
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

  std::vector<double> runs;
  std::size_t sends = 0;
  for (int run = 0; run < 5; ++run) {
    const std::size_t before = mesh.radio().sent(mesh.id(0)).size();
    auto t = WallTimer::now();
    mesh.run(games_sweep(m, std::nullopt));
    runs.push_back(ms_since(t));
    sends = mesh.radio().sent(mesh.id(0)).size() - before;
  }
  std::sort(runs.begin(), runs.end());
  std::printf("games sweep, 128 open games: %.2f ms (median of 5), %zu sends each\n", runs[2], sends);

  // The host's own share: the same sweep with nobody in reach, so every
  // message is produced and then left for a later sweep instead of sealed.
  auto reachable = std::exchange(live_lock(m)->reachable, {});
  runs.clear();
  for (int run = 0; run < 5; ++run) {
    auto t = WallTimer::now();
    mesh.run(games_sweep(m, std::nullopt));
    runs.push_back(ms_since(t));
  }
  live_lock(m)->reachable = std::move(reachable);
  std::sort(runs.begin(), runs.end());
  std::printf("the same sweep without sealing and sending: %.2f ms (median of 5)\n", runs[2]);

  // The file limits: a fresh load of 128 long games.
  std::vector<std::string> walk = chess_walk(7, 1000);
  OrderedJson records = OrderedJson::array();
  for (int i = 0; i < 128; ++i) {
    ChessGame game;
    game.id = hex_id(i, 'f');
    game.white = own;
    game.black = members[1];
    game.phase = ChessPhase::play;
    game.moves = walk;
    game.created = i;
    records.push_back(chess_game_json(game));
  }
  const std::string text = json_dump(records);
  mesh.stop(0);
  (void)write_game_file(mesh.folder(0) / "games.json", text);
  if (auto error = mesh.start(0)) {
    std::printf("restart failed: %s\n", error->c_str());
    return 1;
  }
  auto t = WallTimer::now();
  std::size_t loaded = lock_games(mesh[0])->stores->chess.games.size();
  std::printf("first lock_games, %zu bytes, %zu records of %zu plies loaded: %.1f ms\n", text.size(), loaded,
              walk.size(), ms_since(t));
  return 0;
}
