// links: sorvane_imposter sorvane_games_testing
// Imposter replication at its largest: a typed game of 8 members over a
// network without faults, from the lobby through joins, the start, eight
// clues, the vote and (when the imposter is caught) the guess to the result,
// every state delivered and acknowledged (aim: 50 ms in all). Reports the
// messages and bytes sent and the writes of "imposter.json" with their bytes,
// summed over the installations.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "sorvane/core/games/imposter_replication.h"
#include "sorvane/testing/game_network.h"

using namespace sorvane;

namespace {

constexpr std::size_t kPlayers = 8;
constexpr std::uint64_t kSeed = 11;
const std::string kGroup = "00000000000000aa";

struct Step {
  std::size_t player;
  std::string word;
  std::string value;
};

GameNetwork eight_members() {
  GameNetwork net(kPlayers, kSeed);
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < kPlayers; ++i) all.push_back(i);
  net.add_group(kGroup, all);
  return net;
}

std::vector<std::size_t> invited() {
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i < kPlayers; ++i) out.push_back(i);
  return out;
}

const ImposterGame* game_at(const GameNetwork& net, std::size_t at, const std::string& id) {
  for (const ImposterGame& g : net.at(at).imposter.games)
    if (g.id == id) return &g;
  return nullptr;
}

bool offered(const OrderedJson& view, std::string_view word) {
  for (const auto& a : view["actions"])
    if (a == word) return true;
  return false;
}

// The first member, in seat order, whose view offers something: join, start,
// voting, a clue, a vote for the next member in the list, the guess "wrong".
std::optional<Step> next_step(const GameNetwork& net, const std::string& id) {
  for (std::size_t i = 0; i < kPlayers; ++i) {
    const ImposterGame* g = game_at(net, i, id);
    if (!g) continue;
    OrderedJson v = imposter_game_view(*g, net.id(i));
    if (v["waiting"].get<bool>()) continue;
    for (const char* word : {"join", "start", "voting"})
      if (offered(v, word)) return Step{i, word, ""};
    if (offered(v, "clue")) return Step{i, "clue", "bright"};
    if (offered(v, "vote")) {
      const auto& members = g->members;
      for (std::size_t k = 0; k < members.size(); ++k)
        if (members[k] == net.id(i)) return Step{i, "vote", members[(k + 1) % members.size()]};
    }
    if (offered(v, "guess")) return Step{i, "guess", "wrong"};
  }
  return std::nullopt;
}

// The steps of the game, played once untimed: the seeded draws make every
// replay identical.
std::vector<Step> script(std::string& id) {
  GameNetwork net = eight_members();
  id = net.invite_imposter(0, kGroup, invited()).value_or("");
  net.deliver_all();
  std::vector<Step> steps;
  while (game_at(net, 0, id) && game_at(net, 0, id)->phase != "done") {
    auto step = next_step(net, id);
    if (!step || !net.imposter_action(step->player, id, step->word, step->value)) break;
    steps.push_back(*step);
    net.deliver_all();
  }
  return steps;
}

void BM_TypedGameOfEightLobbyToResult(benchmark::State& state) {
  std::string id;
  const std::vector<Step> steps = script(id);
  if (id.empty() || steps.empty()) {
    state.SkipWithError("the scripted game did not run");
    return;
  }
  std::size_t messages = 0, bytes = 0, writes = 0, written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GameNetwork net = eight_members();
    net.on_send = [&](std::size_t, const GameMessage& m) {
      ++messages;
      bytes += m.body.size();
    };
    state.ResumeTiming();

    net.invite_imposter(0, kGroup, invited());
    net.deliver_all();
    for (const Step& s : steps) {
      net.imposter_action(s.player, id, s.word, s.value);
      net.deliver_all();
    }

    state.PauseTiming();
    const ImposterGame* host = game_at(net, 0, id);
    if (!host || host->phase != "done" || net.waiting()) {
      state.SkipWithError("the replay did not end done and acknowledged");
      return;
    }
    for (std::size_t i = 0; i < kPlayers; ++i) {
      writes += net.at(i).saves;
      written += net.at(i).saved_bytes;
    }
    state.ResumeTiming();
  }
  auto per_game = [](std::size_t n) {
    return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
  };
  state.counters["commands"] = static_cast<double>(steps.size());
  state.counters["messages"] = per_game(messages);
  state.counters["bytes sent"] = per_game(bytes);
  state.counters["writes"] = per_game(writes);
  state.counters["bytes written"] = per_game(written);
}
BENCHMARK(BM_TypedGameOfEightLobbyToResult)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
