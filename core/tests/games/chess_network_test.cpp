// Chess between installations over a network that loses, repeats and
// reorders messages: whole games from both players' views end with equal
// copies and the same lines on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sorvane/core/games/chess_view.h"
#include "sorvane/testing/game_network.h"

namespace sorvane::chess_network_test {
namespace {

// Installation indices: the inviter plays White and moves first, and since there are two
// installations, `1 - at` is always the other player.
constexpr std::size_t kWhite = 0;
constexpr std::size_t kBlack = 1;
// Sweep bound given to every `run_until` and `run_until_quiet` call, so a message that never
// arrives fails the test instead of hanging it.
constexpr std::size_t kSweeps = 400;
// Loss chance, duplication chance and reordering, in that order, as `FaultsAreDrawnPerMessage`
// shows: `{1.0, 0, false}` delivers nothing, `{0, 1.0, false}` doubles every message, and `{0, 0,
// true}` only shuffles them.
const NetworkFaults kBadAir{0.3, 0.2, true};

// A player's view of the game on their own installation; none while the
// installation does not hold it. Computed again only when the record changed.
class Eyes {
 public:
  Eyes(GameNetwork& net, std::size_t at) : net_(net), at_(at) {}

  // The returned pointer refers to this object's cached view, so it stays valid only while this
  // `Eyes` lives and until a later call rebuilds the view.
  const OrderedJson* view(const std::string& game_id) {
    const ChessGame* g = find_chess_game(net_.at(at_).chess.games, game_id);
    if (g == nullptr) return nullptr;
    // `seen_` keeps a full copy of the record, and the view is rebuilt only when that copy differs
    // from the current record, so polling an unchanged game inside `run_until` costs one
    // comparison.
    if (!seen_ || *seen_ != *g) {
      seen_ = *g;
      view_ = chess_game_view(*g, net_.id(at_));
    }
    return &view_;
  }

  bool offers(const std::string& game_id, std::string_view action, std::string_view move) {
    const OrderedJson* v = view(game_id);
    if (v == nullptr) return false;
    // A "move" step is looked up by its move text in the "legal" list; every other step is looked
    // up by its action name in the "actions" list.
    const OrderedJson& list = action == "move" ? (*v)["legal"] : (*v)["actions"];
    const std::string_view wanted = action == "move" ? move : action;
    return std::any_of(list.begin(), list.end(), [&](const OrderedJson& x) { return x == wanted; });
  }

 private:
  GameNetwork& net_;
  std::size_t at_;
  std::optional<ChessGame> seen_;
  OrderedJson view_;
};

// One scripted command: `move` is read only when `action` is "move" and is empty otherwise.
struct Step {
  std::size_t player;
  std::string action;
  std::string move;
};

// Two installations that know each other by other names than their own.
GameNetwork two_players(std::uint64_t seed, NetworkFaults faults) {
  GameNetwork net(2, seed, faults);
  net.at(kWhite).name = "Ann";
  net.at(kWhite).contacts[net.id(kBlack)].name = "Benny";
  net.at(kBlack).name = "Ben";
  net.at(kBlack).contacts[net.id(kWhite)].name = "Annie";
  return net;
}

// Each step waits until the player's own view offers it, then takes it.
void play(GameNetwork& net, const std::string& id, const std::vector<Step>& steps) {
  // Each call builds fresh caches over the same network; the predicate below polls only the acting
  // player's own installation.
  Eyes eyes[] = {Eyes(net, kWhite), Eyes(net, kBlack)};
  for (const Step& s : steps) {
    // Under faults a step's precondition (an accepted invitation, the opponent's last move) may
    // not have arrived yet, so the loop runs the network until the actor's own view offers the
    // step, at most `kSweeps` sweeps.
    ASSERT_TRUE(net.run_until([&] { return eyes[s.player].offers(id, s.action, s.move); }, kSweeps))
        << "player " << s.player << " never saw " << s.action << " " << s.move;
    // The command is issued only after the actor's own view offers it, so a rejection here points
    // at the game code rather than at timing.
    ASSERT_TRUE(net.chess_action(s.player, id, s.action, s.move)) << s.action << " " << s.move;
  }
}

const ChessGame& copy_of(const GameNetwork& net, std::size_t at, const std::string& id) {
  const ChessGame* g = find_chess_game(net.at(at).chess.games, id);
  EXPECT_NE(g, nullptr);
  // A missing game has already been recorded as a failure; the shared empty game lets callers keep
  // using a reference instead of dereferencing null.
  static const ChessGame none;
  return g != nullptr ? *g : none;
}

// The lines each side posted, as {stage, text}, in posting order.
std::vector<std::pair<std::string, std::string>> lines_of(const GameNetwork& net, std::size_t at,
                                                          const std::string& id) {
  std::vector<std::pair<std::string, std::string>> out;
  // Keys have the form `game:chess:<id>:<stage>`; for example, with this prefix,
  // "game:chess:abc:start" yields the stage "start".
  const std::string prefix = "game:chess:" + id + ":";
  for (const GameChatLine& l : net.at(at).lines) {
    EXPECT_TRUE(l.key.starts_with(prefix)) << l.key;
    // Every line must be posted in the conversation with the other installation.
    EXPECT_EQ(l.conversation, net.id(1 - at));
    out.emplace_back(l.key.substr(prefix.size()), l.text);
  }
  return out;
}

// Quiet, equal copies with the same position and result.
void expect_settled(GameNetwork& net, const std::string& id) {
  // Copies are compared only after no message is left in flight; comparing earlier could catch a
  // legitimate lag.
  ASSERT_TRUE(net.run_until_quiet(kSweeps));
  const ChessGame& w = copy_of(net, kWhite, id);
  const ChessGame& b = copy_of(net, kBlack, id);
  EXPECT_EQ(chess_copy_difference(w, b), "");
  // Each view is built for its owner's id, yet the position and result must match across both
  // sides.
  OrderedJson vw = chess_game_view(w, net.id(kWhite));
  OrderedJson vb = chess_game_view(b, net.id(kBlack));
  EXPECT_EQ(vw["fen"], vb["fen"]);
  EXPECT_EQ(vw["result"], vb["result"]);
  EXPECT_EQ(net.at(kWhite).chess.error, std::nullopt);
  EXPECT_EQ(net.at(kBlack).chess.error, std::nullopt);
}

using Lines = std::vector<std::pair<std::string, std::string>>;

struct Script {
  const char* name;
  std::vector<Step> steps;
  Lines white_lines;
  Lines black_lines;
  // A null result is compared as the text "none", the same as an absent `chess_result_text`.
  const char* result;  // nullptr: none
};

std::vector<Script> scripts() {
  const Lines white_start = {{"invite", "Chess · Ann invited Benny to play"},
                             {"start", "Chess · Game started · Ann vs Benny"}};
  const Lines black_start = {{"invite", "Chess · Annie invited Ben to play"},
                             {"start", "Chess · Game started · Annie vs Ben"}};
  // `l` is taken by value, so each call returns a new list and leaves the shared start lines
  // untouched.
  auto plus = [](Lines l, std::string stage, std::string text) {
    l.emplace_back(std::move(stage), std::move(text));
    return l;
  };
  // Every game script except the two invitation scripts starts with Black accepting.
  const Step accept{kBlack, "accept", ""};
  return {
      {"Fool's mate around a declined draw",
       {accept,
        {kWhite, "move", "f2f3"},
        {kBlack, "move", "e7e5"},
        {kWhite, "draw", ""},
        {kBlack, "drawno", ""},
        {kWhite, "move", "g2g4"},
        {kBlack, "move", "d8h4"}},
       plus(white_start, "result", "Chess · Benny won by checkmate · game ended"),
       plus(black_start, "result", "Chess · Ben won by checkmate · game ended"),
       "Black wins by checkmate"},
      {"resignation",
       {accept, {kWhite, "move", "e2e4"}, {kBlack, "resign", ""}},
       plus(white_start, "result", "Chess · Ann won by resignation · game ended"),
       plus(black_start, "result", "Chess · Annie won by resignation · game ended"),
       "White wins by resignation"},
      {"agreed draw",
       {accept, {kWhite, "move", "e2e4"}, {kBlack, "draw", ""}, {kWhite, "drawyes", ""}},
       plus(white_start, "result", "Chess · Draw · agreed · game ended"),
       plus(black_start, "result", "Chess · Draw · agreed · game ended"),
       "Draw · agreed"},
      {"declined invitation",
       {{kBlack, "decline", ""}},
       {{"invite", "Chess · Ann invited Benny to play"}, {"close", "Chess · Benny declined the invitation · game closed"}},
       {{"invite", "Chess · Annie invited Ben to play"}, {"close", "Chess · Ben declined the invitation · game closed"}},
       nullptr},
      {"canceled invitation",
       {{kWhite, "cancel", ""}},
       {{"invite", "Chess · Ann invited Benny to play"}, {"close", "Chess · Invitation canceled · game closed"}},
       {{"invite", "Chess · Annie invited Ben to play"}, {"close", "Chess · Invitation canceled · game closed"}},
       nullptr},
  };
}

// Every script is replayed under each of 12 seeds, so the same steps meet different loss,
// duplicate and reordering patterns.
TEST(ChessNetwork, ScriptedGamesOverBadAir) {
  for (const Script& script : scripts()) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::string(script.name) + ", seed " + std::to_string(seed));
      GameNetwork net = two_players(seed, kBadAir);
      auto id = net.invite_chess(kWhite, kBlack);
      ASSERT_TRUE(id);
      play(net, *id, script.steps);
      expect_settled(net, *id);
      EXPECT_EQ(lines_of(net, kWhite, *id), script.white_lines);
      EXPECT_EQ(lines_of(net, kBlack, *id), script.black_lines);
      auto result = chess_result_text(copy_of(net, kWhite, *id));
      // For example, Fool's mate ends with "Black wins by checkmate" on White's copy, while each
      // side's result line names the winner as that side knows them ("Benny" at White, "Ben" at
      // Black).
      EXPECT_EQ(result ? std::string(*result) : std::string("none"), script.result ? script.result : "none");
    }
  }
}

// White's and Black's display names of the winner in a result text, as the
// save rewrites it on each installation.
std::string result_line(const GameNetwork& net, std::size_t at, std::string_view result) {
  // Texts that start with neither prefix, such as "Draw · agreed", pass through unchanged.
  std::string text(result);
  for (auto [prefix, player] : {std::pair{std::string_view("White wins"), kWhite},
                                std::pair{std::string_view("Black wins"), kBlack}}) {
    // At most one prefix can match; for example, "Black wins by stalemate"-style texts are not
    // produced, but "Black wins by resignation" on Black's side becomes "Ben won by resignation".
    if (result.starts_with(prefix)) {
      text = net.display_name(at, net.id(player)) + " won" + std::string(result.substr(prefix.size()));
    }
  }
  return "Chess · " + text + " · game ended";
}

TEST(ChessNetwork, SeededRandomGameToItsResult) {
  // Seeds whose games end within about a hundred plies (by insufficient
  // material and by stalemate), which keeps the sanitizer run short.
  for (std::uint64_t seed : {3, 7}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GameNetwork net = two_players(seed, kBadAir);
    auto id = net.invite_chess(kWhite, kBlack);
    ASSERT_TRUE(id);
    play(net, *id, {{kBlack, "accept", ""}});
    Eyes eyes[] = {Eyes(net, kWhite), Eyes(net, kBlack)};
    std::mt19937_64 pick(seed);
    for (std::size_t ply = 0;; ++ply) {
      // White moves on even plies because the random moves start right after the acceptance.
      const std::size_t mover = ply % 2 == 0 ? kWhite : kBlack;
      const OrderedJson* view = nullptr;
      ASSERT_TRUE(net.run_until(
          [&] {
            view = eyes[mover].view(*id);
            return view != nullptr && (!(*view)["legal"].empty() || !(*view)["result"].is_null());
          },
          kSweeps));
      // The loop ends only through this break, once the mover's own view shows a result.
      if (!(*view)["result"].is_null()) break;
      // A random legal move, a capture when the board offers one, so that
      // the game reaches its result within a few hundred plies.
      std::vector<std::string> choice;
      for (const OrderedJson& m : (*view)["legal"]) {
        const std::string text = m;
        // Moves are coordinate text such as "e2e4": characters 2 and 3 give the target, here file
        // 4 and rank 3.
        const int file = text[2] - 'a', rank = text[3] - '1';
        // The board is indexed from rank 8 downward, so rank 3 is row 4; a non-empty target square
        // counts as a capture.
        if ((*view)["board"][7 - rank][file] != "") choice.push_back(text);
      }
      if (choice.empty()) choice = (*view)["legal"].get<std::vector<std::string>>();
      // The picker is seeded with the same seed as the network, so each seed replays one fixed
      // game.
      std::string move = choice[std::uniform_int_distribution<std::size_t>(0, choice.size() - 1)(pick)];
      ASSERT_TRUE(net.chess_action(mover, *id, "move", move));
    }
    expect_settled(net, *id);
    const ChessGame& w = copy_of(net, kWhite, *id);
    auto result = chess_result_text(w);
    ASSERT_TRUE(result);
    // More than ten recorded moves shows the result came from play, not from an early end.
    EXPECT_GT(w.moves.size(), 10u);
    EXPECT_EQ(lines_of(net, kWhite, *id),
              (Lines{{"invite", "Chess · Ann invited Benny to play"},
                     {"start", "Chess · Game started · Ann vs Benny"},
                     {"result", result_line(net, kWhite, *result)}}));
    EXPECT_EQ(lines_of(net, kBlack, *id),
              (Lines{{"invite", "Chess · Annie invited Ben to play"},
                     {"start", "Chess · Game started · Annie vs Ben"},
                     {"result", result_line(net, kBlack, *result)}}));
  }
}

TEST(ChessNetwork, CrossingInvitationsKeepTheSmallerId) {
  const std::string x = "11111111111111111111111111111111";
  const std::string y = "22222222222222222222222222222222";
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    for (bool x_from_white : {true, false}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (x_from_white ? ", X from White" : ", X from Black"));
      GameNetwork net = two_players(seed, kBadAir);
      const std::size_t x_inviter = x_from_white ? kWhite : kBlack;
      const std::size_t y_inviter = 1 - x_inviter;
      // The fed bytes fix each inviter's next game id, as the two assertions after this check: X
      // is the smaller id whichever side sends it.
      net.feed_bytes(x_inviter, Bytes(16, 0x11));
      net.feed_bytes(y_inviter, Bytes(16, 0x22));
      ASSERT_EQ(net.invite_chess(x_inviter, y_inviter), x);
      ASSERT_EQ(net.invite_chess(y_inviter, x_inviter), y);
      // Both invitations cross in flight; once quiet, both installations must agree that X stays
      // an open offer and Y is canceled.
      ASSERT_TRUE(net.run_until_quiet(kSweeps));

      for (std::size_t at : {kWhite, kBlack}) {
        EXPECT_EQ(copy_of(net, at, x).phase, ChessPhase::offer);
        EXPECT_EQ(copy_of(net, at, y).phase, ChessPhase::canceled);
      }
      EXPECT_EQ(chess_copy_difference(copy_of(net, kWhite, x), copy_of(net, kBlack, x)), "");
      EXPECT_EQ(chess_copy_difference(copy_of(net, kWhite, y), copy_of(net, kBlack, y)), "");

      const std::string y_key = "game:chess:" + y + ":close";
      // Only Y's inviter posts the close line; the side that received Y never shows it as a game.
      EXPECT_EQ(net.line(y_inviter, y_key), "Chess · Invitation canceled · game closed");
      EXPECT_EQ(net.line(x_inviter, y_key), std::nullopt);
      const std::vector<GameNotification> canceled = {{net.id(y_inviter), "Chess invitation canceled"}};
      auto notices = [&](std::size_t at, std::string_view text) {
        std::vector<GameNotification> out;
        for (const GameNotification& n : net.at(at).notifications) {
          if (n.text == text) out.push_back(n);
        }
        return out;
      };
      // The side that received Y is told that its inviter canceled it, exactly once despite
      // duplicated messages.
      EXPECT_EQ(notices(x_inviter, "Chess invitation canceled"), canceled);
      EXPECT_TRUE(notices(y_inviter, "Chess invitation canceled").empty());
      // Only the surviving invitation asks for an answer, at its invitee.
      EXPECT_EQ(notices(y_inviter, "Chess invitation · open Games to respond").size(), 1u);
      EXPECT_TRUE(notices(x_inviter, "Chess invitation · open Games to respond").empty());
    }
  }
}

TEST(ChessNetwork, BlacksAnswerCrossingTheCancelEndsCanceledAndQuiet) {
  // White cancels before the first move while Black's resignation, or
  // Black's answer to White's draw offer, is under way: both copies must end
  // canceled and equal, and nothing may stay pending.
  struct Crossing {
    const char* name;
    std::vector<Step> before;  // settled before the crossing
    std::string black;         // Black's command crossing White's cancel
  };
  const std::vector<Crossing> crossings = {
      {"resign", {}, "resign"},
      {"draw accepted", {{kWhite, "draw", ""}}, "drawyes"},
      {"draw refused", {{kWhite, "draw", ""}}, "drawno"},
  };
  for (const Crossing& c : crossings) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      // Both send orders are tried, because faults can make either command arrive first at the
      // other side.
      for (bool cancel_first : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) +
                     (cancel_first ? ", cancel first" : ", Black first"));
        GameNetwork net = two_players(seed, kBadAir);
        auto id = net.invite_chess(kWhite, kBlack);
        ASSERT_TRUE(id);
        std::vector<Step> steps = {{kBlack, "accept", ""}};
        steps.insert(steps.end(), c.before.begin(), c.before.end());
        play(net, *id, steps);
        // The setup must be settled so that only the two crossing commands are in flight.
        ASSERT_TRUE(net.run_until_quiet(kSweeps));

        const std::size_t first = cancel_first ? kWhite : kBlack;
        const std::string first_action = cancel_first ? "cancel" : c.black;
        const std::string second_action = cancel_first ? c.black : "cancel";
        ASSERT_TRUE(net.chess_action(first, *id, first_action));
        ASSERT_TRUE(net.chess_action(1 - first, *id, second_action));
        ASSERT_TRUE(net.run_until_quiet(kSweeps)) << "a command stays pending";
        for (std::size_t at : {kWhite, kBlack}) {
          EXPECT_EQ(copy_of(net, at, *id).phase, ChessPhase::canceled) << at;
          // The cancel wins over a resignation or an accepted draw, so no result text remains on
          // either copy.
          EXPECT_EQ(chess_result_text(copy_of(net, at, *id)), std::nullopt) << at;
          EXPECT_EQ(net.line(at, "game:chess:" + *id + ":close"), "Chess · Invitation canceled · game closed") << at;
        }
        EXPECT_EQ(chess_copy_difference(copy_of(net, kWhite, *id), copy_of(net, kBlack, *id)), "");
      }
    }
  }
}

TEST(ChessNetwork, CommandCrossingTheRemovalOfTheGameIsAcknowledged) {
  // No random faults: the only lost message is the one dropped on purpose.
  GameNetwork net = two_players(7, {});
  auto id = net.invite_chess(kWhite, kBlack);
  ASSERT_TRUE(id);
  play(net, *id, {{kBlack, "accept", ""}, {kWhite, "move", "e2e4"}});
  ASSERT_TRUE(net.run_until_quiet(kSweeps));

  // Black offers a draw, lost on its way; White resigns meanwhile.
  ASSERT_TRUE(net.chess_action(kBlack, *id, "draw"));
  // Drops Black's draw offer, so it stays pending at Black until acknowledged.
  net.lose_in_flight();
  ASSERT_TRUE(net.chess_action(kWhite, *id, "resign"));
  net.deliver_all();  // the resignation lands and its acknowledgement comes back
  ASSERT_TRUE(copy_of(net, kWhite, *id).pending.empty());
  // White's resignation was acknowledged, while Black still holds the unanswered draw offer.
  ASSERT_EQ(copy_of(net, kBlack, *id).pending.size(), 1u);

  // White removes the finished game; Black's draw then meets the tombstone.
  ASSERT_TRUE(net.remove_chess_game(kWhite, *id));
  // Three sweeps are enough for the resent draw to reach the removed game and for its
  // acknowledgement to return.
  ASSERT_TRUE(net.run_until_quiet(3));
  EXPECT_TRUE(copy_of(net, kBlack, *id).pending.empty());
  EXPECT_EQ(copy_of(net, kWhite, *id).phase, ChessPhase::archived);
  // The acknowledgement from the archived copy covers everything Black sent, which is what lets
  // Black clear its pending offer.
  EXPECT_EQ(copy_of(net, kWhite, *id).received, copy_of(net, kBlack, *id).sent);
  // The resignation recorded before the removal stays on Black's copy.
  EXPECT_EQ(chess_result_text(copy_of(net, kBlack, *id)), "Black wins by resignation");
  EXPECT_TRUE(active_chess_games(net.at(kWhite).chess.games).empty());
}

TEST(ChessNetwork, FailingSaverHoldsTheCommandUntilStorageIsFree) {
  GameNetwork net = two_players(3, kBadAir);
  auto id = net.invite_chess(kWhite, kBlack);
  ASSERT_TRUE(id);
  play(net, *id, {{kBlack, "accept", ""}});
  ASSERT_TRUE(net.run_until_quiet(kSweeps));

  // From here, Black can neither store White's move nor, it follows, acknowledge it.
  net.at(kBlack).saves_fail = true;
  ASSERT_TRUE(net.chess_action(kWhite, *id, "move", "e2e4"));
  // The network never goes quiet because White keeps the unacknowledged move pending and
  // resending.
  EXPECT_FALSE(net.run_until_quiet(5));
  EXPECT_TRUE(copy_of(net, kBlack, *id).moves.empty());
  EXPECT_EQ(net.at(kBlack).chess.error, "Could not save chess game. Please free storage and try again.");
  EXPECT_EQ(copy_of(net, kWhite, *id).pending.size(), 1u);

  net.at(kBlack).saves_fail = false;
  // Once saving works again, the held move is stored and acknowledged, and the copies settle.
  expect_settled(net, *id);
  EXPECT_EQ(copy_of(net, kBlack, *id).moves, std::vector<std::string>{"e2e4"});
  EXPECT_EQ(copy_of(net, kBlack, *id).received, 2);
}

TEST(ChessNetwork, BlockedOpponentGetsNothing) {
  GameNetwork net = two_players(5, {});
  auto id = net.invite_chess(kWhite, kBlack);
  ASSERT_TRUE(id);
  // Blocking happens after the invitation was issued; losing the in-flight copy forces a resend
  // that now has to pass the peer check.
  net.at(kWhite).contacts[net.id(kBlack)].blocked = true;
  net.lose_in_flight();
  net.sweep();
  EXPECT_EQ(net.queued(), 0u);  // the outbox skips a peer who fails the check
  // White's commands toward a blocked opponent are refused.
  EXPECT_FALSE(net.chess_action(kWhite, *id, "cancel"));
  net.at(kWhite).contacts[net.id(kBlack)].blocked = false;
  // After unblocking, the resent invitation reaches Black, which still sees an open offer because
  // the cancel was refused.
  EXPECT_TRUE(net.run_until_quiet(kSweeps));
  EXPECT_EQ(copy_of(net, kBlack, *id).phase, ChessPhase::offer);
}

// ------------------------------------------------------- the network itself

// Sends `n` numbered messages from installation 0 to 1 and answers the bodies
// in the order they arrive.
std::vector<std::string> carry(NetworkFaults faults, int n) {
  GameNetwork net(2, 9, faults);
  std::vector<std::string> arrived;
  // The engine records bodies in arrival order and answers nothing, so delivery stops after one
  // round.
  net.add_engine({GameKind::table,
                  [&](GameNetwork&, std::size_t at, const GameWire& w) {
                    // Every delivery must reach installation 1 from installation 0.
                    EXPECT_EQ(at, 1u);
                    EXPECT_EQ(w.from, net.id(0));
                    EXPECT_EQ(w.group, "0123456789abcdef");
                    arrived.push_back(w.body);
                    return GameOutputList{};
                  },
                  {},
                  {}});
  GameOutputList out;
  for (int i = 0; i < n; ++i) {
    out.push_back(GameMessage{net.id(1), "0123456789abcdef", std::to_string(i), GameKind::table});
  }
  // A message to an id with no installation must not reach the engine; otherwise the checks above
  // fail or the body shows up in the list.
  out.push_back(GameMessage{"5555555555555555", "", "to nobody", GameKind::table});
  net.deliver(0, std::move(out));
  net.deliver_all();
  return arrived;
}

TEST(GameNetwork, FaultsAreDrawnPerMessage) {
  std::vector<std::string> in_order;
  for (int i = 0; i < 1000; ++i) in_order.push_back(std::to_string(i));
  EXPECT_EQ(carry({}, 1000), in_order);
  EXPECT_TRUE(carry({1.0, 0, false}, 1000).empty());
  EXPECT_EQ(carry({0, 1.0, false}, 1000).size(), 2000u);

  std::vector<std::string> lossy = carry({0.3, 0, false}, 1000);
  // With a loss chance of 0.3, about 700 of 1000 arrive; the 600 to 800 window tolerates the
  // spread.
  EXPECT_GT(lossy.size(), 600u);
  EXPECT_LT(lossy.size(), 800u);
  // Bodies are compared as numbers, because in string order "10" sorts before "9"; losses alone
  // must keep the sending order.
  EXPECT_TRUE(std::is_sorted(lossy.begin(), lossy.end(),
                             [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); }));

  std::vector<std::string> shuffled = carry({0, 0, true}, 1000);
  EXPECT_NE(shuffled, in_order);
  // Both lists are sorted the same way, so equality shows that every message arrived exactly once,
  // only reordered.
  std::sort(shuffled.begin(), shuffled.end());
  std::vector<std::string> sorted = in_order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(shuffled, sorted);
}

TEST(GameNetwork, RecordsLinesByKeyAndNotifications) {
  GameNetwork net(2, 1);
  net.deliver(0, {GameChatLine{"game:chess:a:start", "p", "one"}, GameChatLine{"game:chess:a:result", "p", "two"},
                  GameChatLine{"chess:a:start", "p", "not a game line"}, GameChatLine{"game:chess:a:start", "p", "three"},
                  GameNotification{"p", "hello"}});
  // A repeated key replaces the earlier line in its place ("three" keeps the first slot), and a
  // key outside `game:` is not recorded.
  EXPECT_EQ(net.at(0).lines, (std::vector<GameChatLine>{{"game:chess:a:start", "p", "three"},
                                                         {"game:chess:a:result", "p", "two"}}));
  EXPECT_EQ(net.at(0).notifications, (std::vector<GameNotification>{{"p", "hello"}}));
  // Lines and notifications go only to the installation they were delivered to.
  EXPECT_TRUE(net.at(1).lines.empty());
}

TEST(GameNetwork, HooksReadTheContactAndGroupTables) {
  GameNetwork net(3, 2);
  const std::string me = net.id(0), friend_id = net.id(1), other = net.id(2), stranger = "5555555555555555";
  // With a blank own name, the own id is shown as "You"; a contact without a name and an unknown
  // id get fallback names.
  net.at(0).name = " ";
  net.at(0).contacts[other].accepted = false;
  net.at(0).groups["00000000000000aa"] = GameGroup{{me, friend_id, other}, true};
  net.at(0).groups["00000000000000bb"] = GameGroup{{me, friend_id}, false};
  net.at(0).groups["00000000000000cc"] = GameGroup{{friend_id, other}, true};

  EXPECT_EQ(net.display_name(0, me), "You");
  EXPECT_EQ(net.display_name(0, friend_id), "Player 2");
  EXPECT_EQ(net.display_name(0, stranger), "Friend");

  struct Case {
    const char* what;
    std::string group;
    std::string member;
    bool passes;
  };
  // Without a group, a member passes only as the own id or an accepted contact; with a group, it
  // needs an active group that holds both the own id and the member, and acceptance does not
  // matter there.
  const Case cases[] = {
      {"own id, no group", "", me, true},
      {"accepted contact, no group", "", friend_id, true},
      {"contact not accepted, no group", "", other, false},
      {"stranger, no group", "", stranger, false},
      {"own id in the group", "00000000000000aa", me, true},
      {"member not accepted", "00000000000000aa", other, true},
      {"not a member", "00000000000000aa", stranger, false},
      {"inactive group", "00000000000000bb", friend_id, false},
      {"group without the own id", "00000000000000cc", friend_id, false},
      {"unknown group", "00000000000000dd", me, false},
  };
  for (const Case& c : cases) EXPECT_EQ(net.member_check(0, c.group, c.member), c.passes) << c.what;
  EXPECT_FALSE(net.peer_check(0, other));
  // A contact without a key fails the peer check, and the group check too, even as an accepted
  // member of an active group.
  net.at(0).contacts[friend_id].has_key = false;
  EXPECT_FALSE(net.peer_check(0, friend_id));
  EXPECT_FALSE(net.member_check(0, "00000000000000aa", friend_id));
}

}  // namespace
}  // namespace sorvane::chess_network_test
