// Search through the dispatcher on a complete application: the query's
// trimming and clipping, the LIKE escaping, the people's Unicode lower case,
// what is left out, and the limits.
#include <cstdio>
#include <tuple>

#include <gtest/gtest.h>

#include "inline_test_util.h"
#include "messenger_test_util.h"
#include "sorvane/app/commands/inline_bodies.h"
#include "sorvane/core/json_read.h"

namespace sorvane {
namespace {

using namespace inline_test;

// Must match the store's text exactly to be counted: only text and room messages, backslash as the
// LIKE escape, newest first, at most ?2 rows.
const std::string kSearchSql =
    "SELECT * FROM messages WHERE kind IN ('text','room') AND body LIKE ?1 ESCAPE '\\' ORDER BY ts DESC LIMIT ?2";
// Ana has a row; Bad has a row and is blocked below; kNoRow never gets a row.
const std::string kAna = "00000000000000a1", kBad = "00000000000000b1", kNoRow = "00000000000000c9";
// Exactly 40 characters.
const std::string kForty = "the quick brown fox jumps over a lazy do";

// One field of each item, in list order, so order is checked too.
std::vector<std::string> texts_of(const Json& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item[key].get<std::string>());
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One application, nothing running in the background, so every statement
// the store runs is the command's.
class Search : public ::testing::Test {
 protected:
  // No background tasks run, so every statement counted is the command's own.
  AppMesh mesh{1, app_test::no_background_tasks()};
  std::unique_ptr<CommandShell> shell;

  void SetUp() override { shell = std::make_unique<CommandShell>(mesh.messenger(0)); }
  void TearDown() override { shell.reset(); }

  Messenger& m() { return mesh[0]; }
  void store(const Message& msg) { ASSERT_TRUE(insert_message(*db_lock(m()), msg)); }
  void block(const std::string& id) { ASSERT_TRUE(set_peer_flag(*db_lock(m()), id, PeerFlag::Blocked, 1)); }

  // The answer, and how many statements of each kind ran for it.
  struct Found {
    Json result;
    int statements = 0;
    int searches = 0;
  };
  // The store lock is held only to attach and to read the counter, never while the command runs
  // through the dispatcher.
  Found search(const std::string& q) {
    std::unique_ptr<StatementCount> count;
    {
      auto db = db_lock(m());
      count = std::make_unique<StatementCount>(*db);
    }
    Found f;
    f.result = shell->value("search", {{"q", q}});
    auto db = db_lock(m());
    // total counts every statement run for the call; searches counts only runs of the message
    // query.
    f.statements = count->total();
    f.searches = count->of(kSearchSql);
    count.reset();
    return f;
  }
};

TEST_F(Search, FindsTextsLiterallyAndLeavesOutWhatItMust) {
  // The clipping cases below lean on this length, counted in characters rather than bytes.
  ASSERT_EQ(count_scalars(kForty), 40u);
  {
    auto db = db_lock(m());
    store_peer(*db, kAna, "Ana");
    store_peer(*db, kBad, "Bad");
    store_peer(*db, "00000000000000e1", "\xC3\x89lodie");        // Élodie
    store_peer(*db, "00000000000000e2", "\xC3\xA9lodie blocked");  // élodie, blocked below
  }
  block(kBad);
  block("00000000000000e2");
  int ts = 0;
  // Each message gets the next time, 1 to 13, so later rows in this list are newer.
  for (auto [id, convo, body, kind] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"pct", kAna, "50% off", "text"},
           {"500", kAna, "500 off", "text"},
           {"sticker", kAna, "50% sticker", "sticker"},
           {"under", kAna, "a_b", "text"},
           {"axb", kAna, "axb", "text"},
           {"slash", kAna, "a\\b", "text"},
           {"ab", kAna, "ab", "text"},
           {"long", kAna, kForty + "g.", "text"},
           {"blocked", kBad, "secret word", "text"},
           {"orphan", kNoRow, "orphan word", "text"},
           {"here", "#here", "here post", "room"},
           {"lines", kAna, "line1\nline2", "text"},
           {"wide", kAna, repeat("\xC3\xA9", 300), "text"},
       })
    store(stored_message(id, convo, ++ts, body, kind));

  // With LIKE escaping, "0%" finds only the literal percent, not "500 off"; "OFF" finds both
  // offers, newest first, since the match ignores ASCII case; "a_b" misses "axb"; spaces of any
  // kind are trimmed; a query over 40 characters is cut to 40; the blocked and the rowless
  // conversations give nothing.
  struct Case {
    std::string q;
    std::vector<std::string> people, hits;  // names; message ids newest first
  } cases[] = {
      {"0%", {}, {"pct"}},
      {"OFF", {}, {"500", "pct"}},
      {"a_b", {}, {"under"}},
      {"a\\b", {}, {"slash"}},
      {"\xE3\x80\x80" "ab\xE3\x80\x80", {}, {"ab"}},  // ideographic spaces around "ab"
      {kForty + "zzzzz", {}, {"long"}},
      {"secret", {}, {}},
      {"orphan", {}, {}},
      {"an", {"Ana"}, {}},
      {"\xC3\x89LO", {"\xC3\x89lodie"}, {}},  // ÉLO
  };
  // "an" finds the person Ana but not "orphan word", whose conversation has no row; "ÉLO" is
  // lowercased to match Élodie, while the blocked élodie is left out.
  for (const auto& c : cases) {
    const Json r = search(c.q).result;
    EXPECT_EQ(texts_of(r["people"], "name"), c.people) << c.q;
    EXPECT_EQ(texts_of(r["messages"], "id"), c.hits) << c.q;
  }

  // How a hit looks.
  Json here = search("here post").result["messages"];
  ASSERT_EQ(here.size(), 1u);
  // A #here hit carries a fixed name, emoji and colour 0, with its fields in this order, since the
  // whole dumps are compared.
  EXPECT_EQ(here[0].dump(), Json({{"convo", "#here"}, {"name", "Here"}, {"emoji", "\U0001F4CD"}, {"color", 0},
                                  {"id", "here"}, {"body", "here post"}, {"ts", 11}})
                                .dump());
  Json lines = search("line1").result["messages"];
  ASSERT_EQ(lines.size(), 1u);
  // A newline in a hit's body becomes a space.
  EXPECT_EQ(lines[0]["body"], "line1 line2");
  EXPECT_EQ(lines[0]["name"], "Ana");
  Json wide = search("\xC3\xA9\xC3\xA9").result["messages"];
  ASSERT_EQ(wide.size(), 1u);
  // Three hundred two-byte characters are cut to 160 characters, 320 bytes, so no character is
  // split.
  EXPECT_EQ(wide[0]["body"], repeat("\xC3\xA9", 160));
}

TEST_F(Search, AShortQueryNeverReachesTheStore) {
  store(stored_message("m1", "#here", 1, "a b ab", "room"));
  // " a " trims to one character, too short to search: an empty answer with no statement run.
  const Found one = search(" a ");
  EXPECT_EQ(one.result.dump(), R"({"people":[],"messages":[]})");
  EXPECT_EQ(one.statements, 0);
  EXPECT_EQ(search("").statements, 0);
  EXPECT_EQ(search("\xC3\xA9 ").statements, 0) << "one character of two bytes";

  // Two characters are enough, and exactly one search runs.
  const Found two = search("ab");
  EXPECT_EQ(two.searches, 1);
  EXPECT_EQ(texts_of(two.result["messages"], "id"), std::vector<std::string>{"m1"});
}

TEST_F(Search, AtMostTwentyPeopleInTableOrder) {
  std::vector<std::string> want;
  {
    auto db = db_lock(m());
    // Twenty-five people are stored from Pal 25 down to Pal 1; the answer is the first twenty
    // stored, Pal 25 to Pal 6, in that order rather than sorted by name.
    for (int i = 25; i >= 1; --i) {
      const std::string name = "Pal " + std::to_string(i);
      char id[17];
      // Sixteen hex digits and the terminator fill the 17 bytes; i = 7 gives 0000000000000107.
      std::snprintf(id, sizeof id, "00000000000001%02d", i);
      store_peer(*db, id, name);
      if (want.size() < 20) want.push_back(name);
    }
  }
  EXPECT_EQ(texts_of(search("pal").result["people"], "name"), want);
}

// Sixty rows are read, then the blocked conversation's are skipped: an older
// match beyond them never comes back.
TEST_F(Search, TheSixtyRowLimitComesBeforeSkipping) {
  {
    auto db = db_lock(m());
    store_peer(*db, kAna, "Ana");
    store_peer(*db, kBad, "Bad");
  }
  block(kBad);
  store(stored_message("old", kAna, 1, "needle"));
  // Fifty-nine blocked matches plus the old one make sixty, all within the limit, so the old one
  // survives the skipping.
  for (int i = 0; i < 59; ++i) store(stored_message("b" + std::to_string(i), kBad, 100 + i, "needle"));
  EXPECT_EQ(texts_of(search("needle").result["messages"], "id"), std::vector<std::string>{"old"});
  // One more blocked match, newer than the old one, makes the sixty newest all blocked, so nothing
  // is left.
  store(stored_message("b59", kBad, 200, "needle"));
  EXPECT_EQ(search("needle").result["messages"], Json::array());
}

TEST(SearchText, Rules) {
  // Each %, _ and backslash gets a backslash, and the whole is wrapped in %: 50%_\x becomes
  // %50\%\_\\x%.
  EXPECT_EQ(search_like_pattern("50%_\\x"), "%50\\%\\_\\\\x%");
  // The leading space and tab are trimmed, then the 45 characters are cut to 40.
  EXPECT_EQ(search_query(" \t" + kForty + "zzzzz"), kForty);
  EXPECT_EQ(unicode_lower("\xC3\x89LODIE"), "\xC3\xA9lodie");  // ÉLODIE
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87") << "the full mapping: İ becomes two characters";
  // Only the newline is replaced, so the \r of \r\n stays in front of the space.
  EXPECT_EQ(search_hit_body("a\nb\r\nc"), "a b\r c");
}

}  // namespace
}  // namespace sorvane
