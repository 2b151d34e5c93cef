// The reader of received game bodies gives exactly what the general parser
// gives: the same acceptance and the same tree, down to the kind of each number.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sorvane/core/games/game_json_read.h"
#include "sorvane/core/games/game_json_text.h"
#include "sorvane/core/games/table_replication.h"
#include "table_game_fixture.h"

namespace sorvane {
namespace {

using namespace table_testing;

// Equal trees with equal kinds throughout: OrderedJson's own comparison
// takes 1 (unsigned) and 1 (signed) as equal, the readers of records do not.
::testing::AssertionResult same_tree(const OrderedJson& a, const OrderedJson& b) {
  if (a.type() != b.type()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump() << " (kind)";
  if (a.is_object()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key()) return ::testing::AssertionFailure() << x.key() << " vs " << y.key();
      if (auto r = same_tree(x.value(), y.value()); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
    for (std::size_t k = 0; k < a.size(); ++k)
      if (auto r = same_tree(a[k], b[k]); !r) return r;
    return ::testing::AssertionSuccess();
  }
  if (a != b) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  return ::testing::AssertionSuccess();
}

// Both readers on one text: when the direct descent reads it, the general
// parser reads the same tree; and the body reader always answers as the
// general parser does.
void expect_same_reading(std::string_view text) {
  SCOPED_TRACE(std::string(text));
  const auto general = parse_json_object(text);
  const auto plain = read_plain_game_body(text);
  if (plain) {
    ASSERT_TRUE(general.has_value()) << "read what the general parser refuses";
    EXPECT_TRUE(same_tree(*plain, *general));
  }
  const auto body = read_game_body(text);
  ASSERT_EQ(body.has_value(), general.has_value());
  if (body) {
    EXPECT_TRUE(same_tree(*body, *general));
  }
}

// A state a host sends for a Bluff Dice game in play: the largest body.
std::string dice_state_text() {
  TableGame g = new_table_game(G, "dice", Q, A, {A, B, C}, "app");
  g.accepted = {A, B, C};
  g.phase = "play";
  g.round = 2;
  g.revision = 12;
  g.sizes = {{A, 5}, {B, 4}, {C, 5}};
  g.rolls = {{A, {1, 2, 3, 4, 5}}, {B, {6, 6, 5, 5}}, {C, {2, 2, 2, 3, 3}}};
  g.turn = B;
  g.quantity = 3;
  g.face = 4;
  g.bidder = A;
  g.processed = {{A, 2}, {B, 3}, {C, 1}};
  GameContext context;
  context.check = [](std::string_view, std::string_view) { return true; };
  send_table_state(A, g, B, context);
  return std::get<GameMessage>(context.output.at(0)).body;
}

TEST(GameBodyRead, ReadsWhatEnginesSendDirectly) {
  const std::string state = dice_state_text();
  const std::string command = json_dump(table_envelope(new_table_game(G, "dice", Q, A, {A, B}, "app"), "bid", 3, "3x4"));
  for (const std::string& text : {state, command}) {
    ASSERT_TRUE(read_plain_game_body(text)) << text;
    expect_same_reading(text);
  }
}

TEST(GameBodyRead, AgreesWithTheGeneralParserOnEveryShape) {
  const char* cases[] = {
      // Shapes the direct descent reads.
      "{}", " \t\r\n{ } \n", R"({"a":1,"b":-2,"c":0,"d":-0,"e":true,"f":false,"g":null})",
      R"({"a":[],"b":[1,[2,[3]]],"c":{"d":{}}})", R"({ "a" : [ 1 , 2 ] , "b" : "x" })",
      R"({"a":1,"b":2,"a":"last"})", R"({"a":{"x":1},"b":2,"a":[3]})", R"({"a":{"x":1,"x":2}})",
      R"({"n":999999999999999999,"m":-999999999999999999})", "{\"w\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB2\"}",
      "{\"del\":\"\x7F\"}", "{\"e\":\"\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF\"}",
      // Shapes it leaves to the general parser, which reads them.
      R"({"a":"\u00e9\n\"\\"})", R"({"a":2.0})", R"({"a":2e3})", R"({"a":-1E2})", R"({"a":1234567890123456789})",
      R"({"a":18446744073709551616})", R"({"a":-9223372036854775809})",
      // Texts neither reads.
      "", "[1]", "\"{}\"", "1", "{", "}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}", "{\"a\":1}x", "{\"a\":1}{}",
      "{\"a\":01}", "{\"a\":-}", "{\"a\":-a}", "{\"a\":+1}", "{\"a\":.5}", "{\"a\":1.}", "{\"a\":tru}", "{\"a\":nulls}",
      "{\"a\":[1,]}", "{\"a\":[1 2]}", "{a:1}", "{'a':1}", "{\"a\":\"x}", "{\"a\":\"\x01\"}", "{\"a\":\"\t\"}",
      "{\"a\":\"\xff\"}", "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\xE0\x80\xAF\"}", "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}", "{\"a\":\"\xC3\"}", "{\"a\":\"\xE2\x82\"}", "\xEF\xBB\xBF{}", "\f{}", "{} // c",
      "{\"a\":1}\v", "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}"};
  for (const char* text : cases) expect_same_reading(text);

  // Nesting past the descent's limit, and objects past its member limit.
  std::string deep = "{\"a\":";
  for (int k = 0; k < 40; ++k) deep += "{\"a\":";
  deep += "1";
  deep.append(41, '}');
  expect_same_reading(deep);
  std::string wide = "{";
  for (int k = 0; k < 80; ++k) wide += (k ? ",\"k" : "\"k") + std::to_string(k % 70) + "\":" + std::to_string(k);
  wide += "}";
  expect_same_reading(wide);
}

// Bytes of the bodies engines send, changed one at a time and cut short at
// random: whatever the change, the two readers agree.
TEST(GameBodyRead, AgreesOnDamagedBodies) {
  const std::string bodies[] = {dice_state_text(),
                                json_dump(table_envelope(new_table_game(G, "dice", Q, A, {A, B}, "app"), "seen", 0, ""))};
  const std::string alphabet = "{}[]:,\"\\ -+.eE0123456789tfnul\x7F\x80\xC3\xA9\xF0\x01";
  std::mt19937 random(7);
  for (const std::string& body : bodies) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = body;
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < changes; ++k) {
        const std::size_t at = random() % text.size();
        switch (random() % 3) {
          case 0: text[at] = alphabet[random() % alphabet.size()]; break;
          case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
          default: text.erase(at, 1 + random() % 4); break;
        }
        if (text.empty()) text = "{";
      }
      if (random() % 8 == 0) text.resize(random() % text.size());
      expect_same_reading(text);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace sorvane
