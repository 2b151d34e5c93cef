// The table store: what loading keeps, the limits a commit holds, and the
// game lines a commit announces.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sorvane/core/games/table_rules.h"
#include "sorvane/core/games/table_store.h"
#include "sorvane/core/json_read.h"
#include "table_game_fixture.h"

namespace sorvane {
namespace {

using namespace table_testing;

// A 32-character game id from a number.
std::string game_id(int n) {
  // %032x pads the hex form of n with zeros to 32 characters, so game_id(255) ends in "ff"; the
  // 33rd byte holds the terminator.
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// An open four lobby hosted by A with members A and B.
TableGame lobby(int n) { return new_table_game(game_id(n), "four", "", A, {A, B}, "app"); }

// A canceled game flagged archived, which the store limits apart from open games.
TableGame archived(int n) {
  TableGame g = lobby(n);
  g.phase = "canceled";
  g.archived = true;
  return g;
}

std::vector<std::string> ids_of(const TableStore& store) {
  std::vector<std::string> ids;
  for (const TableGame& g : store.games) ids.push_back(g.id);
  return ids;
}

// The JSON array text a store would load, built from the given elements.
std::string list_text(const std::vector<OrderedJson>& elements) {
  OrderedJson list = OrderedJson::array();
  for (const auto& e : elements) list.push_back(e);
  return json_dump(list);
}

// check approves every call and name maps the three test ids to fixed names, so chat lines read
// predictably.
GameContext names_context() {
  GameContext context;
  context.check = [](std::string_view, std::string_view) { return true; };
  context.name = [](std::string_view id) -> std::string {
    if (id == A) return "Ann";
    if (id == B) return "Ben";
    if (id == C) return "Cat";
    return "Friend";
  };
  return context;
}

// Collects the chat lines a commit posted and fails the test on any other output kind.
std::vector<GameChatLine> lines_of(const GameContext& context) {
  std::vector<GameChatLine> lines;
  for (const GameOutput& item : context.output) {
    const auto* line = std::get_if<GameChatLine>(&item);
    EXPECT_NE(line, nullptr) << "a commit only posts lines";
    if (line) lines.push_back(*line);
  }
  return lines;
}

TEST(TableStoreLoad, LooksAtNinetySixElementsThenKeepsTheLastOfEach) {
  // Elements 0..95 alternate open and archived; what lies beyond them,
  // even a number, is never read.
  std::vector<OrderedJson> elements;
  // Even i gives an open lobby and odd i an archived game, 48 of each.
  for (int i = 0; i < 96; ++i) elements.push_back(table_game_json(i % 2 == 0 ? lobby(i) : archived(i)));
  // A number at index 96, which would empty the store if it were read.
  elements.push_back(OrderedJson(7));
  for (int i = 97; i < 100; ++i) elements.push_back(table_game_json(lobby(i)));

  // Open games past 32 and archived games past 64 are trimmed by keeping the last ones, and open
  // games come first in the result.
  TableStore store = load_table_games(A, list_text(elements));
  std::vector<std::string> want;
  for (int i = 32; i < 96; i += 2) want.push_back(game_id(i));  // the last 32 of the 48 open games
  for (int i = 1; i < 96; i += 2) want.push_back(game_id(i));   // all 48 archived ones
  EXPECT_EQ(ids_of(store), want);
  // The stored text is the re-serialized kept list, not the input text.
  EXPECT_EQ(store.text, table_list_json(store.games));
  EXPECT_EQ(store.error, std::nullopt);
}

TEST(TableStoreLoad, KeepsTheLastSixtyFourArchived) {
  std::vector<OrderedJson> elements;
  for (int i = 0; i < 70; ++i) elements.push_back(table_game_json(archived(i)));
  TableStore store = load_table_games(A, list_text(elements));
  ASSERT_EQ(store.games.size(), 64u);
  // Seventy archived games keep the last 64, ids 6 to 69.
  EXPECT_EQ(store.games.front().id, game_id(6));
  EXPECT_EQ(store.games.back().id, game_id(69));
}

TEST(TableStoreLoad, UnusableFilesGiveAnEmptyStore) {
  const std::string one = list_text({table_game_json(lobby(1))});
  std::string at_limit = one;
  // Pads with spaces to exactly kTableFileBytesMax bytes, which still loads; one more byte is
  // refused.
  at_limit.resize(kTableFileBytesMax, ' ');  // JSON white space after the array
  std::string over = at_limit + " ";
  TableGame broken = lobby(3);
  broken.id = "not an id";
  TableGame twice = lobby(1);
  twice.mode = "spoken";  // valid for no board kind, but the first copy is kept anyway

  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::vector<std::string> ids;
  };
  // A non-game element anywhere discards the whole file, while an invalid record or one without
  // the own id is only skipped.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {}},
      {"not JSON", "[{", {}},
      {"an object", table_game_json(lobby(1)).dump(), {}},
      {"a number beside games", list_text({table_game_json(lobby(1)), OrderedJson(5), table_game_json(lobby(2))}), {}},
      {"a string beside games", list_text({table_game_json(lobby(1)), OrderedJson("x")}), {}},
      {"1 MiB", at_limit, {game_id(1)}},
      {"1 MiB and a byte", over, {}},
      {"an invalid record is left out",
       list_text({table_game_json(broken), table_game_json(lobby(2))}),
       {game_id(2)}},
      {"a repeated id keeps the first",
       list_text({table_game_json(lobby(1)), table_game_json(lobby(2)), table_game_json(lobby(1))}),
       {game_id(1), game_id(2)}},
      {"a game without the own id is left out",
       list_text({table_game_json(new_table_game(game_id(4), "four", "", B, {B, C}, "app"))}),
       {}},
  };
  for (const Case& c : cases) {
    TableStore store = load_table_games(A, c.text);
    EXPECT_EQ(ids_of(store), c.ids) << c.what;
    EXPECT_EQ(store.text, table_list_json(store.games)) << c.what;
    // An empty store serializes to "[]".
    if (c.ids.empty()) {
      EXPECT_EQ(store.text, "[]") << c.what;
    }
  }
}

class TableStoreCommit : public ::testing::Test {
 protected:
  // A fresh store for A with no bytes, plus the name context; commit asserts success.
  TableStore store = rules_without_bytes(A);
  GameContext context = names_context();

  void commit(const TableGame& g) {
    ASSERT_TRUE(commit_table_game(store, g, context)) << g.id;
  }
};

TEST_F(TableStoreCommit, AChangedGameMovesToTheEndOfTheOpenGames) {
  commit(lobby(1));
  commit(lobby(2));
  commit(archived(3));
  TableGame changed = lobby(1);
  changed.accepted = {A, B};
  commit(changed);
  // Recommitting game 1 moves it behind game 2 but still ahead of the archived game 3.
  EXPECT_EQ(ids_of(store), (std::vector<std::string>{game_id(2), game_id(1), game_id(3)}));
  EXPECT_EQ(store.games[1], changed);
  EXPECT_EQ(store.text, table_list_json(store.games));
  // What is committed loads back as it is.
  EXPECT_EQ(load_table_games(A, store.text).games, store.games);
}

TEST_F(TableStoreCommit, TheThirtyThirdOpenGameIsRefused) {
  for (int i = 0; i < 32; ++i) commit(lobby(i));
  const std::vector<TableGame> games = store.games;
  const std::string text = store.text;
  // Cleared so the refused commit can be shown to post nothing.
  context.output.clear();

  // Thirty-two open games are the most the store holds. A refusal sets kTableSaveError and leaves
  // the games and text as they were.
  EXPECT_FALSE(commit_table_game(store, lobby(32), context));
  EXPECT_EQ(store.error, std::string(kTableSaveError));
  EXPECT_EQ(store.games, games);
  EXPECT_EQ(store.text, text);
  EXPECT_TRUE(context.output.empty());

  // Changing a held game is no 33rd; archiving one frees a place, and the next
  // commit clears the error.
  TableGame ended = lobby(5);
  ended.phase = "canceled";
  // A canceled but unarchived game still holds its place, so the 33rd is refused again.
  commit(ended);
  EXPECT_EQ(store.error, std::nullopt);
  EXPECT_FALSE(commit_table_game(store, lobby(32), context));
  ended.archived = true;
  // Once archived, game 5 no longer counts among the open games and moves behind them. Lobby 32
  // then fits and game 5 ends the list.
  commit(ended);
  commit(lobby(32));
  EXPECT_EQ(store.games.size(), 33u);
  EXPECT_EQ(store.games.back().id, game_id(5));
}

TEST_F(TableStoreCommit, TheSixtyFifthArchivedDropsTheOldest) {
  commit(lobby(100));
  // One open game plus 64 archived, the archived limit.
  for (int i = 0; i < 64; ++i) commit(archived(i));
  ASSERT_EQ(store.games.size(), 65u);
  // The 65th archived game pushes out archived 0, the oldest; the open game stays first.
  commit(archived(64));
  ASSERT_EQ(store.games.size(), 65u);
  EXPECT_EQ(store.games[0].id, game_id(100));
  EXPECT_EQ(store.games[1].id, game_id(1));
  EXPECT_EQ(store.games.back().id, game_id(64));
}

TEST_F(TableStoreCommit, ATextOverOneMebibyteIsRefused) {
  // Valid records stay far below the limit; the commit measures the text
  // whatever the record holds.
  TableGame big = lobby(1);
  const std::string before = store.text;
  // A pending text of kTableFileBytesMax characters by itself exceeds the limit once serialized.
  big.pending = std::string(kTableFileBytesMax, 'x');
  EXPECT_FALSE(commit_table_game(store, big, context));
  EXPECT_EQ(store.error, std::string(kTableSaveError));
  // The store was empty and stays empty.
  EXPECT_TRUE(store.games.empty());
  EXPECT_EQ(store.text, before);
}

// A drawn Dots and Boxes game, found by playing seeded random edges until the
// boxes split 8 to 8.
TableGame drawn_dots() {
  // The seed is fixed, so the same draw is found on every run; the generator keeps its state
  // across attempts.
  std::mt19937 rng(1);
  for (;;) {
    std::vector<std::int32_t> moves;
    auto board = replay_table_board("dots", moves);
    // A winner below 0 means the board is still open, so random legal edges are played until it
    // ends.
    while (board && board->winner < 0) {
      auto legal = legal_table_moves(*board);
      std::int32_t m = legal[std::uniform_int_distribution<std::size_t>(0, legal.size() - 1)(rng)];
      moves.push_back(m);
      board = apply_table_move(*board, m);
    }
    // Winner 0 marks the draw; any other ending starts a new attempt.
    if (board && board->winner == 0) {
      TableGame g = new_table_game(G, "dots", "", A, {A, B}, "app");
      g.accepted = {A, B};
      g.phase = "done";
      g.moves = moves;
      g.winner = "draw";
      return g;
    }
  }
}

TEST_F(TableStoreCommit, LinesOfEachStage) {
  TableGame four = new_table_game(G, "four", "", A, {A, B}, "app");
  TableGame joined = four;
  joined.accepted = {A, B};
  joined.revision = 2;
  TableGame playing = joined;
  playing.phase = "play";
  playing.turn = A;
  playing.revision = 3;
  TableGame won = playing;
  won.moves = {0, 1, 0, 1, 0, 1, 0};
  won.phase = "done";
  won.turn = "";
  won.winner = A;
  won.revision = 10;
  TableGame acked = won;
  acked.acknowledgements = {{B, 10}};
  TableGame removed = acked;
  removed.archived = true;
  TableGame closed = close_table_game(four);
  closed.revision = 2;
  TableGame dice = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  TableGame dots = drawn_dots();
  ASSERT_TRUE(validate_table_game(dots, A));
  TableGame canceled_new = closed;
  canceled_new.archived = true;

  // Chat line keys read game:<kind>:<id>:<stage>.
  const std::string key = "game:four:" + G + ":";
  struct Step {
    const char* what;
    std::optional<TableGame> before;  // committed first, its lines ignored
    TableGame game;
    std::vector<GameChatLine> lines;
  };
  // The host A's lines go to B, the other member, and a group game's line goes to "g:" followed by
  // the group id. Joins, acknowledgements, repeats, archiving and a game first seen canceled post
  // nothing. A game first seen done posts both its start and its result.
  const std::vector<Step> steps = {
      {"a new lobby", std::nullopt, four, {{key + "invite", B, "Four in a Row · Ann invited players"}}},
      {"in a group", std::nullopt, dice, {{"game:dice:" + G + ":invite", "g:" + Q, "Bluff Dice · Ann invited players"}}},
      {"a join", four, joined, {}},
      {"the start", joined, playing, {{key + "start", B, "Four in a Row · Game started · Ann vs Ben"}}},
      {"the end", playing, won, {{key + "result", B, "Four in a Row · Ann won · game ended"}}},
      {"an acknowledgement", won, acked, {}},
      {"the same game again", acked, acked, {}},
      {"archiving", acked, removed, {}},
      {"closed in the lobby", four, closed, {{key + "close", B, "Four in a Row · Game closed · a player left or the host canceled"}}},
      {"first seen canceled", std::nullopt, canceled_new, {}},
      {"first seen done",
       std::nullopt,
       dots,
       {{"game:dots:" + G + ":start", B, "Dots and Boxes · Game started · Ann vs Ben"},
        {"game:dots:" + G + ":result", B, "Dots and Boxes · It's a draw · game ended"}}},
  };
  // Each step starts from a fresh store, so only its own commit's lines are compared.
  for (const Step& s : steps) {
    store = rules_without_bytes(A);
    if (s.before) commit(*s.before);
    context.output.clear();
    commit(s.game);
    EXPECT_EQ(lines_of(context), s.lines) << s.what;
  }

  // The member's copy names the host by the member's name for it.
  TableStore member = rules_without_bytes(B);
  GameContext member_context = names_context();
  // In B's store the line goes to the host A, who is named by B's name function.
  member_context.name = [](std::string_view id) -> std::string { return id == A ? "Annie" : "Me"; };
  TableGame copy = four;
  ASSERT_TRUE(commit_table_game(member, copy, member_context));
  EXPECT_EQ(lines_of(member_context),
            (std::vector<GameChatLine>{{key + "invite", A, "Four in a Row · Annie invited players"}}));
}

TEST(TableStoreFind, OpenGamesBySetOfMembers) {
  TableGame dice = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  TableGame other = new_table_game(game_id(2), "dice", Q, A, {A, B}, "app");
  TableGame ended = new_table_game(game_id(3), "four", "", A, {A, B}, "app");
  ended.phase = "canceled";
  const std::vector<TableGame> games = {dice, other, ended};
  // The member set matches in any order, but the kind and group must match too.
  EXPECT_TRUE(find_open_table_game(games, "dice", Q, {C, A, B}));
  EXPECT_FALSE(find_open_table_game(games, "dice", Q, {A, C}));
  EXPECT_FALSE(find_open_table_game(games, "dice", "", {A, B, C}));
  EXPECT_FALSE(find_open_table_game(games, "four", Q, {A, B, C}));
  // The only four game with A and B is canceled, so no open game is found.
  EXPECT_FALSE(find_open_table_game(games, "four", "", {A, B}));
  // find_table_game looks up by id and gives nullopt for an unknown one.
  EXPECT_EQ(find_table_game(games, game_id(2)), other);
  EXPECT_EQ(find_table_game(games, game_id(9)), std::nullopt);
}

TEST(TableGamesEqual, MapsInAnyOrderListsInOrder) {
  TableGame a = dice_reveal();
  a.processed = {{A, 1}, {B, 2}};
  a.acknowledgements = {{B, 7}, {C, 6}};
  TableGame b = a;
  b.sizes = {{C, 5}, {A, 5}, {B, 4}};
  b.revealed = {{C, {1, 1, 1, 1, 1}}, {A, {4, 4, 1, 2, 3}}, {B, {4, 5, 6, 1, 2}}};
  b.processed = {{B, 2}, {A, 1}};
  b.acknowledgements = {{C, 6}, {B, 7}};
  // table_games_equal ignores order in the per-player maps, while == compares them in order.
  EXPECT_TRUE(table_games_equal(a, b));
  EXPECT_NE(a, b);

  // True when the change makes c differ from a under table_games_equal.
  auto differs = [&](auto change) {
    TableGame c = a;
    change(c);
    return !table_games_equal(a, c);
  };
  // Member lists, accepted lists and the dice within one hand stay order-sensitive.
  EXPECT_TRUE(differs([](TableGame& g) { g.members = {A, C, B}; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.accepted = {A, C, B}; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.revealed[0].second = {4, 4, 1, 3, 2}; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.sizes[0].second = 4; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.processed.pop_back(); }));
  EXPECT_TRUE(differs([](TableGame& g) { g.rolls = {{A, {1}}}; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.mine = {1}; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.sent = 1; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.pending = "x"; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.archived = true; }));
  EXPECT_TRUE(differs([](TableGame& g) { g.actual = 2; }));
}

}  // namespace
}  // namespace sorvane
