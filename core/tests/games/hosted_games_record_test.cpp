// The games screens' browser suite draws views recorded here: table games and
// Imposter played between a host and its members over the in-memory game
// network, every player's view kept after each step. The views are the
// engines' own, so the recording must stay what the engines make now; when an
// engine changes on purpose, record again with SORVANE_RECORD_FIXTURES=1.
// Dice come from the network's seeded byte source, so a recording repeats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sorvane/core/games/imposter.h"
#include "sorvane/core/games/table_view.h"
#include "sorvane/testing/game_network.h"
#include "sorvane/testing/recorded_fixture.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

constexpr std::size_t kHost = 0;
const std::string kGroup = "00000000000000aa";
const std::vector<std::string> kNames = {"Ann", "Bea", "Cy", "Dee"};
const std::string kFile = std::string(sorvane::test_paths::source_dir()) + "/ui/tests/fixtures/hosted-games.json";

class Recorder {
 public:
  explicit Recorder(std::uint64_t seed) : net_(kNames.size(), seed) {
    for (std::size_t i = 0; i < net_.size(); ++i) {
      net_.at(i).name = kNames[i];
      for (std::size_t j = 0; j < net_.size(); ++j)
        if (j != i) net_.at(i).contacts[net_.id(j)].name = kNames[j];
    }
    net_.add_group(kGroup, {0, 1, 2, 3});
  }

  GameNetwork& net() { return net_; }

  const TableGame& table(std::size_t at, const std::string& id) {
    for (const TableGame& g : net_.at(at).table.games)
      if (g.id == id) return g;
    ADD_FAILURE() << "no table game " << id << " at " << at;
    static const TableGame none{};
    return none;
  }

  const ImposterGame& imposter(std::size_t at, const std::string& id) {
    for (const ImposterGame& g : net_.at(at).imposter.games)
      if (g.id == id) return g;
    ADD_FAILURE() << "no imposter game " << id << " at " << at;
    static const ImposterGame none{};
    return none;
  }

  OrderedJson table_view(std::size_t at, const std::string& id) { return table_game_view(table(at, id), net_.id(at)); }
  OrderedJson imposter_view(std::size_t at, const std::string& id) {
    return imposter_game_view(imposter(at, id), net_.id(at));
  }

  // Keeps the views of these players under the step's name.
  void keep_table(const std::string& step, const std::string& id, const std::vector<std::size_t>& players) {
    for (std::size_t at : players) keep(step, at, "table", table_view(at, id));
  }
  void keep_imposter(const std::string& step, const std::string& id, const std::vector<std::size_t>& players) {
    for (std::size_t at : players) keep(step, at, "imposter", imposter_view(at, id));
  }

  void act(std::size_t at, const std::string& id, const std::string& action, const std::string& value = "") {
    ASSERT_TRUE(net_.table_action(at, id, action, value)) << action << " " << value << " by " << at;
    net_.deliver_all();
  }
  void say(std::size_t at, const std::string& id, const std::string& word, const std::string& value = "") {
    ASSERT_TRUE(net_.imposter_action(at, id, word, value)) << word << " " << value << " by " << at;
    net_.deliver_all();
  }

  OrderedJson recording() const {
    OrderedJson players = OrderedJson::array();
    for (std::size_t i = 0; i < net_.size(); ++i) players.push_back({{"id", net_.id(i)}, {"name", kNames[i]}});
    return {{"group", "g:" + kGroup}, {"players", players}, {"steps", steps_}};
  }

 private:
  void keep(const std::string& step, std::size_t at, const char* kind, OrderedJson view) {
    steps_.push_back({{"step", step}, {"me", net_.id(at)}, {"kind", kind}, {"view", std::move(view)}});
  }

  GameNetwork net_;
  OrderedJson steps_ = OrderedJson::array();
};

// A two-player board game: invitation, joining, start, the scripted moves
// (a move shown before its delivery too) and, with `to_end`, play on with the
// first legal move until the game ends.
void record_board(Recorder& r, const std::string& kind, const std::vector<std::string>& moves, bool to_end) {
  GameNetwork& net = r.net();
  auto id = net.invite_table(kHost, kind, "", {1});
  ASSERT_TRUE(id);
  net.deliver_all();
  r.keep_table(kind + " invited", *id, {0, 1});
  r.act(1, *id, "join");
  r.keep_table(kind + " joined", *id, {0, 1});
  r.act(kHost, *id, "start");
  r.keep_table(kind + " started", *id, {0, 1});
  std::size_t n = 0;
  for (const std::string& m : moves) {
    const std::size_t at = r.table_view(0, *id)["myTurn"].get<bool>() ? 0 : 1;
    ASSERT_TRUE(net.table_action(at, *id, "move", m)) << kind << " move " << m;
    if (n == 0) r.keep_table(kind + " move on its way", *id, {at});
    net.deliver_all();
    r.keep_table(kind + " move " + std::to_string(++n), *id, {0, 1});
  }
  while (to_end) {
    const OrderedJson host = r.table_view(0, *id);
    if (host["phase"] != "play") break;
    const std::size_t at = host["myTurn"].get<bool>() ? 0 : 1;
    const OrderedJson view = at == 0 ? host : r.table_view(1, *id);
    ASSERT_FALSE(view["legal"].empty());
    r.act(at, *id, "move", std::to_string(view["legal"][0].get<std::int32_t>()));
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (to_end) r.keep_table(kind + " over", *id, {0, 1});
}

// Bluff Dice for four: the lobby, two bids and a challenge, the reveal and
// the next round.
void record_dice(Recorder& r) {
  GameNetwork& net = r.net();
  auto id = net.invite_table(kHost, "dice", kGroup, {1, 2, 3}, "app");
  ASSERT_TRUE(id);
  net.deliver_all();
  r.keep_table("dice invited", *id, {0, 1});
  for (std::size_t i : {1u, 2u, 3u}) r.act(i, *id, "join");
  r.keep_table("dice joined", *id, {0, 1});
  r.act(kHost, *id, "start");
  r.keep_table("dice round 1", *id, {0, 1, 2, 3});
  auto turn = [&] {
    const std::string who = r.table_view(0, *id)["turn"].get<std::string>();
    return *net.index_of(who);
  };
  r.act(turn(), *id, "bid", "3:4");
  r.keep_table("dice first bid", *id, {0, 1, 2, 3});
  r.act(turn(), *id, "bid", "4:6");
  r.keep_table("dice second bid", *id, {0, 1, 2, 3});
  r.act(turn(), *id, "challenge");
  r.keep_table("dice revealed", *id, {0, 1, 2, 3});
  r.act(kHost, *id, "roll");
  r.keep_table("dice round 2", *id, {0, 1, 2, 3});

  // A lobby the host gives up before the start.
  auto gone = net.invite_table(kHost, "dice", kGroup, {1, 2}, "spoken");
  ASSERT_TRUE(gone);
  net.deliver_all();
  r.act(kHost, *gone, "leave");
  r.keep_table("dice canceled in the lobby", *gone, {0, 1});
}

// Imposter for four: the lobby, the clues (typed one by one, or spoken and
// moved on by the host), the discussion, the votes against the imposter, a
// wrong guess (typed, or judged by the host) and the end.
void record_imposter(Recorder& r, const std::string& mode, std::int32_t version) {
  GameNetwork& net = r.net();
  const std::string tag = "imposter " + mode + " v" + std::to_string(version);
  auto id = net.invite_imposter(kHost, kGroup, {1, 2, 3}, "Animals", mode, version);
  ASSERT_TRUE(id);
  net.deliver_all();
  r.keep_imposter(tag + " invited", *id, {0, 1});
  for (std::size_t i : {1u, 2u, 3u}) r.say(i, *id, "join");
  r.keep_imposter(tag + " joined", *id, {0, 1});
  r.say(kHost, *id, "start");
  const std::string spy = r.imposter(kHost, *id).spy;
  const std::size_t spy_at = *net.index_of(spy);
  r.keep_imposter(tag + " clues", *id, {0, 1, 2, 3});
  if (mode == "typed") {
    const std::vector<std::string> clues = {"waddle", "ice", "tuxedo", "cold"};
    for (std::size_t n = 0; r.imposter(kHost, *id).phase == "clues" && n < clues.size(); ++n) {
      const OrderedJson host = r.imposter_view(0, *id);
      r.say(*net.index_of(host["turn"].get<std::string>()), *id, "clue", clues[n]);
      if (n == 1) r.keep_imposter(tag + " two clues", *id, {0, 1, 2, 3});
    }
  } else {
    r.say(kHost, *id, "discuss");
  }
  r.keep_imposter(tag + " discussion", *id, {0, 1});
  r.say(kHost, *id, "voting");
  r.keep_imposter(tag + " voting", *id, {0, 1, 2, 3});
  for (std::size_t i = 0; i < net.size(); ++i) {
    r.say(i, *id, "vote", i == spy_at ? net.id((spy_at + 1) % net.size()) : spy);
    if (i == 1) r.keep_imposter(tag + " two votes", *id, {0, 1, 2, 3});
  }
  r.keep_imposter(tag + " caught", *id, {0, 1, 2, 3});
  if (mode == "typed") r.say(spy_at, *id, "guess", "walrus");
  else r.say(kHost, *id, "judge", "wrong");
  r.keep_imposter(tag + " over", *id, {0, 1, 2, 3});
}

OrderedJson record() {
  Recorder r(47);
  record_board(r, "four", {"3", "3", "4"}, false);
  record_board(r, "dots", {"0", "4", "20", "21"}, false);
  record_board(r, "gomoku", {"40", "41", "31"}, true);
  record_board(r, "reversi", {"19", "18"}, true);
  record_dice(r);
  record_imposter(r, "typed", 2);
  record_imposter(r, "spoken", 2);
  record_imposter(r, "typed", 1);
  return r.recording();
}

TEST(HostedGamesRecording, TheBrowserFixturesAreWhatTheEnginesShowEachPlayer) {
  const OrderedJson now = record();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string text = now.dump(1) + "\n";
  expect_recorded_fixture(kFile, text, "the engines");
}

}  // namespace
}  // namespace sorvane
