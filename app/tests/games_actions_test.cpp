// The games module of the "ext" command on complete applications (AppMesh),
// called through the command handler as the window calls it: argument
// readers, immediate refusals, the players' actions, invitations, removals,
// solo matches against Sor, save failures, the games state and the games
// section of the snapshot.
#include "sorvane/app/games/games_actions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "command_shell.h"
#include "messenger_test_util.h"
#include "sorvane/app/games/games_host.h"
#include "sorvane/app/games/games_state.h"
#include "sorvane/app/messenger/contacts.h"
#include "sorvane/core/games/table_rules.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace app_test;

// Node indices, used both for the mesh and for shells. kGroup has no "g:" prefix; join_group adds
// it, and some invitations pass it either way.
constexpr std::size_t A = 0, B = 1, C = 2;
const std::string kGroup = "00000000000000ff";
const std::string kStranger = "0123456789abcdef";  // no peers row anywhere
// The refusal for any action the game rules turn down. kSaveError is the refusal when a game file
// cannot be written.
const std::string kRefused = "This action is not available. Wait for the latest game update, then try again.";
const std::string kSaveError = "Could not save game. Free storage and try again.";

// Keys in the object's iteration order. The tests compare these lists to fix the order of fields
// in the output, not just which fields exist.
std::vector<std::string> keys_of(const OrderedJson& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

// Thirty-two lower-case hex digits, the form hex_string gives sixteen bytes.
bool is_game_id(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class GamesActions : public ::testing::Test {
 protected:
  AppMesh mesh{3};
  // After the mesh: each shell holds its node's Messenger until it ends.
  std::vector<std::unique_ptr<CommandShell>> shells;

  // Every node accepts the other two, so no invitation is refused for lack of acceptance. The
  // shells are pushed in the order A, B, C, which keeps shells[i] on node i.
  void SetUp() override {
    ASSERT_TRUE(name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}, {C, "Cy"}}));
    for (std::size_t i : {A, B, C}) {
      for (std::size_t j : {A, B, C})
        if (i != j) {
          ASSERT_TRUE(set_peer_flag(*db_lock(mesh[i]), id(j), PeerFlag::Accepted, 1).ok());
        }
      shells.push_back(std::make_unique<CommandShell>(mesh.messenger(i)));
    }
  }

  // Stores the same group on each listed node: name "Pals", admin A, all three members. Nodes left
  // out of the list do not know the group.
  void join_group(std::initializer_list<std::size_t> nodes) {
    for (std::size_t i : nodes)
      ASSERT_TRUE(save_group(*db_lock(mesh[i]), "g:" + kGroup, "Pals", "🎲", 3, id(A), {id(A), id(B), id(C)}, 1,
                             true));
  }

  std::string id(std::size_t i) { return mesh.id_text(i); }

  // Builds the call the window sends: module, action and args in one JSON object, dumped to text
  // for the "ext" command. The outcome pairs success with the answer or refusal text.
  CommandOutcome ext(std::size_t i, const std::string& action, const OrderedJson& args) {
    OrderedJson call = OrderedJson::object();
    call["module"] = "games";
    call["action"] = action;
    call["args"] = args;
    return shells[i]->call("ext", call.dump());
  }

  // The new game's id of an invitation that must pass.
  std::string invited(std::size_t i, const std::string& action, const OrderedJson& args) {
    CommandOutcome r = ext(i, action, args);
    EXPECT_TRUE(r.first) << action << " " << args.dump() << ": " << r.second;
    // An empty id after a failed invitation; the failure itself is already recorded by the
    // expectation above.
    if (!r.first) return "";
    std::string game = OrderedJson::parse(r.second).at("id").get<std::string>();
    EXPECT_TRUE(is_game_id(game)) << game;
    return game;
  }

  OrderedJson state(std::size_t i) { return games_state_json(mesh[i]); }

  std::uint64_t waiting(std::size_t i) { return games_snapshot_section(mesh[i]).at("waiting").get<std::uint64_t>(); }

  std::optional<TableGame> table(std::size_t i, const std::string& game) {
    return with_games(mesh[i], [&](GamesState& g) { return find_table_game(g.stores->table.games, game); });
  }

  // find_chess_game gives a pointer into the store. It is copied inside with_games, so the copy
  // stays valid after the games lock is released.
  std::optional<ChessGame> chess(std::size_t i, const std::string& game) {
    return with_games(mesh[i], [&](GamesState& g) -> std::optional<ChessGame> {
      if (const ChessGame* found = find_chess_game(g.stores->chess.games, game)) return *found;
      return std::nullopt;
    });
  }

  std::vector<SoloMatch> solo(std::size_t i) {
    return with_games(mesh[i], [](GamesState& g) { return g.stores->solo; });
  }

  // The game messages a sent b.
  std::size_t sent_count(std::size_t a, std::size_t b) {
    // Counts only chess, table and imposter messages, so other traffic between the nodes does not
    // change the count.
    std::size_t n = 0;
    for (const auto& msg : sent_messages(mesh, a, b)) {
      const std::string kind = msg.value("k", "");
      n += kind == "chess" || kind == "table" || kind == "imposter" ? 1 : 0;
    }
    return n;
  }

  void sweep_all() {
    for (std::size_t i : {A, B, C}) mesh.run(games_sweep(mesh[i], std::nullopt));
  }

  // Between failed checks, runs a games sweep on every node, for up to 30 seconds. This lets a
  // condition wait on updates the sweep sends or resends.
  bool settle(const std::function<bool()>& done) {
    return mesh.eventually(
        [&] {
          if (done()) return true;
          sweep_all();
          return false;
        },
        30s);
  }

  // A path where the file cannot be written: a folder in its place.
  void block_file(std::size_t i, const std::string& name) {
    // Removes the file and puts a non-empty folder at its path, so any save of that file fails
    // until unblock_file removes the folder tree.
    const fs::path file = mesh.folder(i) / name;
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
  }
  void unblock_file(std::size_t i, const std::string& name) { fs::remove_all(mesh.folder(i) / name); }
};

// An empty argument object, for actions that take no arguments.
const OrderedJson kNone = OrderedJson::object();

// ------------------------------------------------------------ argument readers

TEST(GamesArgs, TheCellIsAWholeNumberWithinThe32BitRangeElseMinusOne) {
  // arg_cell accepts only a JSON integer within the 32-bit range; every other value gives -1. That
  // rules out integral floats, strings, booleans, out-of-range numbers, a missing key and a
  // non-object. Example: 4294967299 is 2^32+3, and -4294967293 is -2^32+3, so both would wrap to 3
  // if cut to 32 bits.
  struct Case {
    const char* args;
    std::int32_t want;
  } cases[] = {
      {R"({"at":3})", 3},
      {R"({"at":0})", 0},
      {R"({"at":-2147483648})", -2147483648},
      {R"({"at":2147483647})", 2147483647},
      {R"({"at":3.0})", -1},
      {R"({"at":"3"})", -1},
      {R"({"at":true})", -1},
      {R"({"at":4294967299})", -1},  // would be 3 cut to its low 32 bits
      {R"({"at":-4294967293})", -1},
      {R"({"at":18446744073709551615})", -1},
      {R"({"at":1e30})", -1},
      {R"({})", -1},
      {R"([3])", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(arg_cell(OrderedJson::parse(c.args), "at"), c.want) << c.args;
}

// Only the boolean true counts. A string, a number, false, a missing key or a non-object argument
// all read as off.
TEST(GamesArgs, OnlyTheValueTrueIsOn) {
  EXPECT_TRUE(arg_flag(OrderedJson::parse(R"({"on":true})"), "on"));
  for (const char* args : {R"({})", R"({"on":"true"})", R"({"on":1})", R"({"on":false})", "null", "[true]"})
    EXPECT_FALSE(arg_flag(OrderedJson::parse(args), "on")) << args;
}

TEST(GamesArgs, InvitationMembersPutTheOwnIdFirstAndOnce) {
  // Trace: the own id "a" goes first, the later "a"s are dropped, and the repeated "b" is kept. An
  // empty list still yields the own id alone.
  EXPECT_EQ(invitation_members("a", {"b", "a", "c", "b", "a"}), (std::vector<std::string>{"a", "b", "c", "b"}));
  EXPECT_EQ(invitation_members("a", {}), (std::vector<std::string>{"a"}));
}

TEST(GamesArgs, HexStringWritesTwoLowerCaseDigitsPerByte) {
  // Each byte gives two digits with a leading zero: 0x0f gives "0f", 0xa0 gives "a0".
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_string(bytes), "000fa0ff");
  EXPECT_EQ(hex_string({}), "");
}

// ------------------------------------------------------------ module actions

TEST_F(GamesActions, ImmediateRefusalsChangeAndSendNothing) {
  struct Case {
    std::string action;
    OrderedJson args;
    std::string text;
  } cases[] = {
      {"x", kNone, "unknown action x"},
      {"Chess", kNone, "unknown action Chess"},
      {"chess", {{"action", "invite"}}, "unknown chess action invite"},
      {"chess", {{"action", "ack"}}, "unknown chess action ack"},
      {"remove", {{"kind", "solo"}}, "unknown game kind solo"},
      {"chess-invite", {{"peer", ""}}, "They need a Sorvane version with chess first."},
      {"chess-invite", {{"peer", kStranger}}, "They need a Sorvane version with chess first."},
      {"table-invite",
       {{"kind", "four"}, {"members", {kStranger}}},
       "Everyone needs a Sorvane version with table games."},
      {"imposter-invite",
       {{"group", kGroup}, {"members", {id(B), kStranger}}, {"category", "Food"}, {"mode", "typed"}},
       "Everyone needs a Sorvane version with Imposter."},
  };
  // A alone knows the group, so the imposter case can name it; it is still refused, because the
  // stranger has no peers row.
  join_group({A});
  // Taken before the calls, to show that no refusal announces a change, sends a game message or
  // stores a game. Action names are matched case-sensitively: "Chess" is unknown.
  const int changes = mesh.ui(A).changes();
  const std::size_t to_b = sent_count(A, B);
  for (const Case& c : cases) EXPECT_EQ(ext(A, c.action, c.args), rejected(c.text)) << c.action;
  EXPECT_EQ(mesh.ui(A).changes(), changes);
  EXPECT_EQ(sent_count(A, B), to_b);
  with_games(mesh[A], [](GamesState& g) {
    EXPECT_TRUE(g.stores->chess.games.empty());
    EXPECT_TRUE(g.stores->table.games.empty());
    EXPECT_TRUE(g.stores->imposter.games.empty());
  });
}

TEST_F(GamesActions, TheScreenFlagIsOnOnlyForTrueAndAnnouncesNothing) {
  const int changes = mesh.ui(A).changes();
  // Each pass first turns the flag on, then checks that one of the values that are not true turns
  // it off again. Neither call counts as a UI change.
  for (const OrderedJson& off :
       {kNone, OrderedJson{{"on", "true"}}, OrderedJson{{"on", 1}}, OrderedJson{{"on", false}}}) {
    ASSERT_EQ(ext(A, "screen", {{"on", true}}), answered("null"));
    EXPECT_TRUE(mesh[A].games.lock()->screen);
    EXPECT_EQ(ext(A, "screen", off), answered("null")) << off.dump();
    EXPECT_FALSE(mesh[A].games.lock()->screen) << off.dump();
  }
  EXPECT_EQ(mesh.ui(A).changes(), changes);
}

// A chess game through the module only: the invitation answers its id, each
// action the id object after it was sent, and what the rules refuse the
// module's own sentence.
TEST_F(GamesActions, ChessThroughTheModule) {
  const int changes = mesh.ui(A).changes();
  const std::size_t to_b = sent_count(A, B);
  const std::string game = invited(A, "chess-invite", {{"peer", id(B)}});
  // Both the announcement and the send happen before the invitation answers.
  EXPECT_GT(mesh.ui(A).changes(), changes) << "announced before the answer";
  EXPECT_EQ(sent_count(A, B), to_b + 1) << "sent before the answer";
  ASSERT_TRUE(mesh.eventually([&] { return chess(B, game).has_value(); }));
  // A second invitation to the same peer is refused while the first game is still open.
  EXPECT_EQ(ext(A, "chess-invite", {{"peer", id(B)}}),
            rejected("Finish your current game with this person first, or remove old finished games."));

  // An offer that is not yet accepted cannot be removed.
  EXPECT_EQ(ext(B, "remove", {{"kind", "chess"}, {"id", game}}),
            rejected("Waiting for the final update to reach everyone."))
      << "still an offer";
  EXPECT_EQ(ext(B, "chess", {{"id", game}, {"action", "accept"}}), answered(R"({"id":null})"));
  ASSERT_TRUE(settle([&] { return chess(A, game)->phase == ChessPhase::play; }));
  EXPECT_EQ(ext(B, "chess", {{"id", game}, {"action", "move"}, {"move", "e7e5"}}), rejected(kRefused))
      << "White moves first";
  // A draw offer ignores the move given with it.
  EXPECT_EQ(ext(A, "chess", {{"id", game}, {"action", "draw"}, {"move", "e2e4"}}), answered(R"({"id":null})"));
  EXPECT_TRUE(chess(A, game)->moves.empty());
  EXPECT_EQ(ext(A, "remove", {{"kind", "chess"}, {"id", game}}),
            rejected("Waiting for the final update to reach everyone."))
      << "in play without a result";

  // A's acknowledgements are lost for a while, so that the resignation is
  // still pending however quickly it travels.
  mesh.radio().drop_if([a = mesh.id(A), b = mesh.id(B)](std::uint64_t from, std::uint64_t to, const Bytes&) {
    return from == a && to == b;
  });
  // The resignation is still pending here, because A's acknowledgements are being dropped.
  EXPECT_EQ(ext(B, "chess", {{"id", game}, {"action", "resign"}}), answered(R"({"id":null})"));
  EXPECT_EQ(ext(B, "remove", {{"kind", "chess"}, {"id", game}}),
            rejected("Waiting for the final update to reach everyone."))
      << "the resignation is still pending";
  // An empty filter stops the dropping, so the acknowledgements can get through.
  mesh.radio().drop_if({});
  ASSERT_TRUE(settle([&] { return chess(B, game)->pending.empty() && chess(A, game)->pending.empty(); }));
  const ChessGame before = *chess(B, game);
  // Removal archives the game and clears its moves, resignation and draw offer, with draw_ply
  // reset to -1. It keeps the sent and received counts and who played White.
  EXPECT_EQ(ext(B, "remove", {{"kind", "chess"}, {"id", game}}), answered(R"({"id":null})"));
  const ChessGame after = *chess(B, game);
  EXPECT_EQ(after.phase, ChessPhase::archived);
  EXPECT_TRUE(after.moves.empty() && after.resigned.empty() && after.draw_by.empty());
  EXPECT_EQ(after.draw_ply, -1);
  EXPECT_EQ(after.received, before.received);
  EXPECT_EQ(after.sent, before.sent);
  EXPECT_EQ(after.white, before.white);
  // Removed again: the record is written once more.
  EXPECT_EQ(ext(B, "remove", {{"kind", "chess"}, {"id", game}}), answered(R"({"id":null})"));
  // Archived games are left out of the games state.
  EXPECT_TRUE(state(B)["chess"].empty());
}

TEST_F(GamesActions, TableInvitationLimits) {
  // The cases run in order on A, and later ones depend on earlier ones. "The same open game" is
  // refused because the first case already opened four with B in this group, named here without
  // its "g:" prefix.
  join_group({A, B, C});
  const OrderedJson g = "g:" + kGroup;
  struct Case {
    std::string what;
    OrderedJson args;
    bool passes;
  } cases[] = {
      {"four with two members and a group", {{"kind", "four"}, {"group", g}, {"members", {id(B)}}}, true},
      {"the same open game", {{"kind", "four"}, {"group", kGroup}, {"members", {id(B)}}}, false},
      {"four with three members", {{"kind", "reversi"}, {"group", g}, {"members", {id(B), id(C)}}}, false},
      {"own id repeated, no group", {{"kind", "four"}, {"members", {id(A), id(B), id(A)}}}, true},
      {"dice with two members", {{"kind", "dice"}, {"group", g}, {"members", {id(B)}}, {"mode", "app"}}, false},
      {"dice without a group", {{"kind", "dice"}, {"members", {id(B), id(C)}}, {"mode", "app"}}, false},
      {"dice naming a friend twice",
       {{"kind", "dice"}, {"group", g}, {"members", {id(B), id(C), id(B)}}, {"mode", "app"}},
       false},
      {"dice with a bad mode", {{"kind", "dice"}, {"group", g}, {"members", {id(B), id(C)}}, {"mode", "typed"}},
       false},
      {"unknown kind", {{"kind", "go"}, {"group", g}, {"members", {id(B)}}}, false},
      {"dice, spoken", {{"kind", "dice"}, {"group", g}, {"members", {id(B), id(C)}}, {"mode", "spoken"}}, true},
  };
  for (const Case& c : cases) {
    CommandOutcome r = ext(A, "table-invite", c.args);
    if (c.passes) {
      ASSERT_TRUE(r.first) << c.what << ": " << r.second;
    } else {
      EXPECT_EQ(r, rejected("Could not invite. Finish this game with these players or check the connection."))
          << c.what;
    }
  }
  // Three invitations passed: four in the group, four without a group, and spoken dice. The game
  // with no group has A once and then B, as invitation_members builds it.
  auto games = with_games(mesh[A], [](GamesState& s) { return s.stores->table.games; });
  ASSERT_EQ(games.size(), 3u);
  for (const TableGame& game : games) {
    if (game.group.empty()) {
      EXPECT_EQ(game.members, (IdList{id(A), id(B)}));
    }
    if (game.kind == "dice") {
      EXPECT_EQ(game.mode, "spoken");
    }
  }
  // Nine players: the own id and eight more, beyond what dice takes.
  std::vector<std::string> nine;
  // Eight ids alternating C and B, so the request holds A plus eight more, with repeats.
  // invite_table_game gives it no id.
  for (int k = 0; k < 8; ++k) nine.push_back(id(k % 2 ? B : C));
  TableInvitation request{"dice", kGroup, invitation_members(id(A), nine), "app", {}};
  EXPECT_FALSE(invite_table_game(mesh[A], request).id);
}

TEST_F(GamesActions, BoardKindsNeedTheBoardsTagAndModeApp) {
  // The last field lists members holding the boards tag. B is missing from it, so dots is refused.
  TableInvitation dots{"dots", "", {id(A), id(B)}, "app", {id(A)}};
  EXPECT_FALSE(invite_table_game(mesh[A], dots).id) << "B lacks the boards tag";
  dots.tagged = {id(A), id(B)};
  TableInvitation spoken = dots;
  spoken.kind = "four";
  spoken.mode = "spoken";
  // Even with both tagged, four in spoken mode is refused; dots in app mode then passes.
  EXPECT_FALSE(invite_table_game(mesh[A], spoken).id);
  EXPECT_TRUE(invite_table_game(mesh[A], dots).id);
  // Through the module every member of the mesh carries the tag.
  EXPECT_EQ(members_with_game_tag({id(A), id(B)}, mesh[A]), (std::set<std::string>{id(A), id(B)}));
  EXPECT_TRUE(ext(A, "table-invite", {{"kind", "gomoku"}, {"members", {id(B)}}}).first);
}

TEST_F(GamesActions, ThirtyTwoOpenTableGamesRefuseAnotherUntilOneIsArchived) {
  // 32 finished games of other players' making, held as they are.
  with_games(mesh[A], [&](GamesState& g) {
    GameContext context = game_context(mesh[A]);
    for (int k = 0; k < 32; ++k) {
      TableGame game = new_table_game(hex_string(random_id_bytes(g.stores->table.random)), "four", "", id(A),
                                      {id(A), id(B)}, "app");
      game.phase = "canceled";
      ASSERT_TRUE(commit_table_game(g.stores->table, game, context));
    }
    ASSERT_TRUE(persist_table_games(mesh[A], g, context.output));
  });
  const OrderedJson args = {{"kind", "four"}, {"members", {id(B)}}};
  // Refused at 32 unarchived games. Archiving the first one by removal frees room for the same
  // invitation.
  EXPECT_FALSE(ext(A, "table-invite", args).first);
  const std::string first = with_games(mesh[A], [](GamesState& g) { return g.stores->table.games[0].id; });
  EXPECT_EQ(ext(A, "remove", {{"kind", "table"}, {"id", first}}), answered(R"({"id":null})"));
  EXPECT_TRUE(table(A, first)->archived);
  EXPECT_TRUE(ext(A, "table-invite", args).first);
}

// A, B and C in a group: A's dice invitation through the module reaches both;
// after their joins A starts and bids, and all three states agree.
TEST_F(GamesActions, ADiceGameOfThreeThroughTheModule) {
  join_group({A, B, C});
  const std::string game = invited(
      A, "table-invite", {{"kind", "dice"}, {"group", kGroup}, {"members", {id(B), id(C)}}, {"mode", "app"}});
  ASSERT_TRUE(mesh.eventually([&] { return table(B, game) && table(C, game); }));

  // A refused action leaves nothing pending, so B's store still has no queued change.
  EXPECT_EQ(ext(B, "table", {{"id", game}, {"action", "start"}}), rejected(kRefused)) << "only the host starts";
  EXPECT_TRUE(table(B, game)->pending.empty());
  // A seventeen-digit bid and a bid of nine dice emoji are both refused.
  EXPECT_EQ(ext(B, "table", {{"id", game}, {"action", "bid"}, {"value", std::string(17, '1')}}), rejected(kRefused));
  EXPECT_EQ(ext(B, "table", {{"id", game}, {"action", "bid"}, {"value", "🎲🎲🎲🎲🎲🎲🎲🎲🎲"}}), rejected(kRefused));
  EXPECT_TRUE(table(B, game)->pending.empty());

  for (std::size_t i : {B, C}) EXPECT_EQ(ext(i, "table", {{"id", game}, {"action", "join"}}), answered(R"({"id":null})"));
  // Three accepted players: the host and both who joined.
  ASSERT_TRUE(settle([&] { return table(A, game)->accepted.size() == 3; }));
  EXPECT_EQ(waiting(A), 1u) << "the host with everyone joined";
  EXPECT_EQ(ext(A, "table", {{"id", game}, {"action", "start"}}), answered(R"({"id":null})"));
  ASSERT_EQ(table(A, game)->phase, "play");
  ASSERT_EQ(table(A, game)->turn, id(A));
  // A bids "2:3" on its own turn, after which the turn passes to B.
  EXPECT_EQ(ext(A, "table", {{"id", game}, {"action", "bid"}, {"value", "2:3"}}), answered(R"({"id":null})"));

  // The single table game of node i's state, or null until it appears.
  auto view = [&](std::size_t i) {
    OrderedJson tables = state(i)["table"];
    return tables.size() == 1 ? tables[0] : OrderedJson();
  };
  // Waits until B's and C's copies carry A's revision, so their phase, turn and bid can be
  // compared with A's.
  ASSERT_TRUE(settle([&] {
    for (std::size_t i : {B, C})
      if (view(i).is_null() || view(i)["revision"] != view(A)["revision"]) return false;
    return true;
  }));
  for (std::size_t i : {B, C}) {
    EXPECT_EQ(view(i)["phase"], "play");
    EXPECT_EQ(view(i)["turn"], view(A)["turn"]);
    EXPECT_EQ(view(i)["bid"], view(A)["bid"]);
  }
  EXPECT_EQ(view(A)["turn"], id(B));
  // B counts one game waiting because it is B's turn; C has none.
  EXPECT_EQ(waiting(B), 1u);
  EXPECT_EQ(waiting(C), 0u);

  // The challenge reveals the hands: no removal yet.
  EXPECT_EQ(ext(B, "table", {{"id", game}, {"action", "challenge"}}), answered(R"({"id":null})"));
  ASSERT_TRUE(settle([&] { return table(A, game)->phase == "reveal"; }));
  EXPECT_EQ(waiting(A), 1u) << "the host rolls on";
  EXPECT_EQ(ext(A, "remove", {{"kind", "table"}, {"id", game}}),
            rejected("Waiting for the final update to reach everyone."));
  ASSERT_FALSE(table(A, game)->revealed.empty());
  // Finished with the hands still held: the removal drops them.
  with_games(mesh[A], [&](GamesState& g) {
    TableGame done = *find_table_game(g.stores->table.games, game);
    done.rolls = done.revealed;
    done.phase = "done";
    done.winner = id(A);
    GameContext context = game_context(mesh[A]);
    ASSERT_TRUE(commit_table_game(g.stores->table, done, context));
  });
  ASSERT_FALSE(table(A, game)->rolls.empty());
  EXPECT_EQ(ext(A, "remove", {{"kind", "table"}, {"id", game}}), answered(R"({"id":null})"));
  EXPECT_TRUE(table(A, game)->archived);
  EXPECT_TRUE(table(A, game)->rolls.empty());
  EXPECT_TRUE(state(A)["table"].empty());

  // B's copy, unfinished, once its host has left the group.
  ASSERT_EQ(state(B)["table"].size(), 1u);
  // B's group now has admin B and members B and C, at revision 2. A, the game's host, is no longer
  // a member, so B's unfinished copy drops out of the state.
  ASSERT_TRUE(save_group(*db_lock(mesh[B]), "g:" + kGroup, "Pals", "🎲", 3, id(B), {id(B), id(C)}, 2, true));
  EXPECT_TRUE(state(B)["table"].empty());
}

TEST_F(GamesActions, ATableSaveFailureRefusesWithTheHostErrorUntilASaveSucceeds) {
  join_group({A, B, C});
  block_file(A, "table-games.json");
  const std::size_t to_b = sent_count(A, B);
  EXPECT_EQ(ext(A, "table-invite", {{"kind", "four"}, {"group", kGroup}, {"members", {id(B)}}}),
            rejected(kSaveError));
  with_games(mesh[A], [](GamesState& g) { EXPECT_TRUE(g.stores->table.games.empty()); });
  // "hard" is refused with kRefused once no error stands, as the last call of this test shows.
  // While the save error stands, the same call gets kSaveError, so the standing error answers
  // before the rules do.
  EXPECT_EQ(ext(A, "solo-start", {{"kind", "four"}, {"level", "hard"}}), rejected(kSaveError));
  EXPECT_EQ(state(A)["error"], kSaveError);
  EXPECT_EQ(games_snapshot_section(mesh[A])["error"], kSaveError);
  EXPECT_EQ(sent_count(A, B), to_b);

  unblock_file(A, "table-games.json");
  // A successful save clears the error; the state's error is null again.
  EXPECT_TRUE(ext(A, "table-invite", {{"kind", "four"}, {"group", kGroup}, {"members", {id(B)}}}).first);
  EXPECT_EQ(ext(A, "solo-start", {{"kind", "four"}, {"level", "hard"}}), rejected(kRefused));
  EXPECT_TRUE(state(A)["error"].is_null());
}

// ------------------------------------------------------------------ imposter

TEST_F(GamesActions, ImposterLobbiesAndTheirRules) {
  join_group({A, B, C});
  const OrderedJson lobby = {{"group", "g:" + kGroup}, {"members", {id(B), id(C)}}, {"category", "Food"},
                             {"mode", "spoken"}};
  const std::string refusal = "Could not create a lobby. Finish the existing round or check your group.";
  // Category names are matched exactly: "food" is not the "Food" pack.
  OrderedJson unknown_pack = lobby;
  unknown_pack["category"] = "food";
  EXPECT_EQ(ext(A, "imposter-invite", unknown_pack), rejected(refusal));
  OrderedJson two = lobby;
  // The host and one member are too few for a lobby.
  two["members"] = {id(B)};
  EXPECT_EQ(ext(A, "imposter-invite", two), rejected(refusal));
  // Called directly with members that leave out the own id, and with B named twice.
  EXPECT_FALSE(invite_imposter_game(mesh[A], {kGroup, {id(B), id(C), id(B)}, "Food", "typed"}).id)
      << "without the own id";

  const std::string game = invited(A, "imposter-invite", lobby);
  // Only one open imposter game is allowed per group.
  EXPECT_EQ(ext(A, "imposter-invite", lobby), rejected(refusal)) << "one open game per group";
  ImposterGame held = with_games(mesh[A], [&](GamesState& g) { return *find_imposter_game(g.stores->imposter.games, game); });
  EXPECT_EQ(held.version, 2);
  EXPECT_EQ(held.mode, "spoken");
  EXPECT_EQ(held.category, "Food");
  ASSERT_TRUE(mesh.eventually([&] { return state(B)["imposter"].size() == 1 && state(C)["imposter"].size() == 1; }));

  // B has a lobby it can join, so one game waits for it.
  EXPECT_EQ(waiting(B), 1u) << "a lobby to join";
  // Only the host starts, and a judgement is refused outside its phase.
  EXPECT_EQ(ext(B, "imposter", {{"id", game}, {"action", "start"}}), rejected(kRefused)) << "host only";
  EXPECT_EQ(ext(B, "imposter", {{"id", game}, {"action", "judge"}, {"value", "correct"}}), rejected(kRefused));
  for (std::size_t i : {B, C})
    EXPECT_EQ(ext(i, "imposter", {{"id", game}, {"action", "join"}}), answered(R"({"id":null})"));
  auto imposter = [&](std::size_t i) {
    return *with_games(mesh[i], [&](GamesState& g) { return find_imposter_game(g.stores->imposter.games, game); });
  };
  // Waits until the host and B both count three accepted players and B has nothing pending.
  ASSERT_TRUE(settle([&] {
    return imposter(A).accepted.size() == 3 && imposter(B).pending.empty() && imposter(B).accepted.size() == 3;
  }));
  EXPECT_EQ(waiting(B), 0u) << "joined: only leaving is offered";
  EXPECT_EQ(waiting(A), 1u) << "the host may start";
  // The host moves the round through start, discussion and voting; each step answers {"id":null}.
  EXPECT_EQ(ext(A, "imposter", {{"id", game}, {"action", "start"}}), answered(R"({"id":null})"));
  EXPECT_EQ(ext(A, "imposter", {{"id", game}, {"action", "discuss"}}), answered(R"({"id":null})"));
  EXPECT_EQ(ext(A, "imposter", {{"id", game}, {"action", "voting"}}), answered(R"({"id":null})"));
  // A peer id in capitals is no vote; the id as written is.
  ImposterGame voting = with_games(mesh[A], [&](GamesState& g) { return *find_imposter_game(g.stores->imposter.games, game); });
  ASSERT_EQ(voting.phase, "vote");
  std::string target = id(B);
  // The upper-case form of B's id. If the id has no letters, that form is the same as the id, so a
  // trailing "0" makes it a wrong length, which is refused as well.
  std::string target_upper = target;
  for (char& c : target_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (target_upper == target) target_upper = target + "0";  // all digits: a wrong length is refused too
  EXPECT_EQ(ext(A, "imposter", {{"id", game}, {"action", "vote"}, {"value", target_upper}}), rejected(kRefused));
  EXPECT_EQ(ext(A, "imposter", {{"id", game}, {"action", "vote"}, {"value", target}}), answered(R"({"id":null})"));

  // A round in voting cannot be removed.
  EXPECT_EQ(ext(A, "remove", {{"kind", "imposter"}, {"id", game}}),
            rejected("Waiting for the final update to reach everyone."));
  // Finished on the host with the round's secrets still held: the removal clears them.
  with_games(mesh[A], [&](GamesState& g) {
    ImposterGame done = *find_imposter_game(g.stores->imposter.games, game);
    ASSERT_FALSE(done.secret.empty());
    done.phase = "done";
    done.winner = "crew";
    done.ballots = {{id(B), id(C)}};
    ASSERT_TRUE(commit_imposter_game(g.stores->imposter, game_context(mesh[A]), done));
  });
  EXPECT_EQ(ext(A, "remove", {{"kind", "imposter"}, {"id", game}}), answered(R"({"id":null})"));
  held = with_games(mesh[A], [&](GamesState& g) { return *find_imposter_game(g.stores->imposter.games, game); });
  EXPECT_TRUE(held.archived);
  EXPECT_TRUE(held.secret.empty() && held.spy.empty() && held.ballots.empty());
  EXPECT_TRUE(state(A)["imposter"].empty());
}

// ---------------------------------------------------------------------- solo

TEST_F(GamesActions, SoloMatchesAgainstSor) {
  // "hard" is not a four level, and "friendly" is refused for chess. Bot moves and plays are
  // refused while no match exists.
  EXPECT_EQ(ext(A, "solo-start", {{"kind", "four"}, {"level", "hard"}}), rejected(kRefused));
  EXPECT_EQ(ext(A, "solo-start", {{"kind", "chess"}, {"level", "friendly"}}), rejected(kRefused));
  EXPECT_EQ(ext(A, "solo-bot", {{"kind", "four"}}), rejected(kRefused)) << "no match";
  EXPECT_EQ(ext(A, "solo-play", {{"kind", "four"}, {"at", 3}}), rejected(kRefused)) << "no match";
  EXPECT_EQ(ext(A, "solo-start", {{"kind", "four"}, {"level", "friendly"}}), answered(R"({"id":null})"));
  // The new match is written straight away with no moves.
  EXPECT_EQ(read_file(mesh.folder(A) / "solo-games.json"), R"([{"kind":"four","level":"friendly","moves":[]}])");
  // Sor cannot move on the human's turn.
  EXPECT_EQ(ext(A, "solo-bot", {{"kind", "four"}}), rejected(kRefused)) << "the human's turn";

  // The same match again writes nothing: it passes even where no file can be written.
  block_file(A, "solo-games.json");
  EXPECT_EQ(ext(A, "solo-start", {{"kind", "four"}, {"level", "friendly"}}), answered(R"({"id":null})"));
  unblock_file(A, "solo-games.json");

  // Cells given as a float, a string or a number past 32 bits are refused, and the match stays
  // without moves.
  for (const OrderedJson& at : {OrderedJson(3.0), OrderedJson("3"), OrderedJson(4294967299ULL)})
    EXPECT_EQ(ext(A, "solo-play", {{"kind", "four"}, {"at", at}}), rejected(kRefused)) << at.dump();
  EXPECT_TRUE(solo(A)[0].moves.empty());
  // Playing twice in a row is refused. After Sor's move the match holds two moves, and the file
  // reads back equal to memory.
  EXPECT_EQ(ext(A, "solo-play", {{"kind", "four"}, {"at", 3}}), answered(R"({"id":null})"));
  EXPECT_EQ(ext(A, "solo-play", {{"kind", "four"}, {"at", 3}}), rejected(kRefused)) << "Sor's turn";
  EXPECT_EQ(ext(A, "solo-bot", {{"kind", "four"}}), answered(R"({"id":null})"));
  ASSERT_EQ(solo(A)[0].moves.size(), 2u);
  EXPECT_EQ(load_solo_matches(read_file(mesh.folder(A) / "solo-games.json")), solo(A));

  // Sor's move that cannot be saved: the board goes back and the error shows.
  EXPECT_EQ(ext(A, "solo-play", {{"kind", "four"}, {"at", 0}}), answered(R"({"id":null})"));
  // The match is captured after the human's move, so the refused bot move can be shown to leave it
  // unchanged.
  const std::vector<SoloMatch> before = solo(A);
  block_file(A, "solo-games.json");
  EXPECT_EQ(ext(A, "solo-bot", {{"kind", "four"}}), rejected(kSaveError));
  EXPECT_EQ(solo(A), before);
  EXPECT_EQ(state(A)["error"], kSaveError);
  unblock_file(A, "solo-games.json");

  // A finished match gets no move from Sor.
  with_games(mesh[A], [](GamesState& g) {
    // Seven moves alternating between columns 0 and 1. The first mover stacks four in column 0,
    // and the state reports the board as won.
    replace_solo_match(g.stores->solo, SoloMatch{"four", "friendly", {0, 1, 0, 1, 0, 1, 0}});
  });
  EXPECT_EQ(state(A)["solo"][0]["board"]["winner"], 1);
  EXPECT_EQ(ext(A, "solo-bot", {{"kind", "four"}}), rejected(kSaveError)) << "the host error still stands";
}

TEST_F(GamesActions, ARestartWhileSorChoosesDropsItsMove) {
  ASSERT_EQ(ext(A, "solo-start", {{"kind", "reversi"}, {"level", "thoughtful"}}), answered(R"({"id":null})"));
  // The first legal move on an empty reversi board, worked out by replaying no moves.
  const std::int32_t first = with_games(mesh[A], [](GamesState& g) {
    TableBoard board = *replay_table_board("reversi", {});
    return legal_table_moves(board)[0];
  });
  ASSERT_EQ(ext(A, "solo-play", {{"kind", "reversi"}, {"at", first}}), answered(R"({"id":null})"));
  bool restarted = false;
  // The callback restarts the same match while Sor is choosing. The bot move then reports false
  // and adds nothing, and the restarted empty match is what stays in memory and on disk.
  EXPECT_FALSE(solo_bot_move(mesh[A], "reversi", [&] {
    restarted = ext(A, "solo-start", {{"kind", "reversi"}, {"level", "thoughtful"}}).first;
  }));
  EXPECT_TRUE(restarted);
  EXPECT_EQ(solo(A), (std::vector<SoloMatch>{{"reversi", "thoughtful", {}}}));
  EXPECT_EQ(load_solo_matches(read_file(mesh.folder(A) / "solo-games.json")), solo(A));
}

// ------------------------------------------------------------- games state

TEST_F(GamesActions, TheGamesStateListsWhatTheTabMayShow) {
  join_group({A, B, C});
  // A is not a member of "Gone". "Left" is saved with its last flag false. "cc" has an empty name,
  // and its peers row is deleted below. None of these is Pals.
  ASSERT_TRUE(save_group(*db_lock(mesh[A]), "g:00000000000000aa", "Gone", "x", 1, id(B), {id(B), id(C)}, 1, true));
  ASSERT_TRUE(save_group(*db_lock(mesh[A]), "g:00000000000000bb", "Left", "x", 1, id(A), {id(A), id(B)}, 1, false));
  ASSERT_TRUE(save_group(*db_lock(mesh[A]), "g:00000000000000cc", "", "x", 1, id(A), {id(A), id(B)}, 1, true));
  {
    auto db = db_lock(mesh[A]);
    ASSERT_EQ(db->exec("DELETE FROM peers WHERE id='g:00000000000000cc'"), 0);
    // Peers with a 33-byte key and with no key. The state lists neither, so people holds only A, B
    // and C.
    Peer odd;
    odd.id = "00000000000000d1";
    odd.pub = Bytes(33, 1);
    ASSERT_TRUE(upsert_peer_card(*db, odd, 1).ok());
    odd.id = "00000000000000d2";
    odd.pub.clear();
    ASSERT_TRUE(upsert_peer_card(*db, odd, 1).ok());
    // Two unread texts from B. The one group message is already read, so the group's unread count
    // is 0.
    for (const char* msg : {"u1", "u2"}) ASSERT_TRUE(insert_message(*db, text_message(msg, id(B), 5, false, kStatusUnread)));
    ASSERT_TRUE(insert_message(*db, text_message("r1", "g:" + kGroup, 6, false, kStatusIncomingRead)));
  }
  const std::string with_b = invited(A, "chess-invite", {{"peer", id(B)}});
  const std::string with_c = invited(A, "chess-invite", {{"peer", id(C)}});
  ASSERT_TRUE(settle([&] { return chess(A, with_b)->pending.empty() && chess(A, with_c)->pending.empty(); }));
  // C stops being accepted, and B is blocked, after both chess games settle. This shows which flag
  // hides a game from the state.
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[A]), id(C), PeerFlag::Accepted, 0).ok());
  ASSERT_EQ(ext(A, "solo-start", {{"kind", "reversi"}, {"level", "friendly"}}), answered(R"({"id":null})"));
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[A]), id(B), PeerFlag::Blocked, 1).ok());

  OrderedJson s = state(A);
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"me", "people", "groups", "unread", "chess", "table", "imposter",
                                                  "solo", "packs", "error"}));
  EXPECT_EQ(s["me"], id(A));
  ASSERT_EQ(s["people"].size(), 3u) << s["people"].dump();
  EXPECT_EQ(keys_of(s["people"][0]), (std::vector<std::string>{"id", "name", "emoji", "color", "me"}));
  // The own entry is named "You" and has only the own fields; other people carry flags and game
  // tags instead.
  EXPECT_EQ(s["people"][0]["name"], "You");
  EXPECT_EQ(keys_of(s["people"][1]), (std::vector<std::string>{"id", "name", "emoji", "color", "accepted", "blocked",
                                                               "reachable", "gm", "gt", "gx", "gi"}));
  std::map<std::string, OrderedJson> people;
  for (const auto& p : s["people"]) people[p["id"]] = p;
  EXPECT_EQ(people[id(B)]["name"], "Ben");
  EXPECT_EQ(people[id(B)]["blocked"], true);
  EXPECT_EQ(people[id(C)]["accepted"], false);
  for (const char* tag : {"gm", "gt", "gx", "gi"}) EXPECT_EQ(people[id(C)][tag], true) << tag;
  EXPECT_EQ(people[id(C)]["reachable"], true);

  ASSERT_EQ(s["groups"].size(), 2u) << s["groups"].dump();
  std::map<std::string, OrderedJson> groups;
  for (const auto& g : s["groups"]) groups[g["id"]] = g;
  OrderedJson pals = {{"id", "g:" + kGroup}, {"name", "Pals"},  {"emoji", "🎲"},
                      {"color", 3},          {"members", {id(A), id(B), id(C)}}, {"admin", id(A)}};
  EXPECT_EQ(groups["g:" + kGroup], pals);
  EXPECT_EQ(keys_of(groups["g:" + kGroup]), keys_of(pals));
  // The group whose peers row is gone is still listed, with the default name, emoji and colour 0.
  const OrderedJson& bare = groups["g:00000000000000cc"];
  EXPECT_EQ(bare["name"], "Group");
  EXPECT_EQ(bare["emoji"], "👥");
  EXPECT_EQ(bare["color"], 0);

  // Only C's game is listed: blocking B hides its game, while C's game stays although C is no
  // longer accepted.
  ASSERT_EQ(s["chess"].size(), 1u) << "B is blocked";
  EXPECT_EQ(s["chess"][0]["id"], with_c);
  EXPECT_EQ(s["solo"][0]["moves"], 0);
  // A fresh reversi match: no moves, two pieces each, no last move.
  EXPECT_EQ(s["solo"][0]["board"]["scores"], OrderedJson::parse("[2,2]"));
  EXPECT_TRUE(s["solo"][0]["board"]["lastMove"].is_null());
  EXPECT_EQ(s["unread"][id(B)], 2);
  EXPECT_EQ(s["unread"]["g:" + kGroup], 0);
  EXPECT_EQ(s["packs"], OrderedJson::parse(R"(["Animals","Food","Places","Objects"])"));
  EXPECT_TRUE(s["error"].is_null());

  // A deleted opponent hides the game as blocking does.
  const std::string forget = "DELETE FROM peers WHERE id='" + id(C) + "'";
  // Deleting C's peers row hides its game, as blocking did for B.
  ASSERT_EQ(db_lock(mesh[A])->exec(forget.c_str()), 0);
  EXPECT_TRUE(state(A)["chess"].empty());
}

// Dots and Boxes: the user closes boxes 0, 2 and 3, Sor box 1; the edges each
// drew are not part of the score. On the user's turn the legal edges are offered.
TEST_F(GamesActions, SoloBoardsCountOnlyBoxesForDots) {
  // Fourteen edges are drawn. The board's 56 cells fit 16 boxes plus 40 edges, and the legal edges
  // are the 40 minus those drawn.
  const std::vector<std::int32_t> moves = {0, 4, 20, 1, 21, 5, 22, 2, 6, 3, 23, 7, 8, 24};
  with_games(mesh[A], [&](GamesState& g) { replace_solo_match(g.stores->solo, SoloMatch{"dots", "friendly", moves}); });
  const OrderedJson entry = state(A)["solo"][0];
  EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"kind", "level", "moves", "board"}));
  EXPECT_EQ(entry["moves"], 14);
  const OrderedJson& board = entry["board"];
  EXPECT_EQ(keys_of(board), (std::vector<std::string>{"kind", "width", "height", "cells", "turn", "winner", "legal",
                                                      "scores", "lastMove"}));
  EXPECT_EQ(board["width"], 4);
  EXPECT_EQ(board["height"], 4);
  EXPECT_EQ(board["cells"].size(), 56u);
  // Only boxes count: three for the user and one for Sor, whatever edges each drew.
  EXPECT_EQ(board["scores"], OrderedJson::parse("[3,1]"));
  EXPECT_EQ(board["turn"], 1) << "closing a box plays again";
  EXPECT_EQ(board["winner"], -1);
  EXPECT_EQ(board["legal"].size(), 40u - moves.size());
  EXPECT_EQ(board["lastMove"], 24);
}

TEST_F(GamesActions, TheHostErrorComesBeforeTheChessError) {
  // Both errors are set; the host error is reported while it stands, and the chess store's error
  // shows once it is reset.
  with_games(mesh[A], [](GamesState& g) {
    g.error = "host";
    g.stores->chess.error = "chess";
  });
  EXPECT_EQ(state(A)["error"], "host");
  with_games(mesh[A], [](GamesState& g) { g.error.reset(); });
  EXPECT_EQ(state(A)["error"], "chess");
}

TEST_F(GamesActions, TheSnapshotCountsTheGamesThatWaitForTheUser) {
  EXPECT_EQ(games_snapshot_section(mesh[A]), OrderedJson::parse(R"({"waiting":0,"error":null})"));
  const std::string game = invited(A, "chess-invite", {{"peer", id(B)}});
  ASSERT_TRUE(mesh.eventually([&] { return chess(B, game).has_value(); }));
  // White's own offer waits on the other side, so only Black counts it.
  EXPECT_EQ(waiting(A), 0u) << "an offer as White";
  EXPECT_EQ(waiting(B), 1u) << "an offer as Black";
  ASSERT_EQ(ext(B, "chess", {{"id", game}, {"action", "accept"}}), answered(R"({"id":null})"));
  ASSERT_TRUE(settle([&] { return chess(A, game)->phase == ChessPhase::play; }));
  EXPECT_EQ(waiting(A), 1u) << "White to move";
  EXPECT_EQ(waiting(B), 0u);
  ASSERT_EQ(ext(A, "chess", {{"id", game}, {"action", "draw"}}), answered(R"({"id":null})"));
  // A's own draw offer leaves nothing waiting for A. B counts the opponent's offer once it
  // arrives.
  EXPECT_EQ(waiting(A), 0u) << "an own draw offer";
  ASSERT_TRUE(settle([&] { return !chess(B, game)->draw_by.empty() && chess(A, game)->pending.empty(); }));
  EXPECT_EQ(waiting(B), 1u) << "the opponent's draw offer";

  // A table lobby: B has not joined; A hosts and waits for B.
  const std::string four = invited(A, "table-invite", {{"kind", "four"}, {"members", {id(B)}}});
  ASSERT_TRUE(mesh.eventually([&] { return table(B, four).has_value(); }));
  // B now has two waiting: the draw offer and the lobby it has not joined.
  EXPECT_EQ(waiting(B), 2u);
  EXPECT_EQ(waiting(A), 0u);
  ASSERT_EQ(ext(B, "table", {{"id", four}, {"action", "join"}}), answered(R"({"id":null})"));
  EXPECT_EQ(waiting(B), 1u) << "its join is pending";
  ASSERT_TRUE(settle([&] { return table(A, four)->accepted.size() == 2; }));
  EXPECT_EQ(waiting(A), 1u) << "the host with everyone joined";

  // Blocking the inviter hides its games, and the count follows.
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[B]), id(A), PeerFlag::Blocked, 1).ok());
  // With A blocked, both of A's games are hidden from B, and the count drops to 0.
  EXPECT_EQ(waiting(B), 0u);
}

}  // namespace
}  // namespace sorvane
