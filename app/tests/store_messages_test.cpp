/*
 * Tests how the message store converts rows, writes messages and lists them, using the db, exec
 * and scalar that StoreTest provides. Row conversion cases build one SELECT of literal values with
 * row_sql and feed it to message_from_row. Each case changes a single column, so it pins down
 * which SQLite type and text encoding that column accepts. Writer tests insert rows with
 * make_message, change them with the store's writers, then read them back through get_message or
 * raw SQL. Reader tests check which rows each list returns and in what order, and which calls
 * throw StoreError and which only report failure.
 */
#include <algorithm>
#include <functional>

#include "store_test_util.h"

namespace sorvane {
namespace {

using store_test::make_message;
using store_test::StoreTest;

// ---- row conversion ----

// One SELECT of literal values per case, with one column replaced.
std::string row_sql(const std::string& column, const std::string& literal, bool drop = false) {
  // In the baseline only reply_to, quote and quote_author are NULL, and every other column holds a
  // value of its stored type. A case that replaces one column therefore isolates that column's
  // rule alone.
  const std::vector<std::pair<std::string, std::string>> base = {
      {"id", "'m'"},         {"convo", "'c'"},     {"sender", "'s'"},      {"kind", "'text'"},
      {"body", "'b'"},       {"ts", "1"},          {"status", "0"},        {"mine", "1"},
      {"expires", "0"},      {"reactions", "'{}'"}, {"reply_to", "NULL"},   {"quote", "NULL"},
      {"quote_author", "NULL"}, {"edited", "0"}};
  std::string sql = "SELECT ";
  bool first = true;
  for (const auto& [name, value] : base) {
    // With drop set, the named column is left out of the SELECT entirely rather than replaced,
    // which is how a row with a missing column is built.
    if (drop && name == column) continue;
    // A separator goes only between items, so the first item has no leading comma.
    if (!first) sql += ", ";
    first = false;
    // Each item is aliased to its column name. For example, row_sql("ts", "1.5") yields SELECT 'm'
    // AS id, ..., 1.5 AS ts, ... with every other column taken from base.
    sql += (name == column ? literal : value) + " AS " + name;
  }
  return sql;
}

// message_from_row applies no type affinity. A REAL or text in an INTEGER column, a number or blob
// in a TEXT column and invalid UTF-8 all reject the row. For mine and edited, only integer 1 reads
// as true, and a value like 2 or -1 reads as false.
TEST_F(StoreTest, MessageRowConversionIsStrict) {
  using Check = std::function<void(const Message&)>;
  struct Case {
    std::string column;
    std::string literal;
    bool ok;
    // The check runs only when the row was accepted and a checker was given.
    Check check;
  };
  // An empty std::function, which is falsy at the call, so rejected cases need no checker.
  const Check none;
  // expires takes the full int64 range. Reactions text that is not a JSON object still converts,
  // as an empty map, but NULL reactions fail the row.
  const std::vector<Case> cases = {
      {"ts", "1.5", false, none},
      {"ts", "'7'", false, none},
      {"ts", "NULL", false, none},
      {"status", "'x'", false, none},
      {"expires", "2.0", false, none},
      {"expires", "9223372036854775807", true,
       [](const Message& m) { EXPECT_EQ(m.expires, INT64_MAX); }},
      {"body", "NULL", false, none},
      {"body", "42", false, none},
      {"body", "x'6869'", false, none},
      {"body", "CAST(x'ff61' AS TEXT)", false, none},
      {"id", "CAST(x'c0af' AS TEXT)", false, none},       // overlong "/"
      {"sender", "CAST(x'eda080' AS TEXT)", false, none},  // a lone surrogate
      {"kind", "NULL", false, none},
      {"convo", "CAST(x'f09f9982' AS TEXT)", true, [](const Message& m) { EXPECT_EQ(m.convo, "🙂"); }},
      {"mine", "2", true, [](const Message& m) { EXPECT_FALSE(m.mine); }},
      {"mine", "-1", true, [](const Message& m) { EXPECT_FALSE(m.mine); }},
      {"mine", "0", true, [](const Message& m) { EXPECT_FALSE(m.mine); }},
      {"mine", "1", true, [](const Message& m) { EXPECT_TRUE(m.mine); }},
      {"mine", "'1'", false, none},
      {"edited", "2", true, [](const Message& m) { EXPECT_FALSE(m.edited); }},
      {"edited", "1", true, [](const Message& m) { EXPECT_TRUE(m.edited); }},
      {"edited", "1.0", false, none},
      {"reply_to", "NULL", true, [](const Message& m) { EXPECT_FALSE(m.reply_to); }},
      {"reply_to", "'r1'", true, [](const Message& m) { EXPECT_EQ(m.reply_to, "r1"); }},
      {"reply_to", "5", false, none},
      {"quote", "x'00'", false, none},
      {"quote_author", "''", true, [](const Message& m) { EXPECT_EQ(m.quote_author, ""); }},
      {"reactions", "NULL", false, none},
      {"reactions", "'[1]'", true, [](const Message& m) { EXPECT_TRUE(m.reactions.empty()); }},
      {"reactions", "'{\"a\":\"x\"}'", true,
       [](const Message& m) { EXPECT_EQ(m.reactions, (Reactions{{"a", "x"}})); }},
  };
  for (const auto& c : cases) {
    // Labels any failure with the column and the literal under test.
    SCOPED_TRACE(c.column + " = " + c.literal);
    Stmt s = db.prepare(row_sql(c.column, c.literal));
    // A prepare failure means the generated SQL is wrong, not the conversion, so it stops with
    // SQLite's message.
    ASSERT_TRUE(s) << db.last_message();
    // The SELECT has no FROM, so it yields exactly one row.
    ASSERT_EQ(s.step(), Stmt::Step::Row);
    const auto m = message_from_row(s);
    // An ASSERT in the loop returns from the whole test, so check never runs on a row that was
    // wrongly accepted.
    ASSERT_EQ(m.has_value(), c.ok);
    if (m && c.check) c.check(*m);
  }
  // A missing column fails the row too.
  Stmt s = db.prepare(row_sql("edited", "", true));
  // With edited dropped, the SELECT has thirteen of the fourteen base columns, and the empty
  // literal is never used.
  ASSERT_EQ(s.step(), Stmt::Step::Row);
  EXPECT_FALSE(message_from_row(s));
}

// Rows that cannot be converted are written directly with SQL, bypassing insert_message.
// get_message must then answer none, and every list must leave those rows out instead of failing.
TEST_F(StoreTest, UnreadableRowsAreSkippedByListsAndGiveNone) {
  // Creates m1, m2 and m3 in conversation p with ts 10, 20 and 30.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(insert_message(db, make_message("m" + std::to_string(i), "p", i * 10)));
  // A REAL ts makes m2 fail conversion.
  exec("UPDATE messages SET ts=20.5 WHERE id='m2'");
  // m4 has a blob body, which conversion rejects. Its ts of 25 would otherwise place it between m2
  // and m3.
  exec("INSERT INTO messages(id,convo,sender,kind,body,ts,status,mine) VALUES('m4','p','me','text',x'00',25,0,1)");

  EXPECT_FALSE(get_message(db, "m2"));
  EXPECT_FALSE(get_message(db, "m4"));
  std::vector<std::string> ids;
  for (const auto& m : own_messages_since(db, "p", 0)) ids.push_back(m.id);
  // Oldest first, with m2 and m4 silently dropped.
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m3"}));
  ids.clear();
  for (const auto& m : unsent_messages(db, "p")) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m3"}));

  // The chat view's own listing goes through query_messages.
  Stmt page = db.prepare("SELECT * FROM messages WHERE convo=?1 ORDER BY ts DESC LIMIT ?2");
  // query_messages converts whatever rows the caller's own statement yields, here bound to
  // conversation p with a limit of 10.
  ASSERT_TRUE(page.bind_text(1, "p") && page.bind_int(2, 10));
  ids.clear();
  for (const auto& m : query_messages(page)) ids.push_back(m.id);
  // The order follows the statement's ORDER BY ts DESC, so m3 comes before m1.
  EXPECT_EQ(ids, (std::vector<std::string>{"m3", "m1"}));
}

// parse_reactions accepts only one flat JSON object whose values are all strings. reactions_text
// writes such a map back as JSON.
TEST(Reactions, ParseAndWrite) {
  struct Case {
    std::string text;
    Reactions want;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"b":"1","a":"2"})", {{"a", "2"}, {"b", "1"}}},
      {R"({"a":"x","a":"y"})", {{"a", "y"}}},
      {R"({"a":1,"a":"y"})", {}},
      {R"({"a":"x","b":null})", {}},
      {R"({"a":{"b":"c"}})", {}},
      {R"(["a"])", {}},
      {R"("a")", {}},
      {"", {}},
      {"not json", {}},
      {R"({"a":"x"} trailing)", {}},
      {" {\"a\" : \"\\u00e9\"} ", {{"a", "é"}}},
      {"{\"a\":\"\xff\"}", {}},
  };
  // Streaming the input text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(parse_reactions(c.text), c.want) << c.text;

  // An empty map is written as {}, the same text an insert stores for a message without reactions.
  EXPECT_EQ(reactions_text({}), "{}");
  // Keys in byte order: upper case, then lower case, then anything beyond ASCII.
  const Reactions r = {{"é", "1"}, {"b", "🙂"}, {"B", "\"q\"\n"}};
  // Quotes and newlines in values are escaped, while non-ASCII characters are written as raw
  // UTF-8.
  EXPECT_EQ(reactions_text(r), "{\"B\":\"\\\"q\\\"\\n\",\"b\":\"🙂\",\"é\":\"1\"}");
  // Parsing the written text gives back the same map, escapes included.
  EXPECT_EQ(parse_reactions(reactions_text(r)), r);
}

// ---- writers ----

TEST_F(StoreTest, InsertTellsNewFromStoredFromFailed) {
  // An incoming message with every optional field set, so the round trip through get_message
  // covers all of them.
  Message m = make_message("m1", "p", 100, false, "text", kStatusUnread);
  m.expires = 5000;
  m.reactions = {{"x", "👍"}};
  m.reply_to = "m0";
  m.quote = "earlier";
  m.quote_author = "p";
  m.edited = true;
  EXPECT_EQ(insert_message_outcome(db, m), InsertOutcome::Inserted);
  EXPECT_EQ(get_message(db, "m1"), m);
  // Reactions reach the column as the JSON text that reactions_text produces.
  EXPECT_EQ(scalar("SELECT reactions FROM messages WHERE id='m1'"), R"({"x":"👍"})");

  // Same id with every other field different: the stored row must stay exactly as first written.
  Message other = make_message("m1", "q", 7, true, "poll", 3);
  EXPECT_EQ(insert_message_outcome(db, other), InsertOutcome::AlreadyStored);
  // insert_message folds AlreadyStored and Failed into a single false.
  EXPECT_FALSE(insert_message(db, other));
  EXPECT_EQ(get_message(db, "m1"), m);

  // Optional fields absent are stored as NULL, an empty map as {}.
  Message plain = make_message("m2", "p", 101);
  // make_message leaves reply_to, quote and quote_author unset and reactions empty.
  ASSERT_TRUE(insert_message(db, plain));
  // typeof shows the absent optional fields reached SQLite as NULL, not as empty text.
  EXPECT_EQ(scalar("SELECT typeof(reply_to)||typeof(quote)||typeof(quote_author)||reactions FROM messages WHERE id='m2'"),
            "nullnullnull{}");

  // query_only makes every write fail, so the outcome is Failed rather than AlreadyStored.
  exec("PRAGMA query_only=1");
  EXPECT_EQ(insert_message_outcome(db, make_message("m3", "p", 102)), InsertOutcome::Failed);
  EXPECT_FALSE(insert_message(db, make_message("m3", "p", 102)));
  exec("PRAGMA query_only=0");
  // The failed insert left no row behind.
  EXPECT_FALSE(get_message(db, "m3"));
}

// raise_statuses changes only rows that are the user's own, and only upward. A scope restricts it
// to one conversation, while nullopt reaches any conversation, including a group id.
TEST_F(StoreTest, StatusesOnlyRiseOnOwnRowsInScope) {
  struct Case {
    std::int64_t initial;
    bool mine;
    std::string row_convo;
    std::int64_t raise_to;
    std::optional<std::string> scope;
    std::int64_t want;
  };
  // Expected results follow three rules. Read stays Read under a raise to Delivered. An incoming
  // row keeps its status with or without a scope. A row in q is untouched when the scope is p.
  const std::vector<Case> cases = {
      {kStatusQueued, true, "p", kStatusDelivered, "p", kStatusDelivered},
      {kStatusSent, true, "p", kStatusDelivered, std::nullopt, kStatusDelivered},
      {kStatusRead, true, "p", kStatusDelivered, "p", kStatusRead},  // late ack after a receipt
      {kStatusDelivered, true, "p", kStatusDelivered, "p", kStatusDelivered},
      {kStatusDelivered, true, "p", kStatusRead, "p", kStatusRead},
      {kStatusUnread, false, "p", kStatusIncomingRead, "p", kStatusUnread},  // incoming rows never change
      {kStatusQueued, false, "p", kStatusRead, std::nullopt, kStatusQueued},
      {kStatusQueued, true, "q", kStatusDelivered, "p", kStatusQueued},  // another conversation
      {kStatusQueued, true, "g:0123456789abcdef", kStatusDelivered, std::nullopt, kStatusDelivered},
  };
  int n = 0;
  for (const auto& c : cases) {
    // After the increment, n is the case index plus one and doubles as the row's ts.
    const std::string id = "s" + std::to_string(n++);
    ASSERT_TRUE(insert_message(db, make_message(id, c.row_convo, n, c.mine, "text", c.initial)));
    // Builds an optional string_view that points into c.scope, which outlives the call.
    std::optional<std::string_view> scope;
    if (c.scope) scope = *c.scope;
    // An unknown id in the list must neither fail the call nor stop the known row from being
    // raised.
    ASSERT_TRUE(raise_statuses(db, {"unknown", id}, c.raise_to, scope));
    auto m = get_message(db, id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, c.want) << "case " << n - 1;
  }
}

TEST_F(StoreTest, ReactionsToggleAndReplace) {
  struct Step {
    std::string who;
    std::string emoji;
  };
  struct Case {
    std::vector<Step> steps;
    std::string want_text;
  };
  // Setting the same emoji again removes it, and a different emoji replaces it. An empty emoji
  // removes the entry, or does nothing when there was none. Other people's entries are kept, as
  // the last case shows.
  const std::vector<Case> cases = {
      {{{"a", "👍"}}, R"({"a":"👍"})"},
      {{{"a", "👍"}, {"a", "👍"}}, "{}"},
      {{{"a", "👍"}, {"a", "❤"}}, R"({"a":"❤"})"},
      {{{"a", "👍"}, {"a", ""}}, "{}"},
      {{{"a", ""}}, "{}"},
      {{{"b", "👍"}, {"a", "❤"}, {"c", "😂"}, {"b", "👍"}}, R"({"a":"❤","c":"😂"})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Ids r0 to r5 get ts 1 to 6, because n has already been incremented.
    const std::string id = "r" + std::to_string(n++);
    ASSERT_TRUE(insert_message(db, make_message(id, "p", n)));
    for (const auto& s : c.steps) ASSERT_TRUE(set_reaction(db, id, s.who, s.emoji));
    EXPECT_EQ(scalar("SELECT reactions FROM messages WHERE id='" + id + "'"), c.want_text) << "case " << n - 1;
  }

  // Unreadable reactions text starts over with just the new entry.
  ASSERT_TRUE(insert_message(db, make_message("junk", "p", 50)));
  // A JSON array parses as an empty map, so set_reaction treats the row as having no reactions.
  exec("UPDATE messages SET reactions='[1,2]' WHERE id='junk'");
  ASSERT_TRUE(set_reaction(db, "junk", "a", "👍"));
  EXPECT_EQ(scalar("SELECT reactions FROM messages WHERE id='junk'"), R"({"a":"👍"})");

  // No message: nothing is written anywhere, and that is no failure.
  EXPECT_TRUE(set_reaction(db, "nothing", "a", "👍"));
  // The six case rows plus junk make seven, so no row was created for the unknown id.
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), "7");
  EXPECT_FALSE(get_message(db, "nothing"));
}

TEST_F(StoreTest, EditOnlyTextAndRoomRows) {
  // kind is a std::string copy so the comparisons below use string equality, not pointer equality.
  for (const std::string kind : {"text", "room", "sticker", "poll", "deleted", "image", "sys"}) {
    // The kind doubles as the id. The expected untouched body, "body of " followed by the id, is
    // what make_message gave it.
    ASSERT_TRUE(insert_message(db, make_message(kind, "p", 1, true, kind)));
    // edit_message returns true even for kinds it leaves unchanged.
    ASSERT_TRUE(edit_message(db, kind, "new body"));
    auto m = get_message(db, kind);
    ASSERT_TRUE(m);
    const bool editable = kind == "text" || kind == "room";
    EXPECT_EQ(m->edited, editable) << kind;
    EXPECT_EQ(m->body, editable ? "new body" : "body of " + kind) << kind;
  }
  // The same body again still marks the row edited.
  ASSERT_TRUE(insert_message(db, make_message("same", "p", 1)));
  // Editing to the identical body still sets edited.
  ASSERT_TRUE(edit_message(db, "same", "body of same"));
  EXPECT_TRUE(get_message(db, "same")->edited);
}

TEST_F(StoreTest, MarkDeletedKeepsTheRowsPlace) {
  Message m = make_message("d1", "p", 70, false, "text", kStatusUnread);
  m.reactions = {{"a", "👍"}};
  m.reply_to = "d0";
  ASSERT_TRUE(insert_message(db, m));
  // mark_deleted clears the kind, body and reactions, but keeps ts, status and reply_to. The row
  // therefore keeps its place in time order and in the unread count.
  ASSERT_TRUE(mark_deleted(db, "d1"));
  auto d = get_message(db, "d1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, "deleted");
  EXPECT_EQ(d->body, "");
  EXPECT_TRUE(d->reactions.empty());
  EXPECT_EQ(d->ts, 70);
  EXPECT_EQ(d->status, kStatusUnread);
  EXPECT_EQ(d->reply_to, "d0");
  // chat_list still counts the deleted incoming row as unread and shows it as the conversation's
  // last row.
  auto chats = chat_list(db);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].unread, 1);
  EXPECT_EQ(chats[0].last->id, "d1");
}

// ---- readers ----

TEST_F(StoreTest, ResendListsFilterKindsStatusesAndTime) {
  // The unsent and since flags record whether unsent_messages and own_messages_since are expected
  // to return the row for conversation p.
  struct Row {
    std::string id;
    std::string kind;
    std::int64_t status;
    bool mine;
    std::int64_t ts;
    bool unsent;
    bool since;  // answered by own_messages_since(p, 100)
  };
  // From these rows, unsent covers own text, sticker and wave rows with status 0 or 1, so a is in
  // and g (voice) is out. Since covers own rows after ts 100 of any status here, so j at exactly
  // 100 is out. It drops wave, room, sys and deleted kinds and every incoming row.
  const std::vector<Row> rows = {
      {"a", "text", 0, true, 200, true, true},     {"b", "sticker", 1, true, 190, true, true},
      {"c", "poll", 2, true, 180, false, true},    {"d", "wave", 0, true, 170, true, false},
      {"e", "image", 0, true, 160, false, true},   {"f", "file", 3, true, 150, false, true},
      {"g", "voice", 1, true, 140, false, true},   {"h", "room", 0, true, 130, false, false},
      {"i", "text", 0, false, 120, false, false},  {"j", "text", 0, true, 100, true, false},
      {"k", "sys", 0, true, 110, false, false},    {"l", "deleted", 0, true, 115, false, false},
  };
  std::vector<std::string> want_unsent, want_since;
  for (const auto& r : rows) {
    ASSERT_TRUE(insert_message(db, make_message(r.id, "p", r.ts, r.mine, r.kind, r.status)));
    // A twin in conversation q, with the same kind, status and ts, checks that both lists filter
    // by conversation.
    ASSERT_TRUE(insert_message(db, make_message(r.id + "-other", "q", r.ts, r.mine, r.kind, r.status)));
  }
  // Expected in time order, oldest first.
  std::vector<Row> by_time = rows;
  // The rows above are not in time order, so the expected ids are sorted oldest first to match
  // what both readers return.
  std::sort(by_time.begin(), by_time.end(), [](const Row& x, const Row& y) { return x.ts < y.ts; });
  for (const auto& r : by_time) {
    if (r.unsent) want_unsent.push_back(r.id);
    if (r.since) want_since.push_back(r.id);
  }
  std::vector<std::string> got;
  for (const auto& m : unsent_messages(db, "p")) got.push_back(m.id);
  EXPECT_EQ(got, want_unsent);
  got.clear();
  for (const auto& m : own_messages_since(db, "p", 100)) got.push_back(m.id);
  EXPECT_EQ(got, want_since);
}

TEST_F(StoreTest, ChatListSummarisesEachConversation) {
  struct Row {
    std::string id, convo, kind;
    bool mine;
    std::int64_t status, ts;
  };
  // Incoming sys rows neither make a conversation appear nor set its place in the order, yet p4b
  // still becomes p4's last row. The unread count includes incoming rows of any kind with the
  // unread status, such as poll p5a.
  const std::vector<Row> rows = {
      {"p1a", "p1", "text", false, kStatusUnread, 10},
      {"p1b", "p1", "text", false, kStatusUnread, 20},
      {"p1c", "p1", "text", true, kStatusSent, 15},
      {"p1d", "p1", "text", false, kStatusIncomingRead, 12},
      {"p2a", "p2", "sys", false, kStatusUnread, 100},  // incoming system lines alone: not listed
      {"p3a", "p3", "sys", true, kStatusIncomingRead, 50},
      {"p4a", "p4", "text", false, kStatusIncomingRead, 30},
      {"p4b", "p4", "sys", false, kStatusUnread, 200},  // newest row, but only orders as 30
      {"p5a", "p5", "poll", false, kStatusUnread, 5},
      {"p5b", "p5", "text", true, kStatusUnread, 4},  // own rows never count as unread
  };
  for (const auto& r : rows) ASSERT_TRUE(insert_message(db, make_message(r.id, r.convo, r.ts, r.mine, r.kind, r.status)));
  // A conversation whose newest row cannot be read stays listed without a last row.
  exec("INSERT INTO messages(id,convo,sender,kind,body,ts,status,mine) VALUES('p6a','p6','x','text',x'00',60,10,0)");

  // The want entries are listed in the order chat_list must return its entries.
  struct Want {
    std::string convo;
    std::optional<std::string> last;
    std::int64_t unread;
  };
  // The order follows each conversation's newest row that is not an incoming sys row: p6 at 60, p3
  // at 50, p4 at 30 despite p4b at 200, p1 at 20 and p5 at 5. p2 is absent.
  const std::vector<Want> want = {
      {"p6", std::nullopt, 1}, {"p3", "p3a", 0}, {"p4", "p4b", 0}, {"p1", "p1b", 2}, {"p5", "p5a", 1}};
  const auto got = chat_list(db);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].convo, want[i].convo) << i;
    // Compares the last row by id, with nullopt when chat_list gave no last row.
    EXPECT_EQ(got[i].last ? std::optional<std::string>(got[i].last->id) : std::nullopt, want[i].last) << i;
    EXPECT_EQ(got[i].unread, want[i].unread) << i;
  }
}

TEST_F(StoreTest, MarkingAConversationRead) {
  ASSERT_TRUE(insert_message(db, make_message("u1", "p", 1, false, "text", kStatusUnread)));
  ASSERT_TRUE(insert_message(db, make_message("u2", "p", 2, false, "image", kStatusUnread)));
  ASSERT_TRUE(insert_message(db, make_message("u3", "p", 3, false, "text", kStatusIncomingRead)));
  ASSERT_TRUE(insert_message(db, make_message("u4", "p", 4, true, "text", kStatusUnread)));
  ASSERT_TRUE(insert_message(db, make_message("u5", "q", 5, false, "text", kStatusUnread)));

  // Only incoming rows in p with the unread status count: u3 is already read, u4 is the user's own
  // and u5 is in q. The result is sorted because its order is not asserted.
  auto ids = unread_incoming_ids(db, "p");
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_TRUE(mark_incoming_read(db, "p"));
  EXPECT_TRUE(unread_incoming_ids(db, "p").empty());
  EXPECT_EQ(get_message(db, "u1")->status, kStatusIncomingRead);
  EXPECT_EQ(get_message(db, "u2")->status, kStatusIncomingRead);
  // The user's own u4 keeps the unread status that was inserted.
  EXPECT_EQ(get_message(db, "u4")->status, kStatusUnread);
  EXPECT_EQ(get_message(db, "u5")->status, kStatusUnread);

  exec("PRAGMA query_only=1");
  // With writes refused, mark_incoming_read reports false even though q has an unread row.
  EXPECT_FALSE(mark_incoming_read(db, "q"));
}

TEST_F(StoreTest, ListReadersThrowWhenTheirStatementCannotRun) {
  // The chat list reads the conversations' summary table.
  exec("DROP TABLE messages");
  exec("DROP TABLE chat_summary");
  // With messages dropped as well, every list reader's statement fails, and each must throw rather
  // than return an empty list.
  EXPECT_THROW(unsent_messages(db, "p"), StoreError);
  EXPECT_THROW(own_messages_since(db, "p", 0), StoreError);
  EXPECT_THROW(chat_list(db), StoreError);
  EXPECT_THROW(unread_incoming_ids(db, "p"), StoreError);
  // Single-row readers answer none and writers say they failed, without throwing.
  EXPECT_FALSE(get_message(db, "m"));
  EXPECT_FALSE(insert_message(db, make_message("m", "p", 1)));
  EXPECT_FALSE(raise_statuses(db, {"m"}, 2, std::nullopt));
  EXPECT_FALSE(set_reaction(db, "m", "a", "b"));
}

}  // namespace
}  // namespace sorvane
