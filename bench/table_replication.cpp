// links: sorvane_table_games sorvane_games_testing
// Table replication at its largest: a Bluff Dice game of 8 players over a
// network without faults, lobby to 32 processed commands (7 joins, the start,
// then bids, challenges and rolls), every state delivered and acknowledged
// (aim: 50 ms in all); and commit_table_game on a full store of 32 open
// 8-player games in play and 64 archived ones (aim: 2 ms per commit).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/core/games/table_replication.h"
#include "sorvane/core/games/table_rules.h"
#include "sorvane/core/games/table_view.h"
#include "sorvane/testing/game_network.h"

using namespace sorvane;

namespace {

constexpr std::size_t kPlayers = 8;
constexpr std::int32_t kCommands = 32;
const std::string kGroup = "00000000000000aa";

struct Step {
  std::size_t player;
  std::string action;
  std::string value;
};

GameNetwork eight_players() {
  GameNetwork net(kPlayers, 7);
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < kPlayers; ++i) all.push_back(i);
  net.add_group(kGroup, all);
  return net;
}

const TableGame* host_game(const GameNetwork& net) {
  return net.at(0).table.games.empty() ? nullptr : &net.at(0).table.games.front();
}

// The first player, in seat order, whose view offers something: join, start,
// roll, a challenge on every fourth bid, else the lowest raise.
std::optional<Step> next_step(const GameNetwork& net, const std::string& id, int bids) {
  for (std::size_t i = 0; i < kPlayers; ++i) {
    const TableGame* g = nullptr;
    for (const TableGame& t : net.at(i).table.games)
      if (t.id == id) g = &t;
    if (!g) continue;
    OrderedJson v = table_game_view(*g, net.id(i));
    if (v["pending"].get<bool>()) continue;
    if (v["canJoin"].get<bool>()) return Step{i, "join", ""};
    if (v["canStart"].get<bool>()) return Step{i, "start", ""};
    if (v["canRoll"].get<bool>()) return Step{i, "roll", ""};
    if (v["canChallenge"].get<bool>() && (bids % 4 == 3 || !v["canBid"].get<bool>())) return Step{i, "challenge", ""};
    if (v["canBid"].get<bool>()) {
      return Step{i, "bid",
                  std::to_string(v["minBid"]["quantity"].get<int>()) + ":" +
                      std::to_string(v["minBid"]["face"].get<int>())};
    }
  }
  return std::nullopt;
}

// The steps of the game, played once untimed: the seeded dice make every
// replay identical.
std::vector<Step> script(std::string& id) {
  GameNetwork net = eight_players();
  std::vector<std::size_t> invited;
  for (std::size_t i = 1; i < kPlayers; ++i) invited.push_back(i);
  id = net.invite_table(0, "dice", kGroup, invited).value_or("");
  net.deliver_all();
  std::vector<Step> steps;
  int bids = 0;
  while (host_game(net) && host_game(net)->revision <= kCommands) {
    auto step = next_step(net, id, bids);
    if (!step || !net.table_action(step->player, id, step->action, step->value)) break;
    if (step->action == "bid") ++bids;
    steps.push_back(*step);
    net.deliver_all();
  }
  return steps;
}

void BM_DiceHistoryToEightMembers(benchmark::State& state) {
  std::string id;
  const std::vector<Step> steps = script(id);
  if (steps.size() != kCommands) {
    state.SkipWithError("the scripted game did not reach 32 commands");
    return;
  }
  std::size_t messages = 0, bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GameNetwork net = eight_players();
    net.on_send = [&](std::size_t, const GameMessage& m) {
      ++messages;
      bytes += m.body.size();
    };
    std::vector<std::size_t> invited;
    for (std::size_t i = 1; i < kPlayers; ++i) invited.push_back(i);
    state.ResumeTiming();

    net.invite_table(0, "dice", kGroup, invited);
    net.deliver_all();
    for (const Step& s : steps) {
      net.table_action(s.player, id, s.action, s.value);
      net.deliver_all();
    }

    state.PauseTiming();
    if (!host_game(net) || host_game(net)->revision != kCommands + 1 || net.waiting()) {
      state.SkipWithError("the replay did not end acknowledged at revision 33");
      return;
    }
    state.ResumeTiming();
  }
  state.counters["messages"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DiceHistoryToEightMembers)->Unit(benchmark::kMillisecond);

std::string nth_id(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n + 1);
  return buf;
}

std::string member(int n) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016x", n + 1);
  return buf;
}

// An 8-player game in the middle of its first round, seen from its host.
TableGame full_game(int n, const TableStore& rules) {
  IdList members;
  for (int i = 0; i < 8; ++i) members.push_back(member(i));
  TableGame g = new_table_game(nth_id(n), "dice", kGroup, members.front(), members, "app");
  g.accepted = members;
  g = start_dice_round(rules, g).value();
  for (const std::string& m : members) {
    int_map_set(g.processed, m, 4000);
    int_map_set(g.acknowledgements, m, 1);
  }
  g.revision = 30000;
  return g;
}

void BM_CommitIntoAFullStore(benchmark::State& state) {
  TableStore store;
  store.own_id = member(0);
  GameContext context;
  context.name = [](std::string_view) { return std::string("Friend"); };
  for (int i = 0; i < 64; ++i) {
    TableGame g = close_table_game(full_game(i, store));
    g.archived = true;
    if (!commit_table_game(store, g, context)) state.SkipWithError("archived fixture refused");
  }
  for (int i = 64; i < 96; ++i)
    if (!commit_table_game(store, full_game(i, store), context)) state.SkipWithError("open fixture refused");
  if (store.games.size() != 96) state.SkipWithError("the store is not full");

  std::int32_t ack = 1;
  for (auto _ : state) {
    // The oldest open game takes an acknowledgement and moves to the end.
    TableGame changed = store.games.front();
    int_map_set(changed.acknowledgements, member(1), ++ack % 30000);
    context.output.clear();
    if (!commit_table_game(store, changed, context)) state.SkipWithError("commit refused");
  }
  state.counters["text bytes"] = static_cast<double>(store.text.size());
}
BENCHMARK(BM_CommitIntoAFullStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
