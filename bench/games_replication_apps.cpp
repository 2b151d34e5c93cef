// links: sorvane_testing_app sorvane_app_games
// Game replication between 8 complete applications (AppMesh) over the radio
// stand-in, every member linked to every other, in one group: every game
// message sealed for its one recipient, opened by it, taken by its games
// host and its game file written, as the program does. Two games, each
// played through the window's games actions:
//   - Bluff Dice: the lobby to 32 processed commands (7 joins, the start,
//     then bids, challenges and rolls);
//   - Imposter, typed: the lobby through joins, the start, the clues, the
//     vote and (when the imposter is caught) the guess to the result.
// After each command the clock waits until every member holds the host's
// revision and the host has every member's acknowledgement of it, looking
// again whenever the host reports a change. Reports the wall time of
// each game in all (aim: 50 ms each), the commands, the envelopes sent, the
// X25519 operations made (as the crypto layer counts them), and the
// processor time the process spent on each game (all threads: on a busy
// machine it tells work from waiting); the median of the runs. The data
// folders are made under TMPDIR: on a disk every game file written costs its
// fsyncs, on a tmpfs what is left is the rest of the path.
//   build/release/bench/bench_games_replication_apps [runs]
//   TMPDIR=/dev/shm build/release/bench/bench_games_replication_apps [runs]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/app/games/games_actions.h"
#include "sorvane/app/games/games_host.h"
#include "sorvane/app/messenger/contacts.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/crypto_counts.h"
#include "sorvane/core/games/imposter_replication.h"
#include "sorvane/core/games/table_view.h"
#include "sorvane/testing/app_mesh.h"

using namespace sorvane;
using WallTimer = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMembers = 8;
constexpr std::int32_t kCommands = 32;
const std::string kGroup = "00000000000000aa";

double ms_since(WallTimer::time_point t) {
  return std::chrono::duration<double, std::milli>(WallTimer::now() - t).count();
}

// Checks again each time the host tells its window of a change (every
// envelope it takes does), so the wait neither sleeps past the moment nor
// takes the cores being measured for polling. The host's changes are enough
// to look at: a member acknowledges a revision only once it holds it with
// nothing of its own pending, and the host's record of that acknowledgement
// is the last step. A check every few milliseconds regardless only guards
// against a change that tells nobody.
bool settle(AppMesh& apps, const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = WallTimer::now() + limit;
  ChangeBell& host = apps.changes(0);
  for (;;) {
    const std::uint64_t seen = host.rings();
    if (done()) return true;
    const auto now = WallTimer::now();
    if (now > deadline) return false;
    host.wait_past(seen, std::min(deadline, now + std::chrono::milliseconds(5)));
  }
}

struct Mesh {
  AppMesh apps{kMembers};
  std::vector<std::string> ids;

  Mesh() {
    for (std::size_t i = 0; i < kMembers; ++i) {
      apps.name(i, "member" + std::to_string(i));
      ids.push_back(apps.id_text(i));
    }
    for (std::size_t a = 0; a < kMembers; ++a)
      for (std::size_t b = a + 1; b < kMembers; ++b) apps.link(a, b);
    const bool met = AppMesh::eventually(
        [&] {
          for (std::size_t a = 0; a < kMembers; ++a)
            for (std::size_t b = 0; b < kMembers; ++b)
              if (a != b && (!apps.reaches(a, b) || !get_peer(*db_lock(apps[a]), ids[b]))) return false;
          return true;
        },
        std::chrono::seconds(60));
    if (!met) throw std::runtime_error("the members did not meet");
    for (std::size_t a = 0; a < kMembers; ++a) {
      auto db = db_lock(apps[a]);
      for (std::size_t b = 0; b < kMembers; ++b)
        if (a != b && !set_peer_flag(*db, ids[b], PeerFlag::Accepted, 1).ok()) throw std::runtime_error("accept");
      if (!save_group(*db, "g:" + kGroup, "Eight", "\xF0\x9F\x8E\xB2", 3, ids[0], ids, 1, true))
        throw std::runtime_error("group");
    }
  }

  std::size_t envelopes() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kMembers; ++i) n += apps.radio().sent(apps.id(i)).size();
    return n;
  }

  ExtAnswer act(std::size_t i, const std::string& action, OrderedJson args) {
    ExtAnswer answer = Error{"not run"};
    auto task = [](Messenger& m, std::string a, OrderedJson x, ExtAnswer& out) -> Task<void> {
      out = co_await games_ext(m, std::move(a), std::move(x));
    };
    apps.run(task(apps[i], action, std::move(args), answer));
    return answer;
  }

  OrderedJson others() const {
    OrderedJson out = OrderedJson::array();
    for (std::size_t i = 1; i < kMembers; ++i) out.push_back(ids[i]);
    return out;
  }
};

// ---------------------------------------------------------------- Bluff Dice
std::optional<TableGame> table_at(Mesh& mesh, std::size_t i, const std::string& id) {
  return with_games(mesh.apps[i], [&](GamesState& g) { return find_table_game(g.stores->table.games, id); });
}

// What the wait looks at in one member's copy, read in place under its games
// lock (copying whole games on every check would take the cores being measured).
struct Standing {
  std::int32_t revision = 0;
  bool waits = false;                   // a command of its own still pending
  std::vector<std::int32_t> acknowledged;  // the host's record: by member, in mesh order
};

template <class Game>
std::optional<Standing> standing_of(const Game* g, const Mesh& mesh, bool host) {
  if (!g) return std::nullopt;
  Standing s{g->revision, !g->pending.empty(), {}};
  if (host)
    for (std::size_t i = 1; i < kMembers; ++i)
      s.acknowledged.push_back(int_map_get(g->acknowledgements, mesh.ids[i]).value_or(0));
  return s;
}

// Every member holds the host's revision, nothing waits, the host has every acknowledgement.
template <class Find>
bool settled(Mesh& mesh, Find find) {
  std::optional<Standing> host =
      with_games(mesh.apps[0], [&](GamesState& g) { return standing_of(find(g), mesh, true); });
  if (!host || host->waits) return false;
  for (std::size_t i = 1; i < kMembers; ++i) {
    if (host->acknowledged[i - 1] != host->revision) return false;
    auto copy = with_games(mesh.apps[i], [&](GamesState& g) { return standing_of(find(g), mesh, false); });
    if (!copy || copy->revision != host->revision || copy->waits) return false;
  }
  return true;
}

bool table_settled(Mesh& mesh, const std::string& id) {
  return settled(mesh, [&](GamesState& g) -> const TableGame* {
    for (const TableGame& game : g.stores->table.games)
      if (game.id == id) return &game;
    return nullptr;
  });
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Played {
  double ms = 0;
  double cpu = 0;
  int commands = 0;
  std::size_t envelopes = 0;
  std::uint64_t x25519 = 0;  // made by every application of the process during the game
  bool ok = false;
};

Played play_dice(Mesh& mesh) {
  Played out;
  const std::size_t sent_before = mesh.envelopes();
  const std::uint64_t x25519_before = crypto_counts().x25519;
  const auto start = WallTimer::now();
  const double cpu_start = cpu_ms();
  ExtAnswer invite =
      mesh.act(0, "table-invite",
               {{"kind", "dice"}, {"group", kGroup}, {"members", mesh.others()}, {"mode", "app"}});
  if (!invite) return out;
  const std::string id = invite.value().at("id").get<std::string>();
  if (!settle(mesh.apps, [&] { return table_settled(mesh, id); })) return out;
  int bids = 0;
  while (out.commands < kCommands) {
    std::optional<std::pair<std::size_t, OrderedJson>> step;
    for (std::size_t i = 0; i < kMembers && !step; ++i) {
      auto g = table_at(mesh, i, id);
      if (!g) continue;
      OrderedJson v = table_game_view(*g, mesh.ids[i]);
      if (v["pending"].get<bool>()) continue;
      OrderedJson args = {{"id", id}};
      if (v["canJoin"].get<bool>()) {
        args["action"] = "join";
      } else if (v["canStart"].get<bool>()) {
        args["action"] = "start";
      } else if (v["canRoll"].get<bool>()) {
        args["action"] = "roll";
      } else if (v["canChallenge"].get<bool>() && (bids % 4 == 3 || !v["canBid"].get<bool>())) {
        args["action"] = "challenge";
      } else if (v["canBid"].get<bool>()) {
        args["action"] = "bid";
        args["value"] = std::to_string(v["minBid"]["quantity"].get<int>()) + ":" +
                        std::to_string(v["minBid"]["face"].get<int>());
        ++bids;
      } else {
        continue;
      }
      step.emplace(i, std::move(args));
    }
    if (!step || !mesh.act(step->first, "table", step->second)) return out;
    ++out.commands;
    if (!settle(mesh.apps, [&] { return table_settled(mesh, id); })) return out;
  }
  out.ms = ms_since(start);
  out.cpu = cpu_ms() - cpu_start;
  out.envelopes = mesh.envelopes() - sent_before;
  out.x25519 = crypto_counts().x25519 - x25519_before;
  out.ok = true;
  return out;
}

// ---------------------------------------------------------------- Imposter
std::optional<ImposterGame> imposter_at(Mesh& mesh, std::size_t i, const std::string& id) {
  return with_games(mesh.apps[i], [&](GamesState& g) { return find_imposter_game(g.stores->imposter.games, id); });
}

bool imposter_settled(Mesh& mesh, const std::string& id) {
  return settled(mesh, [&](GamesState& g) -> const ImposterGame* {
    for (const ImposterGame& game : g.stores->imposter.games)
      if (game.id == id) return &game;
    return nullptr;
  });
}

bool offered(const OrderedJson& view, std::string_view word) {
  for (const auto& a : view["actions"])
    if (a == word) return true;
  return false;
}

Played play_imposter(Mesh& mesh) {
  Played out;
  const std::size_t sent_before = mesh.envelopes();
  const std::uint64_t x25519_before = crypto_counts().x25519;
  const auto start = WallTimer::now();
  const double cpu_start = cpu_ms();
  ExtAnswer invite = mesh.act(0, "imposter-invite",
                              {{"group", "g:" + kGroup}, {"members", mesh.others()}, {"category", "Food"},
                               {"mode", "typed"}});
  if (!invite) return out;
  const std::string id = invite.value().at("id").get<std::string>();
  if (!settle(mesh.apps, [&] { return imposter_settled(mesh, id); })) return out;
  for (;;) {
    auto host = imposter_at(mesh, 0, id);
    if (!host) return out;
    if (host->phase == "done") break;
    std::optional<std::pair<std::size_t, OrderedJson>> step;
    for (std::size_t i = 0; i < kMembers && !step; ++i) {
      auto g = imposter_at(mesh, i, id);
      if (!g) continue;
      OrderedJson v = imposter_game_view(*g, mesh.ids[i]);
      if (v["waiting"].get<bool>()) continue;
      OrderedJson args = {{"id", id}};
      for (const char* word : {"join", "start", "voting"})
        if (!args.contains("action") && offered(v, word)) args["action"] = word;
      if (!args.contains("action") && offered(v, "clue")) {
        args["action"] = "clue";
        args["value"] = "bright";
      }
      if (!args.contains("action") && offered(v, "vote")) {
        const auto& members = g->members;
        for (std::size_t k = 0; k < members.size(); ++k)
          if (members[k] == mesh.ids[i]) {
            args["action"] = "vote";
            args["value"] = members[(k + 1) % members.size()];
          }
      }
      if (!args.contains("action") && offered(v, "guess")) {
        args["action"] = "guess";
        args["value"] = "wrong";
      }
      if (args.contains("action")) step.emplace(i, std::move(args));
    }
    if (!step || !mesh.act(step->first, "imposter", step->second)) return out;
    ++out.commands;
    if (!settle(mesh.apps, [&] { return imposter_settled(mesh, id); })) return out;
  }
  out.ms = ms_since(start);
  out.cpu = cpu_ms() - cpu_start;
  out.envelopes = mesh.envelopes() - sent_before;
  out.x25519 = crypto_counts().x25519 - x25519_before;
  out.ok = true;
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> dice, imposter, dice_cpu, imposter_cpu;
  Played last_dice, last_imposter;
  for (int r = 0; r < runs; ++r) {
    // A fresh mesh per run: one open game per group at a time.
    Mesh mesh;
    last_dice = play_dice(mesh);
    if (!last_dice.ok) {
      std::fprintf(stderr, "the dice game stopped after %d commands\n", last_dice.commands);
      return 1;
    }
    dice.push_back(last_dice.ms);
    dice_cpu.push_back(last_dice.cpu);
    last_imposter = play_imposter(mesh);
    if (!last_imposter.ok) {
      std::fprintf(stderr, "the imposter game stopped after %d commands\n", last_imposter.commands);
      return 1;
    }
    imposter.push_back(last_imposter.ms);
    imposter_cpu.push_back(last_imposter.cpu);
  }
  std::printf("8 applications, real envelopes and game files, median of %d runs\n", runs);
  std::printf("Bluff Dice, lobby to %d commands, each acknowledged by all: %.1f ms (aim < 50 ms), %zu envelopes\n",
              last_dice.commands, median(dice), last_dice.envelopes);
  std::printf("Imposter (typed), lobby to result, %d commands, each acknowledged by all: %.1f ms (aim < 50 ms), "
              "%zu envelopes\n",
              last_imposter.commands, median(imposter), last_imposter.envelopes);
  std::printf("processor time (every thread of the process): Bluff Dice %.1f ms, Imposter %.1f ms\n", median(dice_cpu),
              median(imposter_cpu));
  // Counted where they are made, by every application: about three per
  // envelope once the static agreements are kept (the ephemeral key and its
  // agreement to seal, one agreement to open), and whatever else the path makes.
  std::printf("X25519 operations (counted): Bluff Dice %llu, Imposter %llu\n",
              static_cast<unsigned long long>(last_dice.x25519), static_cast<unsigned long long>(last_imposter.x25519));
  return 0;
}
