// Chess commands and game records: their JSON forms, their readers and the
// stored order of "games.json".
#include <gtest/gtest.h>

#include <functional>

#include "sorvane/testing/chess_walk.h"
#include "sorvane/core/games/chess_games.h"

namespace sorvane {
namespace {

// The game id is 32 lowercase hex characters and player ids are 16. RecordReader refuses an
// upper-case id, an id that is one character short, and two players that are equal.
const std::string kGame = "00112233445566778899aabbccddeeff";
const std::string kWhite = "0123456789abcdef";
const std::string kBlack = "fedcba9876543210";
const std::string kStranger = "1111111111111111";

// If parsing fails, the failure is recorded with the input text and a default-constructed
// OrderedJson is returned, so each case still reaches the reader.
OrderedJson json(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(OrderedJson());
}

// The body keys always come in the order v, g, s, a, p, m, with v set to 1. The move text is
// written as an empty string for actions without a move.
TEST(ChessCommandFormat, BodyText) {
  EXPECT_EQ(chess_command_body(chess_command_new(1, ChessAction::invite, 0, ""), kGame),
            R"({"v":1,"g":"00112233445566778899aabbccddeeff","s":1,"a":"invite","p":0,"m":""})");
  EXPECT_EQ(chess_command_body(chess_command_new(8192, ChessAction::move, 1023, "e7e8q"), kGame),
            R"({"v":1,"g":"00112233445566778899aabbccddeeff","s":8192,"a":"move","p":1023,"m":"e7e8q"})");
  // Every action from 0 through ack must survive a round trip from word to action. The word check
  // is exact and case-sensitive: "Move" and "moves" are refused.
  for (int a = 0; a <= static_cast<int>(ChessAction::ack); ++a) {
    auto action = static_cast<ChessAction>(a);
    EXPECT_EQ(parse_chess_action(chess_action_word(action)), action);
  }
  EXPECT_EQ(parse_chess_action("Move"), std::nullopt);
  EXPECT_EQ(parse_chess_action("moves"), std::nullopt);
}

// As the cases show, s must be an integer from 1 to 8192 and p one from 0 to 1024. A number with
// no fraction, such as 3.0, is accepted, but quoted numbers are not. v must equal 1. m must be
// empty except for a move, and a move must be lowercase square pairs with an optional promotion
// letter. Legality is not checked here, so "a1a1" passes.
TEST(ChessCommandFormat, Reader) {
  struct Case {
    std::string text;
    std::optional<ChessCommand> command;
  };
  // Builds an object with one pair per key; nullptr leaves a key out. v defaults to "1", and g is
  // always the fixed game id.
  auto with = [](const char* s, const char* a, const char* p, const char* m, const char* v = "1") {
    std::string text = "{";
    auto add = [&](const char* key, const char* value) {
      if (value == nullptr) return;
      // text starts as "{", which has size 1, so the comma goes in only before the second pair and
      // later ones.
      if (text.size() > 1) text += ",";
      text += "\"" + std::string(key) + "\":" + value;
    };
    add("v", v);
    add("g", "\"00112233445566778899aabbccddeeff\"");
    add("s", s);
    add("a", a);
    add("p", p);
    add("m", m);
    return text + "}";
  };
  const std::optional<ChessCommand> none;
  const Case cases[] = {
      {with("8192", "\"resign\"", "3", "\"\""), ChessCommand{8192, ChessAction::resign, 3, ""}},
      {with("8193", "\"resign\"", "3", "\"\""), none},
      {with("0", "\"resign\"", "3", "\"\""), none},
      {with("3.5", "\"resign\"", "3", "\"\""), none},
      {with("\"3\"", "\"resign\"", "3", "\"\""), none},
      {with("3.0", "\"resign\"", "3", "\"\""), ChessCommand{3, ChessAction::resign, 3, ""}},
      {with("1", "\"draw\"", "1024", "\"\""), ChessCommand{1, ChessAction::draw, 1024, ""}},
      {with("1", "\"draw\"", "1025", "\"\""), none},
      {with("1", "\"draw\"", "-1", "\"\""), none},
      {with("1", "\"draw\"", "2147483648", "\"\""), none},
      {with("2", "\"claim\"", "8", "\"\"", "1.0"), ChessCommand{2, ChessAction::claim, 8, ""}},
      {with("2", "\"claim\"", "8", "\"\"", "\"1\""), none},
      {with("2", "\"claim\"", "8", "\"\"", "2"), none},
      {with("2", "\"claim\"", "8", "\"\"", nullptr), none},
      {with("2", "\"resign\"", "8", nullptr), none},
      {with("2", "\"resign\"", "8", "\"e2e4\""), none},
      {with(nullptr, "\"resign\"", "8", "\"\""), none},
      {with("2", "\"resign\"", nullptr, "\"\""), none},
      {with("2", nullptr, "8", "\"\""), none},
      {with("5", "\"ack\"", "0", "\"\""), ChessCommand{5, ChessAction::ack, 0, ""}},
      {with("5", "\"invite\"", "0", "\"\""), ChessCommand{5, ChessAction::invite, 0, ""}},
      {with("4", "\"move\"", "6", "\"e7e8\""), ChessCommand{4, ChessAction::move, 6, "e7e8"}},
      {with("4", "\"move\"", "6", "\"a1a1\""), ChessCommand{4, ChessAction::move, 6, "a1a1"}},
      {with("4", "\"move\"", "6", "\"b7b8n\""), ChessCommand{4, ChessAction::move, 6, "b7b8n"}},
      {with("4", "\"move\"", "6", "\"e7e8k\""), none},
      {with("4", "\"move\"", "6", "\"E2E4\""), none},
      {with("4", "\"move\"", "6", "\"e2e4 \""), none},
      {with("4", "\"move\"", "6", "\"\""), none},
      {with("4", "\"Move\"", "6", "\"e2e4\""), none},
      {with("4", "\"castle\"", "6", "\"\""), none},
      {with("4", "7", "6", "\"\""), none},
      {with("4", "\"resign\"", "6", "0"), none},
      {R"({"m":"","x":[1,2],"a":"drawno","p":7,"s":2,"v":1})", ChessCommand{2, ChessAction::drawno, 7, ""}},
      {R"({"m":"","a":"drawno","p":7,"s":2,"v":1,"s":3})", ChessCommand{3, ChessAction::drawno, 7, ""}},
      {R"([1])", none},
      {R"("resign")", none},
      {R"(null)", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_chess_command(json(c.text)), c.command) << c.text;
  }
}

// Black has resigned, and draw_ply is 2 with no one offering. The two pending commands carry s = 3
// and s = 4, which is equal to sent, so the record stays just within the pending rules tested
// below.
ChessGame sample_game() {
  ChessGame g;
  g.id = kGame;
  g.white = kWhite;
  g.black = kBlack;
  g.phase = ChessPhase::play;
  g.moves = {"e2e4", "e7e5"};
  g.resigned = {kBlack};
  g.draw_ply = 2;
  g.received = 3;
  g.sent = 4;
  g.pending = {chess_command_new(3, ChessAction::draw, 2, ""), chess_command_new(4, ChessAction::resign, 2, "")};
  g.created = 1700000000000;
  return g;
}

TEST(ChessGameFormat, WrittenAndReadBack) {
  ChessGame g = sample_game();
  // The record writes its keys in a fixed order and embeds pending commands in their body form,
  // which includes the game id.
  std::string text = json_dump(chess_game_json(g));
  EXPECT_EQ(text,
            R"({"id":"00112233445566778899aabbccddeeff","white":"0123456789abcdef","black":"fedcba9876543210",)"
            R"("phase":"play","moves":["e2e4","e7e5"],"resigned":["fedcba9876543210"],"drawBy":"","drawPly":2,)"
            R"("agreedDraw":false,"claimedDraw":false,"received":3,"sent":4,"pending":[)"
            R"({"v":1,"g":"00112233445566778899aabbccddeeff","s":3,"a":"draw","p":2,"m":""},)"
            R"({"v":1,"g":"00112233445566778899aabbccddeeff","s":4,"a":"resign","p":2,"m":""}],)"
            R"("created":1700000000000})");
  // Reading the record as either player gives back the same record.
  EXPECT_EQ(read_chess_game(json(text), kWhite), g);
  EXPECT_EQ(read_chess_game(json(text), kBlack), g);

  ChessGame other = g;
  other.phase = ChessPhase::archived;
  other.draw_by = kWhite;
  other.agreed_draw = true;
  other.claimed_draw = true;
  other.resigned = {kWhite, kBlack};
  // An archived record with both draw flags, both resignations and a negative created time still
  // reads back equal.
  other.created = -5;
  EXPECT_EQ(read_chess_game(chess_game_json(other), kBlack), other);
}

// Built once and reused. It holds 1,025 plies, one more than the record reader accepts.
const std::vector<std::string>& long_walk() {
  static const std::vector<std::string> walk = chess_walk(11, 1025);
  return walk;
}

// Each case edits a fresh JSON copy of sample_game and checks whether the reader keeps it. A wrong
// type in a required field, a value out of range, or a broken cross-field rule drops the record.
TEST(ChessGameFormat, RecordReader) {
  using Edit = std::function<void(OrderedJson&)>;
  struct Case {
    const char* what;
    Edit edit;
    bool kept;
  };
  auto set = [](const char* key, OrderedJson value) { return [=](OrderedJson& o) { o[key] = value; }; };
  // A draw command at ply 2 with sequence number s, in stored JSON form.
  auto command = [](int s) { return chess_command_json(chess_command_new(s, ChessAction::draw, 2, ""), kGame); };
  std::vector<std::string> walk_1024(long_walk().begin(), long_walk().begin() + 1024);
  const Case cases[] = {
      {"as written", [](OrderedJson&) {}, true},
      {"pending twice with one s", set("pending", OrderedJson::array({command(3), command(3)})), false},
      {"pending s above sent", set("pending", OrderedJson::array({command(5)})), false},
      {"pending s equal to sent", set("pending", OrderedJson::array({command(4)})), true},
      {"pending not an array", set("pending", OrderedJson::object()), false},
      {"pending missing", [](OrderedJson& o) { o.erase("pending"); }, false},
      {"pending with an invalid command", set("pending", OrderedJson::array({json(R"({"s":1})")})), false},
      {"9 pending", [&](OrderedJson& o) {
         // Nine pending commands with sent at 9: every s is unique and not above sent, so the
         // count of nine alone causes the refusal, while eight is kept.
         o["sent"] = 9;
         o["pending"] = OrderedJson::array();
         for (int s = 1; s <= 9; ++s) o["pending"].push_back(command(s));
       }, false},
      {"8 pending", [&](OrderedJson& o) {
         o["sent"] = 9;
         o["pending"] = OrderedJson::array();
         for (int s = 1; s <= 8; ++s) o["pending"].push_back(command(s));
       }, true},
      {"a third id resigned", set("resigned", OrderedJson::array({kStranger})), false},
      {"three resigned entries", set("resigned", OrderedJson::array({kWhite, kBlack, kWhite})), false},
      {"resigned missing", [](OrderedJson& o) { o.erase("resigned"); }, false},
      {"resigned holding a number", set("resigned", OrderedJson::array({1})), false},
      {"a third id offering a draw", set("drawBy", kStranger), false},
      {"drawBy not a string", set("drawBy", 5), true},
      {"drawPly above the ply", set("drawPly", 3), false},
      {"drawPly below -1", set("drawPly", -2), false},
      {"drawPly not an integer", set("drawPly", "two"), false},
      {"received 8193", set("received", 8193), false},
      {"received -1", set("received", -1), false},
      {"sent 8193", set("sent", 8193), false},
      {"sent missing", [](OrderedJson& o) { o.erase("sent"); }, false},
      {"sent 2^32 + 4", set("sent", 4294967300LL), false},
      {"upper-case id", set("id", "00112233445566778899AABBCCDDEEFF"), false},
      {"short id", set("id", "00112233445566778899aabbccddeef"), false},
      {"upper-case player", set("black", "FEDCBA9876543210"), false},
      {"players equal", set("black", kWhite), false},
      {"id not a string", set("id", 7), false},
      {"unknown phase", set("phase", "Play"), false},
      {"phase missing", [](OrderedJson& o) { o.erase("phase"); }, false},
      {"an illegal third move", set("moves", OrderedJson::array({"e2e4", "e7e5", "e4e5"})), false},
      {"a move that is no UCI text", set("moves", OrderedJson::array({"e4"})), false},
      {"a move that is a number", set("moves", OrderedJson::array({1})), false},
      {"moves missing", [](OrderedJson& o) { o.erase("moves"); }, false},
      {"1,024 moves", set("moves", walk_1024), true},
      {"1,025 moves", set("moves", long_walk()), false},
      {"created missing", [](OrderedJson& o) { o.erase("created"); }, false},
      {"created unreadable", set("created", "soon"), false},
      {"created true", set("created", true), false},
  };
  for (const Case& c : cases) {
    OrderedJson o = chess_game_json(sample_game());
    c.edit(o);
    EXPECT_EQ(read_chess_game(o, kWhite).has_value(), c.kept) << c.what;
  }
  // The reader also needs the id of the viewing player to be one of the two seated players,
  // matched exactly, so the upper-case form of White's id is refused.
  EXPECT_FALSE(read_chess_game(chess_game_json(sample_game()), kStranger));
  EXPECT_FALSE(read_chess_game(chess_game_json(sample_game()), "0123456789ABCDEF"));
  EXPECT_FALSE(read_chess_game(json("[]"), kWhite));
  EXPECT_FALSE(read_chess_game(json("\"game\""), kWhite));
}

// Fields the reader repairs rather than refuses. Repeated resignations are collapsed into one. A
// missing drawPly becomes -1, and 2^32 + 1 is kept as its low 32 bits, 1. Booleans count only a
// JSON true. Numbers may come as trimmed text, floats or exponents, and are cut toward zero;
// created given as "nan" becomes 0.
TEST(ChessGameFormat, RecordReaderLeniency) {
  struct Case {
    const char* what;
    const char* key;
    OrderedJson value;  // a null value removes the key
    std::function<bool(const ChessGame&)> holds;
  };
  const Case cases[] = {
      {"White resigned twice", "resigned", OrderedJson::array({kWhite, kWhite}),
       [](const ChessGame& g) { return g.resigned == std::vector<std::string>{kWhite}; }},
      {"no drawPly", "drawPly", nullptr, [](const ChessGame& g) { return g.draw_ply == -1; }},
      {"drawPly as low 32 bits", "drawPly", 4294967297LL, [](const ChessGame& g) { return g.draw_ply == 1; }},
      {"drawPly as text", "drawPly", " 2 ", [](const ChessGame& g) { return g.draw_ply == 2; }},
      {"agreedDraw 1", "agreedDraw", 1, [](const ChessGame& g) { return !g.agreed_draw; }},
      {"agreedDraw \"true\"", "agreedDraw", "true", [](const ChessGame& g) { return !g.agreed_draw; }},
      {"agreedDraw true", "agreedDraw", true, [](const ChessGame& g) { return g.agreed_draw; }},
      {"claimedDraw missing", "claimedDraw", nullptr, [](const ChessGame& g) { return !g.claimed_draw; }},
      {"drawBy not a string", "drawBy", 5, [](const ChessGame& g) { return g.draw_by.empty(); }},
      {"drawBy missing", "drawBy", nullptr, [](const ChessGame& g) { return g.draw_by.empty(); }},
      {"drawBy Black", "drawBy", kBlack, [](const ChessGame& g) { return g.draw_by == kBlack; }},
      {"created as spaced text", "created", " 1700000000000 ",
       [](const ChessGame& g) { return g.created == 1700000000000; }},
      {"created as a float", "created", 1.7e12, [](const ChessGame& g) { return g.created == 1700000000000; }},
      {"created as exponent text", "created", "1e3", [](const ChessGame& g) { return g.created == 1000; }},
      {"created nan", "created", "nan", [](const ChessGame& g) { return g.created == 0; }},
      {"received as text", "received", "2", [](const ChessGame& g) { return g.received == 2; }},
      {"received cut toward zero", "received", 2.9, [](const ChessGame& g) { return g.received == 2; }},
  };
  for (const Case& c : cases) {
    OrderedJson o = chess_game_json(sample_game());
    // Because null means "remove", no case can store a JSON null under a key.
    if (c.value.is_null()) {
      o.erase(c.key);
    } else {
      o[c.key] = c.value;
    }
    auto g = read_chess_game(o, kWhite);
    ASSERT_TRUE(g) << c.what;
    EXPECT_TRUE(c.holds(*g)) << c.what;
  }
}

// Records that are not archived come first, in their input order; their created times (5, 99999,
// 0) do not reorder them. Archived records follow newest first, ties keep their input order, and
// only 64 of them are kept.
TEST(ChessGameFormat, StoredOrder) {
  std::vector<ChessGame> games;
  auto record = [](int n, ChessPhase phase, std::int64_t created) {
    ChessGame g;
    // The id is 28 zeros plus n padded to four digits, 32 characters in all. For example, n = 7
    // gives "...0007", so substr(29) is "007".
    g.id = std::string(28, '0') + (n < 10 ? "000" : n < 100 ? "00" : "0") + std::to_string(n);
    g.white = kWhite;
    g.black = kBlack;
    g.phase = phase;
    g.created = created;
    return g;
  };
  // 70 tombstones whose times come in pairs, with three live records between.
  for (int n = 0; n < 70; ++n) {
    // n / 2 pairs the times: records 0 and 1 get 1000, and records 68 and 69 get 1034.
    games.push_back(record(n, ChessPhase::archived, 1000 + n / 2));
    if (n == 10) games.push_back(record(100, ChessPhase::play, 5));
    if (n == 40) games.push_back(record(101, ChessPhase::offer, 99999));
    if (n == 69) games.push_back(record(102, ChessPhase::canceled, 0));
  }
  std::vector<ChessGame> stored = order_chess_games(games);
  ASSERT_EQ(stored.size(), 3u + 64u);
  EXPECT_EQ(stored[0].id.substr(29), "100");
  EXPECT_EQ(stored[1].id.substr(29), "101");
  EXPECT_EQ(stored[2].id.substr(29), "102");
  // Newest first: 68 and 69 share the newest time and keep their order; the
  // six oldest (0 to 5) are dropped.
  for (std::size_t i = 0; i < 64; ++i) {
    int n = 69 - static_cast<int>(i);
    // Walks the pairs from newest to oldest with each pair in input order. For example, i = 0
    // gives n = 69, which is odd, so 68 is expected; i = 1 gives n = 68, so 69 is expected.
    int expected = n % 2 == 0 ? n + 1 : n - 1;
    EXPECT_EQ(stored[3 + i].id.substr(28), record(expected, ChessPhase::archived, 0).id.substr(28)) << i;
  }

  // The stored text must parse as an array that reads back, record by record, equal to the stored
  // list. An empty list is written as "[]".
  auto parsed = parse_json_value(chess_games_text(stored));
  ASSERT_TRUE(parsed && parsed->is_array());
  ASSERT_EQ(parsed->size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(read_chess_game((*parsed)[i], kBlack), stored[i]);
  EXPECT_EQ(chess_games_text({}), "[]");
}

}  // namespace
}  // namespace sorvane
