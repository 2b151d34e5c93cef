// The chess screen's browser suite draws games states recorded here: chess
// played between two complete applications (the in-process mesh, fixed
// identities, the manual clock, seeded game ids) through the games module as
// the window calls it, the whole games state of a player kept after each
// step. The states are the back end's own, so the recording must stay what the
// back end makes now; when it changes on purpose, record again with
// SORVANE_RECORD_FIXTURES=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_shell.h"
#include "messenger_test_util.h"
#include "sorvane/app/games/games_host.h"
#include "sorvane/app/games/games_state.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/testing/recorded_fixture.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using namespace app_test;

constexpr std::size_t A = 0, B = 1;
const char* const kNames[] = {"Ann", "Ben"};
const char* const kEmoji[] = {"🦊", "🐙"};
const std::string kFile = std::string(sorvane::test_paths::source_dir()) + "/ui/tests/fixtures/chess-states.json";

AppMesh::Options fixed_identities() {
  AppMesh::Options options;
  options.identity_seed = [](std::size_t node) -> std::optional<std::uint64_t> { return 0xc4e55000 + node; };
  return options;
}

class Recorder {
 public:
  Recorder() {
    // Fixed profiles: a new installation draws its colour.
    for (std::size_t i : {A, B}) {
      CardFields profile = live_lock(mesh[i])->me;
      profile.name = kNames[i];
      profile.emoji = kEmoji[i];
      profile.color = static_cast<std::int64_t>(3 * i + 1);
      save_profile(mesh[i], profile);
    }
    mesh.link(A, B);
    if (!meet(mesh, {{A, kNames[A]}, {B, kNames[B]}})) throw std::runtime_error("the two never met");
    for (std::size_t i : {A, B}) {
      if (!set_peer_flag(*db_lock(mesh[i]), id(1 - i), PeerFlag::Accepted, 1).ok())
        throw std::runtime_error("cannot accept the other");
      // Game ids from a generator of this node alone, so they repeat.
      auto bytes = std::make_shared<std::mt19937_64>(0x9a3e + i);
      with_games(mesh[i], [&](GamesState& g) {
        g.stores->chess_ids = [bytes](std::span<std::uint8_t> out) {
          for (std::uint8_t& b : out) b = static_cast<std::uint8_t>((*bytes)());
        };
      });
      shells.push_back(std::make_unique<CommandShell>(mesh.messenger(i)));
    }
  }

  std::string id(std::size_t i) { return mesh.id_text(i); }

  // A module call that must pass; its answer.
  OrderedJson ext(std::size_t i, const std::string& action, const OrderedJson& args) {
    OrderedJson call = {{"module", "games"}, {"action", action}, {"args", args}};
    CommandOutcome r = shells[i]->call("ext", call.dump());
    EXPECT_TRUE(r.first) << kNames[i] << " " << action << " " << args.dump() << ": " << r.second;
    return r.first ? OrderedJson::parse(r.second) : OrderedJson();
  }

  std::string invite(std::size_t i) {
    const OrderedJson r = ext(i, "chess-invite", {{"peer", id(1 - i)}});
    return r.is_object() && r["id"].is_string() ? r["id"].get<std::string>() : "";
  }

  void chess(std::size_t i, const std::string& game, const std::string& action, const std::string& move = "") {
    OrderedJson args = {{"id", game}, {"action", action}};
    if (!move.empty()) args["move"] = move;
    ext(i, "chess", args);
  }

  void moves(const std::string& game, std::size_t first, const std::vector<std::string>& list) {
    std::size_t at = first;
    for (const std::string& m : list) {
      chess(at, game, "move", m);
      ASSERT_TRUE(settled(game)) << m;
      at = 1 - at;
    }
  }

  // What a player sends the other is lost until let through again: its
  // commands stay pending however quickly the radio works.
  void hold_from(std::size_t i) {
    mesh.radio().drop_if([from = mesh.id(i), to = mesh.id(1 - i)](std::uint64_t f, std::uint64_t t, const Bytes&) {
      return f == from && t == to;
    });
  }
  void let_through() { mesh.radio().drop_if({}); }

  // Both players hold the game with nothing left pending (resent as the sweep does).
  bool settled(const std::string& game) {
    return mesh.eventually(
        [&] {
          bool done = true;
          for (std::size_t i : {A, B}) {
            done = done && with_games(mesh[i], [&](GamesState& g) {
                     const ChessGame* found = find_chess_game(g.stores->chess.games, game);
                     return found != nullptr && found->pending.empty();
                   });
          }
          if (done) return true;
          for (std::size_t i : {A, B}) mesh.run(games_sweep(mesh[i], std::nullopt));
          return false;
        },
        30s);
  }

  // Keeps these players' games states under the step's name.
  void keep(const std::string& step, const std::string& game, std::initializer_list<std::size_t> players) {
    for (std::size_t i : players)
      steps_.push_back({{"step", step}, {"me", kNames[i]}, {"game", game}, {"state", games_state_json(mesh[i])}});
  }

  OrderedJson recording() const {
    OrderedJson players = OrderedJson::array();
    for (std::size_t i : {A, B}) players.push_back({{"id", mesh.id_text(i)}, {"name", kNames[i]}});
    return {{"players", players}, {"steps", steps_}};
  }

  AppMesh mesh{2, fixed_identities()};
  std::vector<std::unique_ptr<CommandShell>> shells;

 private:
  OrderedJson steps_ = OrderedJson::array();
};

// Ann invites Ben: both sides of the offer, the opening, a move on its way,
// both sides of a draw offer, a repetition Ben claims (while his claim is on
// its way, and after), then both remove the game.
void record_claimed_draw(Recorder& r) {
  const std::string game = r.invite(A);
  ASSERT_FALSE(game.empty());
  ASSERT_TRUE(r.settled(game));
  r.keep("offer", game, {A, B});
  r.chess(B, game, "accept");
  ASSERT_TRUE(r.settled(game));
  r.keep("opened", game, {A, B});
  r.hold_from(A);
  r.chess(A, game, "move", "e2e4");
  r.keep("move on its way", game, {A});
  r.let_through();
  ASSERT_TRUE(r.settled(game));
  r.chess(B, game, "draw");
  ASSERT_TRUE(r.settled(game));
  r.keep("draw offered", game, {A, B});
  r.chess(A, game, "drawno");
  ASSERT_TRUE(r.settled(game));
  r.moves(game, B, {"g8f6", "g1f3", "f6g8", "f3g1", "g8f6", "g1f3", "f6g8", "f3g1"});
  if (::testing::Test::HasFatalFailure()) return;
  r.keep("repetition", game, {A, B});
  r.hold_from(B);
  r.chess(B, game, "claim");
  r.keep("claim on its way", game, {B});
  r.let_through();
  ASSERT_TRUE(r.settled(game));
  r.keep("claimed", game, {A, B});
  r.ext(A, "remove", {{"kind", "chess"}, {"id", game}});
  r.ext(B, "remove", {{"kind", "chess"}, {"id", game}});
}

// Ben invites Ann and plays White: Ann's king in check after three moves,
// then Ann resigns.
void record_resigned(Recorder& r) {
  const std::string game = r.invite(B);
  ASSERT_FALSE(game.empty());
  ASSERT_TRUE(r.settled(game));
  r.chess(A, game, "accept");
  ASSERT_TRUE(r.settled(game));
  r.moves(game, B, {"e2e4", "d7d5", "f1b5"});
  if (::testing::Test::HasFatalFailure()) return;
  r.keep("check", game, {A, B});
  r.chess(A, game, "resign");
  ASSERT_TRUE(r.settled(game));
  r.keep("resigned", game, {A, B});
  r.ext(A, "remove", {{"kind", "chess"}, {"id", game}});
  r.ext(B, "remove", {{"kind", "chess"}, {"id", game}});
}

// Ann's invitation Ben declines, and one she takes back herself.
void record_refused(Recorder& r) {
  const std::string declined = r.invite(A);
  ASSERT_FALSE(declined.empty());
  ASSERT_TRUE(r.settled(declined));
  r.chess(B, declined, "decline");
  ASSERT_TRUE(r.settled(declined));
  r.keep("declined", declined, {A, B});
  r.ext(A, "remove", {{"kind", "chess"}, {"id", declined}});
  r.ext(B, "remove", {{"kind", "chess"}, {"id", declined}});
  const std::string canceled = r.invite(A);
  ASSERT_FALSE(canceled.empty());
  ASSERT_TRUE(r.settled(canceled));
  r.chess(A, canceled, "cancel");
  ASSERT_TRUE(r.settled(canceled));
  r.keep("canceled", canceled, {A, B});
  r.ext(A, "remove", {{"kind", "chess"}, {"id", canceled}});
  r.ext(B, "remove", {{"kind", "chess"}, {"id", canceled}});
}

// Ann's pawn walks to the seventh rank: her promotion choices.
void record_promotion(Recorder& r) {
  const std::string game = r.invite(A);
  ASSERT_FALSE(game.empty());
  ASSERT_TRUE(r.settled(game));
  r.chess(B, game, "accept");
  ASSERT_TRUE(r.settled(game));
  r.moves(game, A, {"a2a4", "h7h6", "a4a5", "h6h5", "a5a6", "h5h4", "a6b7", "h4h3"});
  if (::testing::Test::HasFatalFailure()) return;
  r.keep("promotion", game, {A});
}

TEST(ChessStatesRecording, TheBrowserFixturesAreWhatTheBackEndShowsEachPlayer) {
  Recorder r;
  record_claimed_draw(r);
  ASSERT_FALSE(::testing::Test::HasFailure());
  record_resigned(r);
  ASSERT_FALSE(::testing::Test::HasFailure());
  record_refused(r);
  ASSERT_FALSE(::testing::Test::HasFailure());
  record_promotion(r);
  ASSERT_FALSE(::testing::Test::HasFailure());

  const std::string text = r.recording().dump(1) + "\n";
  expect_recorded_fixture(kFile, text, "the back end");
}

}  // namespace
}  // namespace sorvane
