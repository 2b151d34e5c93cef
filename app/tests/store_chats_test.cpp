// The chat list read from its kept summary answers exactly what a full pass
// over the messages answers, after every kind of change and after a database
// without the summary is opened.
#include <algorithm>
#include <random>
#include <sstream>

#include "store_test_util.h"

namespace sorvane {
namespace {

using store_test::StoreTest;

// The list computed from the messages themselves: conversations with a row
// other than an incoming system line, by the newest such row's time (equal
// times in the order of the grouping), unread incoming rows counted, and the
// newest row of any kind shown.
std::vector<ChatSummary> full_pass(Db& db) {
  Stmt list = db.prepare(
      "SELECT convo, MAX(ts) AS last, SUM(CASE WHEN mine=0 AND status=?1 THEN 1 ELSE 0 END) AS unread\n"
      "FROM messages WHERE kind != 'sys' OR mine=1 GROUP BY convo ORDER BY last DESC");
  EXPECT_TRUE(list && list.bind_int(1, kStatusUnread)) << db.last_message();
  std::vector<ChatSummary> out;
  while (list.step() == Stmt::Step::Row) {
    ChatSummary s;
    s.convo = std::string(list.column_text(0));
    s.unread = list.column_int(2);
    Stmt newest = db.prepare("SELECT * FROM messages WHERE convo=?1 ORDER BY ts DESC LIMIT 1");
    EXPECT_TRUE(newest && newest.bind_text(1, s.convo));
    if (newest.step() == Stmt::Step::Row) s.last = message_from_row(newest);
    out.push_back(std::move(s));
  }
  return out;
}

std::string describe(const std::vector<ChatSummary>& list) {
  std::ostringstream out;
  for (const ChatSummary& s : list) {
    out << s.convo << " unread " << s.unread << " last ";
    if (!s.last) {
      out << "(none)\n";
      continue;
    }
    const Message& m = *s.last;
    out << m.id << " " << m.kind << " ts " << m.ts << " status " << m.status << " mine " << m.mine << " body '"
        << m.body << "' reactions " << reactions_text(m.reactions) << " edited " << m.edited << "\n";
  }
  return out.str();
}

void expect_same(const std::vector<ChatSummary>& got, const std::vector<ChatSummary>& want, const std::string& where) {
  const bool same = std::equal(got.begin(), got.end(), want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.convo == b.convo && a.unread == b.unread && a.last == b.last;
  });
  EXPECT_TRUE(same) << where << "\nsummary:\n" << describe(got) << "full pass:\n" << describe(want);
}

// Random changes of every kind the program makes, on few conversations and
// few distinct times so that equal times are common.
class Changes {
 public:
  // New rows take ids starting with `prefix`, so that a second history on the
  // same database never meets the first one's ids.
  Changes(Db& db, std::uint64_t seed, std::string prefix = "m") : db_(db), rng_(seed), prefix_(std::move(prefix)) {}

  // One change; answers what it was.
  std::string step() {
    switch (pick(15)) {
      case 0:
      case 1:
      case 2:
        return insert();
      case 3: {
        // An id already stored is refused and changes nothing.
        Message m = random_message(any_id());
        (void)insert_message(db_, m);
        return "insert again " + m.id;
      }
      case 4: {
        const std::string id = any_id();
        (void)edit_message(db_, id, "edited " + std::to_string(pick(100)));
        return "edit " + id;
      }
      case 5: {
        const std::string id = any_id();
        (void)mark_deleted(db_, id);
        return "delete for everyone " + id;
      }
      case 6: {
        const std::string id = any_id();
        (void)set_reaction(db_, id, "who" + std::to_string(pick(2)), pick(2) ? "👍" : "");
        return "react " + id;
      }
      case 7: {
        const std::string id = any_id();
        const std::int64_t status = kStatusSent + pick(3);
        (void)raise_statuses(db_, {id, any_id()}, status, pick(2) ? std::optional<std::string_view>(convo()) : std::nullopt);
        return "raise " + id + " to " + std::to_string(status);
      }
      case 8: {
        const std::string c = convo();
        (void)mark_incoming_read(db_, c);
        return "read " + c;
      }
      case 9: {
        const std::string id = any_id();
        run("DELETE FROM messages WHERE id=?1", id);
        return "remove " + id;
      }
      case 10: {
        const std::int64_t now = pick(12);
        (void)delete_expired_messages(db_, now);
        return "expire before " + std::to_string(now);
      }
      case 11: {
        const std::string c = convo();
        run("DELETE FROM messages WHERE convo=?1", c);
        return "clear " + c;
      }
      case 12: {
        // A game rewrites the text of its own line and nothing else.
        const std::string id = any_id();
        Stmt s = db_.prepare("UPDATE messages SET body=?1 WHERE id=?2 AND kind='sys'");
        EXPECT_TRUE(s && s.bind_text(1, "rewritten " + std::to_string(pick(100))) && s.bind_text(2, id) &&
                    s.step() == Stmt::Step::Done)
            << db_.last_message();
        return "rewrite the line " + id;
      }
      case 13: {
        // A change the transaction takes back leaves the summary as it was.
        EXPECT_EQ(db_.exec("BEGIN"), 0);
        const std::string what = insert();
        run("DELETE FROM messages WHERE convo=?1", convo());
        (void)mark_incoming_read(db_, convo());
        EXPECT_EQ(db_.exec("ROLLBACK"), 0);
        return "rolled back: " + what;
      }
      default: {
        if (pick(8) == 0) {
          run("DELETE FROM messages", "");
          return "erase everything";
        }
        // A row the list cannot read: its conversation shows no last message.
        const std::string id = prefix_ + "bad" + std::to_string(next_++);
        ids_.push_back(id);
        Stmt s = db_.prepare(
            "INSERT INTO messages(id,convo,sender,kind,body,ts,status,mine) VALUES(?1,?2,'x','text',x'ff',?3,?4,0)");
        EXPECT_TRUE(s && s.bind_text(1, id) && s.bind_text(2, convo()) && s.bind_int(3, pick(8)) &&
                    s.bind_int(4, kStatusUnread) && s.step() == Stmt::Step::Done);
        return "unreadable " + id;
      }
    }
  }

 private:
  std::int64_t pick(std::int64_t n) { return static_cast<std::int64_t>(rng_() % static_cast<std::uint64_t>(n)); }

  std::string convo() {
    static const char* const kConvos[] = {"00112233445566aa", "00112233445566bb", "0011223344556600",
                                          "g:0123456789abcdef", "#here", "ü"};
    return kConvos[pick(6)];
  }

  std::string any_id() { return ids_.empty() ? "none" : ids_[static_cast<std::size_t>(pick(static_cast<std::int64_t>(ids_.size())))]; }

  Message random_message(std::string id) {
    static const char* const kKinds[] = {"text", "sys", "sys", "room", "sticker", "image", "deleted", "poll"};
    static const std::int64_t kStatuses[] = {kStatusQueued, kStatusSent, kStatusDelivered, kStatusRead,
                                             kStatusUnread, kStatusUnread, kStatusIncomingRead};
    Message m = store_test::make_message(std::move(id), convo(), pick(8), pick(2) == 0, kKinds[pick(8)],
                                         kStatuses[pick(7)]);
    m.expires = pick(3) == 0 ? 1 + pick(10) : 0;
    return m;
  }

  std::string insert() {
    Message m = random_message(prefix_ + std::to_string(next_++));
    ids_.push_back(m.id);
    EXPECT_TRUE(insert_message(db_, m)) << db_.last_message();
    return "insert " + m.id + " " + m.convo + " " + m.kind + " ts " + std::to_string(m.ts) + (m.mine ? " own" : " in") +
           " status " + std::to_string(m.status);
  }

  void run(const char* sql, const std::string& text) {
    Stmt s = db_.prepare(sql);
    ASSERT_TRUE(s) << db_.last_message();
    if (!text.empty()) {
      ASSERT_TRUE(s.bind_text(1, text));
    }
    EXPECT_EQ(s.step(), Stmt::Step::Done) << db_.last_message();
  }

  Db& db_;
  std::mt19937_64 rng_;
  std::string prefix_;
  std::vector<std::string> ids_;
  int next_ = 0;
};

using ChatSummaryTest = StoreTest;

TEST_F(ChatSummaryTest, AnswersAsTheFullPassAfterEveryChange) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    exec("DELETE FROM messages");
    Changes changes(db, seed);
    std::string history;
    for (int i = 0; i < 400; ++i) {
      history += changes.step() + "\n";
      expect_same(chat_list(db), full_pass(db), history);
      if (HasFailure()) return;
    }
  }
}

// The shape of the messages table and its indexes before the summary existed.
constexpr const char* kOldSchema =
    "CREATE TABLE messages(id TEXT PRIMARY KEY, convo TEXT NOT NULL, sender TEXT NOT NULL, kind TEXT NOT NULL,"
    " body TEXT NOT NULL, ts INTEGER NOT NULL, status INTEGER NOT NULL, mine INTEGER NOT NULL,"
    " expires INTEGER NOT NULL DEFAULT 0, reactions TEXT NOT NULL DEFAULT '{}', reply_to TEXT, quote TEXT,"
    " quote_author TEXT, edited INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX messages_convo ON messages(convo, ts);"
    "CREATE INDEX messages_chats ON messages(convo, ts, mine, status, kind) WHERE kind != 'sys' OR mine=1;";

constexpr const char* kSysOnly = "00112233445566cc";

// An old database holding the history of a few hundred random changes.
std::vector<ChatSummary> make_old_database(const std::filesystem::path& dir) {
  Db old = Db::open_file(dir / kDatabaseFile);
  // Durable commits would only slow the writing of the history down.
  EXPECT_EQ(old.exec("PRAGMA synchronous=OFF"), 0);
  EXPECT_EQ(old.exec(kOldSchema), 0) << old.last_message();
  Changes changes(old, 9);
  for (int i = 0; i < 300; ++i) (void)changes.step();
  // A conversation of incoming system lines alone: not listed, but its newest
  // line is the one shown once an older own row lists it.
  EXPECT_TRUE(insert_message(old, store_test::make_message("only-sys", kSysOnly, 50, false, "sys", kStatusUnread)));
  return full_pass(old);
}

TEST(ChatSummaryMigration, AnOldDatabaseIsSummarisedOnceAtItsFirstOpen) {
  TempDir dir;
  const std::vector<ChatSummary> before = make_old_database(dir.path());
  ASSERT_GE(before.size(), 3u);

  Db db = open_store(dir.path()).value();
  expect_same(chat_list(db), before, "first open");
  // From then on every change keeps it.
  ASSERT_TRUE(insert_message(db, store_test::make_message("own", kSysOnly, 40)));
  expect_same(chat_list(db), full_pass(db), "an own row before the system line");
  const auto listed = chat_list(db);
  const auto it = std::find_if(listed.begin(), listed.end(), [](const ChatSummary& c) { return c.convo == kSysOnly; });
  ASSERT_NE(it, listed.end());
  ASSERT_TRUE(it->last);
  EXPECT_EQ(it->last->id, "only-sys");
  Changes changes(db, 10, "n");
  for (int i = 0; i < 100; ++i) {
    const std::string what = changes.step();
    expect_same(chat_list(db), full_pass(db), what);
  }

  // Later starts read the summary as it stands: it is not rebuilt (which
  // would cost a pass over every message at each start).
  ASSERT_EQ(db.exec("UPDATE chat_summary SET unread = unread + 1000"), 0);
  const std::vector<ChatSummary> kept = chat_list(db);
  db = Db();
  Db again = open_store(dir.path()).value();
  expect_same(chat_list(again), kept, "second open");
  ASSERT_FALSE(kept.empty());
  EXPECT_GE(kept.front().unread, 1000);
}

TEST(ChatSummaryMigration, AFailedFirstFillLeavesNothingHalfDone) {
  TempDir dir;
  const std::vector<ChatSummary> before = make_old_database(dir.path());
  {
    // An object by the name of one of the summary's triggers stops the fill after the table is made.
    Db old = Db::open_file(dir.path() / kDatabaseFile);
    ASSERT_EQ(old.exec("CREATE TABLE other(x); CREATE TRIGGER chat_summary_update AFTER INSERT ON other BEGIN SELECT 1; END;"),
              0);
  }
  auto failed = open_store(dir.path());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot write the database ")) << failed.error();
  {
    Db old = Db::open_file(dir.path() / kDatabaseFile);
    Stmt s = old.prepare("SELECT count(*) FROM sqlite_master WHERE name LIKE 'chat_summary%'");
    ASSERT_EQ(s.step(), Stmt::Step::Row);
    EXPECT_EQ(s.column_int(0), 1) << "only the object that was there before";
    s = Stmt();
    ASSERT_EQ(old.exec("DROP TRIGGER chat_summary_update"), 0);
  }
  Db db = open_store(dir.path()).value();
  expect_same(chat_list(db), before, "open after the failure");
}

}  // namespace
}  // namespace sorvane
