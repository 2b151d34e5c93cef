// Imposter between installations over a network that loses, repeats and
// reorders messages, with one member's writer failing for a while: groups of
// 3 to 8, typed and spoken, versions 2 and 1, whose players act only from
// their own view, play whole games; every copy ends equal to the host's
// record with one final line everywhere, and no state on the way shows a
// player more than that player may know.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sorvane/core/games/imposter_rules.h"
#include "sorvane/testing/game_network.h"

namespace sorvane {
namespace {

constexpr std::size_t kHost = 0;
constexpr std::size_t kSweeps = 600;
const NetworkFaults kBadAir{0.3, 0.2, true};
const std::string kGroup = "00000000000000bb";
// Clues that hold no word of any pack, so the secret never travels to the imposter.
const std::vector<std::string> kClues = {"bright", "soft", "noisy", "round", "tall", "quick", "warm", "shiny"};

struct Choice {
  std::size_t player;
  std::string word;
  std::string value;
};

const ImposterGame* copy_at(const GameNetwork& net, std::size_t at, const std::string& id) {
  for (const ImposterGame& g : net.at(at).imposter.games)
    if (g.id == id) return &g;
  return nullptr;
}

bool offered(const OrderedJson& view, std::string_view word) {
  const OrderedJson& actions = view["actions"];
  return std::any_of(actions.begin(), actions.end(), [&](const OrderedJson& a) { return a == word; });
}

// What a player does with what their own view offers; leaving only when the
// run is one that ends by a leave, and then seldom.
std::optional<Choice> choose(const GameNetwork& net, std::size_t player, const OrderedJson& view, bool may_leave,
                             std::mt19937_64& rng) {
  if (view["waiting"].get<bool>()) return std::nullopt;
  // Not in the lobby: a member that first hears of a game once it is closed
  // stores it archived without a line, and every installation here should
  // end with its final line.
  if (may_leave && view["phase"] != "lobby" && (offered(view, "leave") || offered(view, "cancel")) &&
      rng() % 40 == 0)
    return Choice{player, offered(view, "leave") ? "leave" : "cancel", ""};
  for (const char* word : {"join", "start", "discuss", "voting"})
    if (offered(view, word)) return Choice{player, word, ""};
  if (offered(view, "clue")) return Choice{player, "clue", kClues[rng() % kClues.size()]};
  if (offered(view, "vote")) {
    std::vector<std::string> others;
    for (const auto& m : view["members"])
      if (m != net.id(player)) others.push_back(m.get<std::string>());
    return Choice{player, "vote", others[rng() % others.size()]};
  }
  if (offered(view, "guess")) {
    const WordPack* pack = word_pack(view["category"].get<std::string>());
    return Choice{player, "guess", std::string(pack->words[rng() % pack->words.size()])};
  }
  if (offered(view, "judge")) return Choice{player, "judge", rng() % 2 ? "correct" : "wrong"};
  return std::nullopt;
}

// Checks every state the host hands the network against the host's record.
class StateWatch {
 public:
  explicit StateWatch(GameNetwork& net) : net_(net) {
    net.on_send = [this](std::size_t from, const GameMessage& m) { look(from, m); };
  }
  std::size_t states = 0;

 private:
  void look(std::size_t from, const GameMessage& m) {
    if (m.kind != GameKind::imposter) return;
    auto body = parse_json_object(m.body);
    ASSERT_TRUE(body) << m.body;
    if ((*body)["a"] != "state") return;
    ++states;
    ASSERT_EQ(from, kHost);
    const OrderedJson& view = (*body)["view"];
    const ImposterGame* host = copy_at(net_, from, view["id"].get<std::string>());
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(view["revision"], host->revision) << "a state leaves with the host's current record";
    for (const char* key : {"secret", "spy", "ballots", "processed", "acknowledgements", "sent", "pending", "archived"})
      EXPECT_FALSE(view.contains(key)) << key;
    for (const char* key : {"version", "mode", "counts"}) EXPECT_EQ(view.contains(key), host->version == 2) << key;
    const std::string& to = m.peer;
    const bool done = host->phase == "done";
    const bool dealt = host->phase != "lobby" && host->phase != "canceled";
    const bool spy = to == (done ? host->revealed_spy : host->spy);
    if (view["role"] == "imposter") {
      EXPECT_TRUE(spy);
      EXPECT_EQ(view["word"], "");
    }
    if (dealt) {
      EXPECT_EQ(view["role"], spy ? "imposter" : "crew");
    }
    if (!done) {
      EXPECT_EQ(view["revealedSpy"], "");
      EXPECT_EQ(view["revealedWord"], "");
      if (spy && !host->secret.empty()) {
        EXPECT_EQ(m.body.find(host->secret), std::string::npos) << m.body;
      }
    }
  }

  GameNetwork& net_;
};

struct Setting {
  std::size_t players;
  std::string mode;
  std::int32_t version;
  bool leave;
};

Setting run_of(std::uint64_t seed) {
  Setting r;
  r.players = 3 + seed % 6;
  r.mode = seed % 3 == 0 ? "spoken" : "typed";
  r.version = r.mode == "typed" && seed % 4 == 1 ? 1 : 2;
  r.leave = seed % 5 == 0;
  return r;
}

TEST(ImposterNetwork, WholeGamesOverBadAirEndEqualAndQuiet) {
  std::size_t failed = 0, left = 0, spoken = 0, old = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    const Setting run = run_of(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(run.players) + " players, " + run.mode +
                 ", version " + std::to_string(run.version));
    GameNetwork net(run.players, seed, kBadAir);
    net.at(kHost).name = "Ann";
    std::vector<std::size_t> all, invited;
    for (std::size_t i = 0; i < run.players; ++i) {
      all.push_back(i);
      if (i != kHost) invited.push_back(i);
      if (i != kHost) net.at(i).contacts[net.id(kHost)].name = "Ann " + std::to_string(i);
    }
    net.add_group(kGroup, all);
    StateWatch watch(net);
    std::mt19937_64 rng(seed);
    const std::size_t weak = 1 + rng() % (run.players - 1);
    const std::int64_t from = net.now() + GameNetwork::kSweepMs * static_cast<std::int64_t>(rng() % 5);
    const std::int64_t to = from + GameNetwork::kSweepMs * static_cast<std::int64_t>(2 + rng() % 4);
    net.add_engine(failing_saves(GameKind::imposter, weak, from, to));
    const char* categories[] = {"Animals", "Food", "Places", "Objects"};
    auto id = net.invite_imposter(kHost, kGroup, invited, categories[seed % 4], run.mode, run.version);
    ASSERT_TRUE(id);

    auto host_phase = [&] {
      const ImposterGame* g = copy_at(net, kHost, *id);
      return g ? g->phase : std::string();
    };
    auto finished = [&] { return is_terminal_phase(host_phase()); };
    std::vector<Choice> choices;
    auto offers = [&] {
      choices.clear();
      for (std::size_t i = 0; i < net.size(); ++i) {
        const ImposterGame* g = copy_at(net, i, *id);
        if (!g) continue;
        if (auto c = choose(net, i, imposter_game_view(*g, net.id(i)), run.leave, rng)) choices.push_back(*c);
      }
      return !choices.empty();
    };
    for (int actions = 0; !finished(); ++actions) {
      ASSERT_LT(actions, 2000) << "the game does not end";
      ASSERT_TRUE(net.run_until([&] { return finished() || offers(); }, kSweeps)) << "nobody was offered anything";
      if (finished()) break;
      const Choice& c = choices[rng() % choices.size()];
      if (!net.imposter_action(c.player, *id, c.word, c.value)) {
        // Only a failing writer refuses what a view offered.
        ASSERT_TRUE(net.at(c.player).saves_fail) << c.word << " " << c.value;
        if (!net.deliver_one()) net.sweep();
      }
    }
    ASSERT_TRUE(net.run_until_quiet(kSweeps));

    const ImposterGame* host = copy_at(net, kHost, *id);
    EXPECT_TRUE(host->phase == "done" || (run.leave && host->phase == "canceled")) << host->phase;
    const std::string final_stage = host->phase == "done" ? "result" : "close";
    const std::string final_text =
        host->phase == "canceled" ? "Imposter · Game closed · a player left or the host canceled"
        : host->winner == "crew"  ? "Imposter · The crew won · game ended"
                                  : "Imposter · The imposter won · game ended";
    const std::string prefix = "game:imposter:" + *id + ":";
    for (std::size_t i = 0; i < run.players; ++i) {
      if (i != kHost) {
        EXPECT_EQ(imposter_copy_difference(*host, *copy_at(net, i, *id), net.id(i)), "") << i;
      }
      EXPECT_EQ(net.at(i).imposter.error, std::nullopt) << i;
      EXPECT_EQ(net.line(i, prefix + final_stage), final_text) << i;
      EXPECT_EQ(net.line(i, prefix + "invite"),
                "Imposter · " + std::string(i == kHost ? "Ann" : "Ann " + std::to_string(i)) + " invited players");
      for (const GameChatLine& l : net.at(i).lines) {
        EXPECT_TRUE(l.key.starts_with(prefix)) << l.key;
        EXPECT_EQ(l.conversation, "g:" + kGroup);
        EXPECT_EQ(net.at(i).line_posts.at(l.key), 1u) << l.key;
      }
    }
    EXPECT_GT(watch.states, 0u);
    failed += net.at(weak).failed_saves;
    left += host->phase == "canceled";
    spoken += run.mode == "spoken";
    old += run.version == 1;
  }
  EXPECT_GT(failed, 0u) << "no member's writer ever failed";
  EXPECT_GT(left, 0u) << "no run ended by a leave";
  EXPECT_GT(spoken, 0u);
  EXPECT_GT(old, 0u);
}

TEST(ImposterNetwork, AFailingWriterDelaysButLosesNothing) {
  // Member 1's writer fails from the start until the lobby has been resent a
  // few times; the game still starts with everybody and ends quiet.
  GameNetwork net(3, 99, kBadAir);
  net.add_group(kGroup, {0, 1, 2});
  net.at(1).saves_fail = true;
  auto id = net.invite_imposter(kHost, kGroup, {1, 2});
  ASSERT_TRUE(id);
  for (int i = 0; i < 4; ++i) {
    net.deliver_all();
    net.sweep();
  }
  EXPECT_EQ(copy_at(net, 1, *id), nullptr) << "nothing stored while the writer fails";
  EXPECT_EQ(net.at(1).imposter.error, std::string(kImposterSaveError));
  net.at(1).saves_fail = false;
  ASSERT_TRUE(net.run_until([&] { return copy_at(net, 1, *id) && copy_at(net, 2, *id); }, kSweeps));
  EXPECT_TRUE(net.imposter_action(1, *id, "join"));
  EXPECT_TRUE(net.imposter_action(2, *id, "join"));
  ASSERT_TRUE(net.run_until_quiet(kSweeps));
  ASSERT_TRUE(net.imposter_action(kHost, *id, "start"));
  ASSERT_TRUE(net.run_until_quiet(kSweeps));
  const ImposterGame* host = copy_at(net, kHost, *id);
  EXPECT_EQ(host->phase, "clues");
  EXPECT_EQ(int_map_get(host->processed, net.id(1)), 1) << "the join counted once";
  for (std::size_t i : {1, 2}) EXPECT_EQ(imposter_copy_difference(*host, *copy_at(net, i, *id), net.id(i)), "");
}

}  // namespace
}  // namespace sorvane
