// Table games between installations over a network that loses, repeats and
// reorders messages, with the host's saves failing for a while: players who
// act only from their own view play whole games, and every copy ends equal to
// the host's record with the same lines everywhere. Every state on the way
// shows its recipient nothing but what that player may see.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sorvane/core/games/table_rules.h"
#include "sorvane/core/games/table_view.h"
#include "sorvane/testing/game_network.h"

namespace sorvane {
namespace {

// Plays whole table games through a simulated network of installations and checks that every copy
// ends up equal to the host's record. table_of builds the network and contact names. StateWatch
// hooks the network's send callback to inspect each outgoing state. play_until repeatedly gathers
// what every installation's own view offers and performs one randomly picked action.
// expect_settled then compares copies, saved text and chat lines. The network and the test's own
// generator share one seed, so a failing seed replays the same game.
constexpr std::size_t kHost = 0;
// Bound handed to every run_until and run_until_quiet call; a run that does not finish within it
// fails the assertion around it.
constexpr std::size_t kSweeps = 600;
const NetworkFaults kBadAir{0.3, 0.2, true};
const std::string kGroup = "00000000000000aa";
// StateWatch compares these against the view's keys in iteration order, so an added, missing or
// reordered key fails every state check.
const std::vector<std::string> kViewKeys = {"id",       "kind",   "group",  "host",       "members", "mode",
                                            "accepted", "phase",  "revision", "moves",    "sizes",   "round",
                                            "turn",     "quantity", "face",  "bidder",     "challenger",
                                            "loser",    "actual", "winner", "mine",       "revealed"};

// One candidate for GameNetwork::table_action: the acting installation's index, the action name,
// and its value ("" when none, "quantity:face" for a bid, a legal entry as decimal text for a
// move).
struct Choice {
  std::size_t player;
  std::string action;
  std::string value;
};

// What a player does when their own view offers something: join, start and
// roll at once; a random legal move; a bid at or a little above the lowest
// raise, or a challenge.
std::optional<Choice> choose(const OrderedJson& view, std::size_t player, std::mt19937_64& rng) {
  // A view with a command still in flight offers nothing, so the chooser never tries to queue a
  // second command for the same player.
  if (view["pending"].get<bool>()) return std::nullopt;
  if (view["canJoin"].get<bool>()) return Choice{player, "join", ""};
  if (view["canStart"].get<bool>()) return Choice{player, "start", ""};
  if (view["kind"] == "dice") {
    if (view["canRoll"].get<bool>()) return Choice{player, "roll", ""};
    const bool can_bid = view["canBid"].get<bool>();
    // A challenge is taken whenever bidding is impossible; otherwise it is taken when rng() % 10
    // is 0 to 3, about four times in ten.
    if (view["canChallenge"].get<bool>() && (!can_bid || rng() % 10 < 4)) return Choice{player, "challenge", ""};
    if (!can_bid) return std::nullopt;
    const auto q = view["minBid"]["quantity"].get<std::int64_t>();
    const auto least = view["minBid"]["face"].get<std::int64_t>();
    // rng() % (7 - least) spans 0 to 6 - least, so the face lands between the lowest allowed face
    // and 6; with least 3, the offset is 0..3 and the face 3..6.
    const auto f = least + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(7 - least));
    return Choice{player, "bid", std::to_string(q) + ":" + std::to_string(f)};
  }
  const OrderedJson& legal = view["legal"];
  // In the other kind only the player whose turn it is acts, picking one entry of `legal` by
  // modulo.
  if (!view["myTurn"].get<bool>() || legal.empty()) return std::nullopt;
  return Choice{player, "move", std::to_string(legal[rng() % legal.size()].get<std::int32_t>())};
}

// Linear search by id in installation `at`'s list; the pointer refers into that list, so callers
// look it up again after the network runs instead of keeping it.
const TableGame* copy_at(const GameNetwork& net, std::size_t at, const std::string& id) {
  for (const TableGame& g : net.at(at).table.games)
    if (g.id == id) return &g;
  return nullptr;
}

// Checks every state the host hands the network: the 22 keys in order, the
// recipient's own dice in "play" taken from the host's hands, nothing of
// anybody else's before the reveal.
class StateWatch {
 public:
  // Replaces whatever on_send held; the lambda captures this, so the watch must outlive all
  // sending on the network and must not be moved.
  explicit StateWatch(GameNetwork& net) : net_(net) {
    net.on_send = [this](std::size_t from, const GameMessage& m) { look(from, m); };
  }
  // Number of state messages inspected; each seed's test requires at least one.
  std::size_t states = 0;

 private:
  void look(std::size_t from, const GameMessage& m) {
    if (m.kind != GameKind::table) return;
    auto body = parse_json_object(m.body);
    // An ASSERT here returns only from look, so the test continues with the next message.
    ASSERT_TRUE(body) << m.body;
    if ((*body)["a"] != "state") return;
    ++states;
    EXPECT_EQ(from, kHost);
    EXPECT_EQ((*body)["to"], m.peer);
    const OrderedJson& view = (*body)["view"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : view.items()) keys.push_back(k);
    EXPECT_EQ(keys, kViewKeys);
    // The host's record is read at the moment of sending, so the revision check shows each state
    // is built from the current record rather than an older one.
    const TableGame* host = copy_at(net_, from, view["id"].get<std::string>());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(view["revision"], host->revision) << "a state leaves with the host's current record";
    if (view["kind"] == "dice" && view["phase"] == "play") {
      // A player out of dice has no hand.
      const DiceHand* own = find_id_entry(host->rolls, m.peer);
      EXPECT_EQ(view["mine"], int_list_json(own ? *own : DiceHand{}));
      EXPECT_EQ(view["revealed"], OrderedJson::object());
    } else {
      EXPECT_EQ(view["mine"], OrderedJson::array());
    }
  }

  GameNetwork& net_;
};

// One parameter set: `kind` goes to invite_table and into chat keys, an empty `group` means a
// direct two-player game, `title` is the prefix expected in chat lines.
struct Match {
  const char* kind;
  std::string group;
  std::size_t players;
  std::string title;
};

// The host names itself "Ann"; member i knows the host as "Ann <i>".
GameNetwork table_of(const Match& match, std::uint64_t seed) {
  GameNetwork net(match.players, seed, kBadAir);
  net.at(kHost).name = "Ann";
  // Each member stores the host under a different name, so a chat line shows which installation
  // rendered it.
  for (std::size_t i = 1; i < match.players; ++i) net.at(i).contacts[net.id(kHost)].name = "Ann " + std::to_string(i);
  // Without a group the game runs directly between two installations, and expect_settled expects
  // each line in the other installation's conversation.
  if (!match.group.empty()) {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < match.players; ++i) all.push_back(i);
    net.add_group(match.group, all);
  }
  return net;
}

// Players act, each from their own view, until the host's game reaches the phase.
void play_until(GameNetwork& net, const std::string& id, std::mt19937_64& rng, const std::string& phase) {
  // Yields "" while the host holds no game with the id, so the loop keeps running until one
  // appears.
  auto host_phase = [&] {
    const TableGame* g = copy_at(net, kHost, id);
    return g ? g->phase : std::string();
  };
  std::vector<Choice> choices;
  // Rebuilds `choices` from every installation holding a copy, each judged from its own view and
  // id; as the run_until predicate it makes the network run until somebody can act.
  auto offers = [&] {
    choices.clear();
    for (std::size_t i = 0; i < net.size(); ++i) {
      const TableGame* g = copy_at(net, i, id);
      if (!g) continue;
      if (auto c = choose(table_game_view(*g, net.id(i)), i, rng)) choices.push_back(*c);
    }
    return !choices.empty();
  };
  // The cap of 3000 actions turns a game that never finishes into a failure instead of a hang.
  for (int actions = 0; host_phase() != phase; ++actions) {
    ASSERT_LT(actions, 3000) << "the game does not end";
    ASSERT_TRUE(net.run_until([&] { return host_phase() == phase || offers(); }, kSweeps))
        << "nobody was offered anything";
    // The phase may have been reached while the network ran, in which case nothing more is chosen.
    if (host_phase() == phase) break;
    // One offer is drawn from all players together, so the order in which players act varies with
    // the seed.
    const Choice& c = choices[rng() % choices.size()];
    if (!net.table_action(c.player, id, c.action, c.value)) {
      // Only the host's failing save refuses what a view offered.
      ASSERT_TRUE(c.player == kHost && net.at(kHost).saves_fail) << c.action << " " << c.value;
      // After a refusal, one message is delivered, or a sweep runs when nothing is queued, so the
      // network moves on before the next choice.
      if (!net.deliver_one()) net.sweep();
    }
  }
}

void expect_settled(const GameNetwork& net, const std::string& id, const Match& match) {
  const TableGame* host = copy_at(net, kHost, id);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->phase, "done");
  EXPECT_FALSE(host->winner.empty());
  // Every command the host issued itself has been consumed by its own record.
  EXPECT_EQ(host->sent, int_map_get(host->processed, net.id(kHost)).value_or(0));
  for (std::size_t i = 0; i < net.size(); ++i) {
    if (i != kHost) {
      const TableGame* copy = copy_at(net, i, id);
      ASSERT_NE(copy, nullptr) << i;
      // An empty difference means the member's copy matches the host's record as that member may
      // see it.
      EXPECT_EQ(table_copy_difference(*host, *copy, net.id(i)), "") << "member " << i;
    }
    EXPECT_EQ(net.at(i).table.error, std::nullopt);
    // The saved text equals the text in memory, including on the host after its failing window.
    EXPECT_EQ(net.saved_table_text(i), net.at(i).table.text) << "every change was written";

    // One line per stage, each posted once, the host named as this
    // installation knows it.
    const std::string prefix = "game:" + std::string(match.kind) + ":" + id + ":";
    std::vector<std::string> stages;
    for (const GameChatLine& l : net.at(i).lines) {
      ASSERT_TRUE(l.key.starts_with(prefix)) << l.key;
      stages.push_back(l.key.substr(prefix.size()));
      EXPECT_EQ(net.at(i).line_posts.at(l.key), 1u) << l.key;
      // With two installations and no group, 1 - i is the other one's index.
      EXPECT_EQ(l.conversation, match.group.empty() ? net.id(1 - i) : "g:" + match.group);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"invite", "start", "result"})) << i;
    const std::string host_name = i == kHost ? "Ann" : "Ann " + std::to_string(i);
    EXPECT_EQ(net.line(i, prefix + "invite"), match.title + " · " + host_name + " invited players");
    const std::string outcome =
        host->winner == "draw" ? std::string("It's a draw") : net.display_name(i, host->winner) + " won";
    EXPECT_EQ(net.line(i, prefix + "result"), match.title + " · " + outcome + " · game ended");
  }
}

class TableNetwork : public ::testing::TestWithParam<Match> {};

TEST_P(TableNetwork, WholeGamesOverBadAirEndEqualAndQuiet) {
  const Match match = GetParam();
  std::size_t failed_saves = 0;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GameNetwork net = table_of(match, seed);
    StateWatch watch(net);
    std::mt19937_64 rng(seed);
    // The failing window opens 1 to 6 kSweepMs from now and lasts 2 to 5; with rng() % 6 giving 2,
    // it opens at now + 3 * kSweepMs. These draws also shift the generator the game uses.
    const std::int64_t from = net.now() + GameNetwork::kSweepMs * static_cast<std::int64_t>(1 + rng() % 6);
    const std::int64_t to = from + GameNetwork::kSweepMs * static_cast<std::int64_t>(2 + rng() % 4);
    net.add_engine(failing_saves(GameKind::table, kHost, from, to));

    std::vector<std::size_t> invited;
    for (std::size_t i = 1; i < match.players; ++i) invited.push_back(i);
    auto id = net.invite_table(kHost, match.kind, match.group, invited);
    ASSERT_TRUE(id);
    play_until(net, *id, rng, "done");
    // play_until's ASSERTs return only from play_until, so a fatal failure there is checked here.
    if (HasFatalFailure()) return;
    // Waits until nothing is left in flight before comparing copies.
    ASSERT_TRUE(net.run_until_quiet(kSweeps));
    expect_settled(net, *id, match);
    EXPECT_GT(watch.states, 0u);
    failed_saves += net.at(kHost).failed_saves;
  }
  // Summed over all ten seeds, so at least one game must have met the failing window.
  EXPECT_GT(failed_saves, 0u) << "the host's saves never failed during play";
}

INSTANTIATE_TEST_SUITE_P(Kinds, TableNetwork,
                         ::testing::Values(Match{"four", "", 2, "Four in a Row"},
                                           Match{"dice", kGroup, 4, "Bluff Dice"}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST(TableNetworkClose, AMemberBlockedMidGameClosesItForTheOthers) {
  const Match match{"dice", kGroup, 4, "Bluff Dice"};
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GameNetwork net = table_of(match, seed);
    std::mt19937_64 rng(seed);
    auto id = net.invite_table(kHost, match.kind, match.group, {1, 2, 3});
    ASSERT_TRUE(id);
    play_until(net, *id, rng, "play");
    if (HasFatalFailure()) return;
    // Taken once play begins; closing the game must add exactly one revision.
    const std::int32_t revision = copy_at(net, kHost, *id)->revision;

    net.at(kHost).contacts[net.id(3)].blocked = true;
    // The sweep lets the host's sync notice the blocked member and close the game.
    net.sweep();
    ASSERT_TRUE(net.run_until_quiet(kSweeps));
    const TableGame* host = copy_at(net, kHost, *id);
    EXPECT_EQ(host->phase, "canceled");
    EXPECT_EQ(host->revision, revision + 1);
    const std::string key = "game:dice:" + *id + ":close";
    // Only installations 0 to 2 are checked; member 3 is blocked and hears nothing further.
    for (std::size_t i = 0; i < 3; ++i) {
      if (i != kHost) {
        EXPECT_EQ(table_copy_difference(*host, *copy_at(net, i, *id), net.id(i)), "") << i;
      }
      EXPECT_EQ(net.line(i, key), "Bluff Dice · Game closed · a player left or the host canceled") << i;
    }
    EXPECT_NE(copy_at(net, 3, *id)->phase, "canceled") << "the blocked member hears nothing more";
  }
}

}  // namespace
}  // namespace sorvane
