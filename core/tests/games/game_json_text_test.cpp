// Game lists and states are written straight as text: every byte must be what
// the JSON tree of the same record dumps to, for any content a record holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sorvane/core/games/game_json_text.h"
#include "sorvane/core/games/imposter.h"
#include "sorvane/core/games/imposter_replication.h"
#include "sorvane/core/games/table_replication.h"
#include "sorvane/core/games/table_store.h"
#include "sorvane/core/json_read.h"

namespace sorvane {
namespace {
namespace game_json_text_testing {

// Checks that the direct text writers for game lists and states give byte for byte the text that
// json_dump makes of the JSON tree built for the same record. Builders make a sparse game, a busy
// game with every field set, copies whose text fields and map keys hold awkward or random bytes,
// and records with repeated map ids. Each test compares a writer or sender with the dump of the
// matching tree. Random texts come from fixed seeds, so each run checks the same inputs.
const std::string kAnn = "00000000000000a1";
const std::string kBen = "00000000000000b2";
const std::string kCat = "00000000000000c3";
const std::string kGame = "0123456789abcdef0123456789abcdef";
const std::string kGroup = "fedcba9876543210fedcba9876543210";

// Texts the writer must pass through the escaping path or keep as they are.
const std::vector<std::string> kAwkwardTexts = {
    "",
    "plain words",
    "a \"quoted\" \\ back",
    "back\\slash",
    std::string("nul\0inside", 10),
    "tab\tline\nfeed\rbell\x07 esc\x1b del\x7f",
    "snow \xe2\x9d\x84 caf\xc3\xa9 \xf0\x9f\x8e\xb2",
    "broken \xff\xfe utf-8 \xc3",
    "/slash/ and <tags> & ~",
};

// Reference text for a list: the elements pushed in order into an OrderedJson array and dumped,
// the form table_list_json and imposter_list_json must match.
std::string tree_list(const std::vector<OrderedJson>& elements) {
  OrderedJson list = OrderedJson::array();
  for (const OrderedJson& e : elements) list.push_back(e);
  return json_dump(list);
}

TableGame busy_table_game() {
  TableGame g = new_table_game(kGame, "dice", kGroup, kAnn, {kAnn, kBen, kCat}, "app");
  g.accepted = {kAnn, kBen, kCat};
  g.phase = "play";
  g.revision = 32768;
  // Zero, a negative and both int32 extremes make the number writer handle its sign and widest
  // values.
  g.moves = {0, -1, 7, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  g.sizes = {{kAnn, 5}, {kBen, 4}, {kCat, 0}};
  g.round = 3;
  g.turn = kBen;
  g.quantity = 4;
  g.face = 6;
  g.bidder = kAnn;
  g.mine = {1, 2, 6};
  g.revealed = {{kAnn, {1, 1}}, {kBen, {}}};
  g.rolls = {{kAnn, {1, 2, 6}}, {kBen, {3, 4}}, {kCat, {5}}};
  g.processed = {{kBen, 7}, {kCat, 2}};
  // A negative acknowledgement covers a signed value in an id-keyed map.
  g.acknowledgements = {{kBen, 32767}, {kCat, -3}};
  g.sent = 9;
  // The pending field holds JSON text, so its quotes must come out escaped inside a string rather
  // than spliced in.
  g.pending = R"({"v":1,"a":"bid","x":"4x6"})";
  return g;
}

ImposterGame busy_imposter_game(std::int32_t version) {
  ImposterGame g = new_imposter_game(kGame, kGroup, kAnn, {kAnn, kBen, kCat});
  g.accepted = {kAnn, kBen, kCat};
  g.phase = "voting";
  g.revision = 12;
  g.clues = {{kAnn, "stripes"}, {kBen, "jungle"}};
  g.voters = {kCat};
  g.role = "crew";
  g.word = "tiger";
  g.secret = "tiger";
  g.spy = kCat;
  g.ballots = {{kCat, kBen}};
  g.processed = {{kBen, 3}};
  g.acknowledgements = {{kBen, 12}, {kCat, 11}};
  g.sent = 2;
  g.pending = R"({"v":2,"a":"vote"})";
  g.version = version;
  // The mode follows the version, so version 1 and version 2 records also differ in mode.
  g.mode = version == 1 ? "typed" : "spoken";
  g.counts = {{kBen, 1}, {kCat, 2}};
  return g;
}

// Every text field of a table game set to `text`, and a map given a repeated id.
TableGame table_with_text(TableGame g, const std::string& text) {
  // Each listed field is reached through a pointer so that one loop overwrites them all with the
  // same text.
  for (std::string* field : {&g.kind, &g.group, &g.host, &g.mode, &g.phase, &g.turn, &g.bidder, &g.challenger,
                             &g.loser, &g.winner, &g.pending})
    *field = text;
  // The text also becomes a member and a key in the sizes and rolls maps, so keys take the
  // escaping path too.
  g.members.push_back(text);
  g.sizes.emplace_back(text, 2);
  g.rolls.emplace_back(text, DiceHand{4});
  return g;
}

ImposterGame imposter_with_text(ImposterGame g, const std::string& text) {
  for (std::string* field : {&g.group, &g.phase, &g.category, &g.role, &g.word, &g.suspect, &g.winner,
                             &g.revealed_word, &g.revealed_spy, &g.secret, &g.spy, &g.pending, &g.mode})
    *field = text;
  g.clues.emplace_back(text, text);
  g.ballots.emplace_back(text, text);
  g.counts.emplace_back(text, 5);
  return g;
}

std::vector<TableGame> table_cases() {
  // The sparse game has an empty group and leaves most fields unset, covering the writer's empty
  // values.
  std::vector<TableGame> games = {new_table_game(kGame, "four", "", kAnn, {kAnn, kBen}, "app"), busy_table_game()};
  for (const std::string& text : kAwkwardTexts) games.push_back(table_with_text(busy_table_game(), text));
  TableGame repeated = busy_table_game();
  // A repeated id keeps its first place and takes the last value, as in the tree.
  repeated.processed = {{kBen, 1}, {kCat, 2}, {kBen, 3}};
  repeated.revealed = {{kCat, {1}}, {kAnn, {2}}, {kCat, {3, 3}}};
  repeated.rolls = {{kAnn, {1}}, {kAnn, {6}}};
  repeated.archived = true;
  games.push_back(repeated);
  // The same busy record in the "reveal" phase, so the state view is also built for a phase other
  // than "play".
  TableGame revealing = busy_table_game();
  revealing.phase = "reveal";
  games.push_back(revealing);
  return games;
}

std::vector<ImposterGame> imposter_cases() {
  std::vector<ImposterGame> games = {new_imposter_game(kGame, kGroup, kAnn, {kAnn, kBen}), busy_imposter_game(1),
                                     busy_imposter_game(2)};
  for (const std::string& text : kAwkwardTexts) {
    games.push_back(imposter_with_text(busy_imposter_game(1), text));
    games.push_back(imposter_with_text(busy_imposter_game(2), text));
  }
  ImposterGame repeated = busy_imposter_game(2);
  // Ben votes twice, so the ballot map holds a repeated key whose value changes.
  repeated.ballots = {{kBen, kCat}, {kCat, kAnn}, {kBen, kAnn}};
  repeated.counts = {{kCat, 1}, {kCat, 2}};
  games.push_back(repeated);
  // Each of these phases gets revealed fields set, so the view is checked while they are filled
  // outside the usual flow.
  for (const char* phase : {"done", "lobby", "canceled", "clues"}) {
    ImposterGame g = busy_imposter_game(2);
    g.phase = phase;
    g.revealed_spy = kCat;
    g.revealed_word = "tiger";
    games.push_back(g);
  }
  return games;
}

// Random bytes, weighted towards the ones JSON escapes or rejects.
std::string random_text(std::mt19937& random) {
  // Three in four bytes are drawn from this set; the rest come uniformly from 0 to 255.
  static const std::string kBytes = "\"\\/\x01\x1f\x7f\x80\xbf\xc3\xa9\xe2\xf0\xff\n\tab ";
  std::string text;
  // Lengths run from 0 to 12, so empty texts are drawn too.
  const int length = std::uniform_int_distribution<int>(0, 12)(random);
  for (int i = 0; i < length; ++i) {
    text += std::uniform_int_distribution<int>(0, 3)(random) == 0
                ? static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random))
                : kBytes[std::uniform_int_distribution<std::size_t>(0, kBytes.size() - 1)(random)];
  }
  return text;
}

// Each character that must be escaped or replaced, and the printable edges,
// at every place of texts either side of the writer's eight-byte steps.
TEST(GameJsonText, EveryStringIsTheTreesDump) {
  // The length is given as 11 because the embedded NUL would otherwise end the literal early.
  const std::string characters = std::string("\"\\\0\x01\x1f\x7f\x80\xc3\xff ~", 11);
  // Lengths 1 to 18 reach past two eight-byte steps; for example, at length 9 the odd character
  // sits in the first step at 0 to 7 and after it at 8.
  for (std::size_t length = 1; length <= 18; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char c : characters) {
        std::string text(length, 'a');
        text[at] = c;
        std::string out;
        JsonTextWriter w(out);
        w.string(text);
        // The length, position and character code are streamed so that a failure names its exact
        // case.
        ASSERT_EQ(out, json_dump(OrderedJson(text))) << length << " " << at << " " << int(c);
      }
    }
  }
}

TEST(GameListText, TableListIsTheTreesDump) {
  std::vector<TableGame> games = table_cases();
  std::mt19937 random(20261215);
  for (int i = 0; i < 300; ++i) games.push_back(table_with_text(busy_table_game(), random_text(random)));
  for (const TableGame& g : games) {
    // The trace prints the record's tree, so a mismatch shows which game failed.
    SCOPED_TRACE(json_dump(table_game_json(g)));
    EXPECT_EQ(table_list_json({g}), tree_list({table_game_json(g)}));
  }
  std::vector<OrderedJson> elements;
  for (const TableGame& g : games) elements.push_back(table_game_json(g));
  // The whole list in one call also checks the separators between elements.
  EXPECT_EQ(table_list_json(games), tree_list(elements));
  // An empty list must still write the bare brackets.
  EXPECT_EQ(table_list_json({}), "[]");
}

TEST(GameListText, ImposterListIsTheTreesDump) {
  std::vector<ImposterGame> games = imposter_cases();
  std::mt19937 random(15122026);
  for (int i = 0; i < 300; ++i)
    games.push_back(imposter_with_text(busy_imposter_game(1 + i % 2), random_text(random)));
  for (const ImposterGame& g : games) {
    SCOPED_TRACE(json_dump(imposter_game_json(g)));
    EXPECT_EQ(imposter_list_json({g}), tree_list({imposter_game_json(g)}));
  }
  std::vector<OrderedJson> elements;
  for (const ImposterGame& g : games) elements.push_back(imposter_game_json(g));
  EXPECT_EQ(imposter_list_json(games), tree_list(elements));
  EXPECT_EQ(imposter_list_json({}), "[]");
}

TEST(GameStateText, TableStateIsTheTreesDump) {
  std::vector<TableGame> games = table_cases();
  std::mt19937 random(7);
  for (int i = 0; i < 100; ++i) games.push_back(table_with_text(busy_table_game(), random_text(random)));
  for (const TableGame& g : games) {
    // The third recipient holds a control byte, an invalid UTF-8 byte and a quote, so the "to"
    // field goes through escaping.
    for (const std::string& member : {kBen, kCat, std::string("\x01\xff\"")}) {
      GameContext context;
      // The check accepts every pair, so no state is held back and exactly one message is
      // expected.
      context.check = [](std::string_view, std::string_view) { return true; };
      send_table_state(kAnn, g, member, context);
      ASSERT_EQ(context.output.size(), 1u);
      const auto* message = std::get_if<GameMessage>(&context.output[0]);
      ASSERT_NE(message, nullptr);
      // The expected body is the envelope for a "state" command with zero and an empty value, then
      // "to", "last" and "view"; "last" falls back to 0 when the member has no processed count.
      OrderedJson body = table_envelope(g, "state", 0, "");
      body["to"] = member;
      body["last"] = int_map_get(g.processed, member).value_or(0);
      body["view"] = table_state_view(g, member);
      EXPECT_EQ(message->body, json_dump(body));
    }
  }
}

TEST(GameStateText, ImposterStateIsTheTreesDump) {
  std::vector<ImposterGame> games = imposter_cases();
  std::mt19937 random(11);
  for (int i = 0; i < 100; ++i)
    games.push_back(imposter_with_text(busy_imposter_game(1 + i % 2), random_text(random)));
  for (const ImposterGame& g : games) {
    for (const std::string& member : {kBen, kCat, std::string("\x01\xff\"")}) {
      ImposterStore store;
      store.own_id = kAnn;
      // The imposter sender reads its own id from the store and writes into store.output, so a
      // fresh store per member keeps the single output check exact.
      send_imposter_state(store, [](std::string_view, std::string_view) { return true; }, g, member);
      ASSERT_EQ(store.output.size(), 1u);
      const auto* message = std::get_if<GameMessage>(&store.output[0]);
      ASSERT_NE(message, nullptr);
      OrderedJson body = imposter_envelope(g, "state", 0, "");
      body["to"] = member;
      body["last"] = int_map_get(g.processed, member).value_or(0);
      body["view"] = imposter_state_view(g, member);
      EXPECT_EQ(message->body, json_dump(body));
    }
  }
}

}  // namespace game_json_text_testing
}  // namespace
}  // namespace sorvane
