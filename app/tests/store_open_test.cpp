#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "sorvane/core/crypto.h"
#include "sorvane/testing/file_rights.h"
#include "sorvane/testing/files.h"
#include "store_test_util.h"

namespace sorvane {
namespace {

using store_test::StoreTest;

struct Column {
  std::string name;
  std::string type;
  bool notnull;
  std::string dflt;  // as SQLite prints it; "" when none
  // The column's position in the primary key counting from 1, or 0 when it is not part of the key.
  int pk;
  bool operator==(const Column&) const = default;
};

// Lets gtest print a mismatching Column in readable form.
std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << ' ' << c.type << (c.notnull ? " NOT NULL" : "") << " default[" << c.dflt
            << "] pk" << c.pk;
}

std::vector<Column> columns_of(Db& db, const std::string& table) {
  // notnull is quoted because it is an SQL keyword.
  Stmt s = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
  EXPECT_TRUE(s && s.bind_text(1, table));
  std::vector<Column> out;
  while (s.step() == Stmt::Step::Row)
    out.push_back({std::string(s.column_text(0)), std::string(s.column_text(1)), s.column_int(2) != 0,
                   std::string(s.column_text(3)), static_cast<int>(s.column_int(4))});
  return out;
}

std::vector<std::string> schema_objects(Db& db) {
  Stmt s = db.prepare(
      "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
  std::vector<std::string> out;
  while (s.step() == Stmt::Step::Row) out.emplace_back(s.column_text(0));
  return out;
}

// Every row of every table, as text, to see that opening changes nothing.
std::string dump_rows(Db& db) {
  std::string out;
  // Fixed table order and rows ordered by rowid make two dumps of the same data equal.
  for (const char* table : {"peers", "messages", "prefs", "groups", "group_acks"}) {
    Stmt s = db.prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    while (s.step() == Stmt::Step::Row) {
      out += table;
      for (int i = 0; i < s.column_count(); ++i) {
        out += '|';
        // Each value carries its storage class, so integer 5 and text '5' dump differently.
        out += std::to_string(static_cast<int>(s.column_type(i)));
        out += ':';
        // Blobs are written as hex so that arbitrary bytes compare exactly.
        out += s.column_type(i) == ColumnType::Blob ? to_hex(s.column_blob(i)) : std::string(s.column_text(i));
      }
      out += '\n';
    }
  }
  return out;
}

TEST(StoreOpen, FreshDatabaseHasTheSchema) {
  TempDir dir;
  Db db = open_store(dir.path()).value();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sorvane.db"));

  // Exactly these thirteen objects, so any extra table, index or trigger the open creates fails
  // the test.
  EXPECT_EQ(schema_objects(db),
            (std::vector<std::string>{"index messages_chats", "index messages_convo", "table chat_summary",
                                      "table group_acks", "table groups", "table messages", "table peers", "table prefs",
                                      "trigger chat_summary_content", "trigger chat_summary_delete",
                                      "trigger chat_summary_insert",
                                      "trigger chat_summary_status", "trigger chat_summary_update"}));

  // spki comes last, NOT NULL with an empty-blob default, so an added column can fill rows that
  // already exist.
  const std::vector<Column> peers = {
      {"id", "TEXT", false, "", 1},           {"name", "TEXT", true, "", 0},
      {"emoji", "TEXT", true, "", 0},         {"color", "INTEGER", true, "", 0},
      {"status", "TEXT", true, "", 0},        {"gender", "TEXT", true, "''", 0},
      {"interests", "TEXT", true, "''", 0},   {"pub", "BLOB", true, "", 0},
      {"card", "BLOB", true, "", 0},          {"accepted", "INTEGER", true, "0", 0},
      {"blocked", "INTEGER", true, "0", 0},   {"verified", "INTEGER", true, "0", 0},
      {"timer", "INTEGER", true, "0", 0},     {"pinned", "INTEGER", true, "0", 0},
      {"archived", "INTEGER", true, "0", 0},  {"first_seen", "INTEGER", true, "", 0},
      {"last_seen", "INTEGER", true, "", 0},  {"spki", "BLOB", true, "x''", 0}};
  const std::vector<Column> messages = {
      {"id", "TEXT", false, "", 1},          {"convo", "TEXT", true, "", 0},
      {"sender", "TEXT", true, "", 0},       {"kind", "TEXT", true, "", 0},
      {"body", "TEXT", true, "", 0},         {"ts", "INTEGER", true, "", 0},
      {"status", "INTEGER", true, "", 0},    {"mine", "INTEGER", true, "", 0},
      {"expires", "INTEGER", true, "0", 0},  {"reactions", "TEXT", true, "'{}'", 0},
      {"reply_to", "TEXT", false, "", 0},    {"quote", "TEXT", false, "", 0},
      {"quote_author", "TEXT", false, "", 0}, {"edited", "INTEGER", true, "0", 0}};
  const std::vector<Column> prefs = {{"key", "TEXT", false, "", 1}, {"value", "TEXT", true, "", 0}};
  const std::vector<Column> groups = {{"id", "TEXT", false, "", 1},      {"admin", "TEXT", true, "", 0},
                                      {"members", "TEXT", true, "", 0},  {"ver", "INTEGER", true, "", 0},
                                      {"active", "INTEGER", true, "1", 0}};
  // The composite key is msg then member, numbered 1 and 2 in pk.
  const std::vector<Column> acks = {{"msg", "TEXT", true, "", 1}, {"member", "TEXT", true, "", 2}};
  EXPECT_EQ(columns_of(db, "peers"), peers);
  EXPECT_EQ(columns_of(db, "messages"), messages);
  EXPECT_EQ(columns_of(db, "prefs"), prefs);
  EXPECT_EQ(columns_of(db, "groups"), groups);
  EXPECT_EQ(columns_of(db, "group_acks"), acks);

  Stmt idx = db.prepare("SELECT name FROM pragma_index_info('messages_convo') ORDER BY seqno");
  std::vector<std::string> idx_cols;
  while (idx.step() == Stmt::Step::Row) idx_cols.emplace_back(idx.column_text(0));
  // The messages_convo index covers (convo, ts), in that order.
  EXPECT_EQ(idx_cols, (std::vector<std::string>{"convo", "ts"}));

  // The chat list's summary is answered from its own index alone.
  Stmt plan = db.prepare(
      "EXPLAIN QUERY PLAN SELECT convo, MAX(ts) AS last, SUM(CASE WHEN mine=0 AND status=?1 THEN 1 ELSE 0 END) AS "
      "unread\nFROM messages WHERE kind != 'sys' OR mine=1 GROUP BY convo ORDER BY last DESC");
  // This query repeats the chat summary's grouping. The plan must read only the messages_chats
  // index, never the table.
  std::string steps;
  while (plan.step() == Stmt::Step::Row) steps += std::string(plan.column_text(3)) + ";";
  EXPECT_NE(steps.find("SCAN messages USING COVERING INDEX messages_chats"), std::string::npos) << steps;

  Stmt mode = db.prepare("PRAGMA journal_mode");
  ASSERT_EQ(mode.step(), Stmt::Step::Row);
  EXPECT_EQ(mode.column_text(0), "wal");
  Stmt busy = db.prepare("PRAGMA busy_timeout");
  ASSERT_EQ(busy.step(), Stmt::Step::Row);
  // busy_timeout is in milliseconds, so a locked database is retried for five seconds.
  EXPECT_EQ(busy.column_int(0), 5000);
  Stmt sync = db.prepare("PRAGMA synchronous");
  ASSERT_EQ(sync.step(), Stmt::Step::Row);
  EXPECT_EQ(sync.column_int(0), 1);  // NORMAL
}

TEST(StoreOpen, OldDatabaseMigratesOnceAndKeepsItsRows) {
  TempDir dir;
  {
    // The shape of a database from before the public signing key was kept.
    Db old = Db::open_file(dir.path() / "sorvane.db");
    // Seventeen peers columns, everything except spki, with one person row, one group-id row and
    // one pref.
    ASSERT_EQ(old.exec("CREATE TABLE peers(id TEXT PRIMARY KEY, name TEXT NOT NULL, emoji TEXT NOT NULL,"
                       " color INTEGER NOT NULL, status TEXT NOT NULL, gender TEXT NOT NULL DEFAULT '',"
                       " interests TEXT NOT NULL DEFAULT '', pub BLOB NOT NULL, card BLOB NOT NULL,"
                       " accepted INTEGER NOT NULL DEFAULT 0, blocked INTEGER NOT NULL DEFAULT 0,"
                       " verified INTEGER NOT NULL DEFAULT 0, timer INTEGER NOT NULL DEFAULT 0,"
                       " pinned INTEGER NOT NULL DEFAULT 0, archived INTEGER NOT NULL DEFAULT 0,"
                       " first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL);"
                       "INSERT INTO peers VALUES('00112233445566aa','Ann','🙂',3,'hi','f','a,b',"
                       " x'0102',x'7b7d',1,0,1,60,0,1,100,200);"
                       "INSERT INTO peers VALUES('g:0123456789abcdef','Club','🎲',2,'','','',x'',x'',1,0,0,0,1,0,5,5);"
                       "CREATE TABLE prefs(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                       "INSERT INTO prefs VALUES('theme','dark');"),
              SQLITE_OK)
        << old.last_message();
  }

  // Opening must add spki as the eighteenth column and keep every value that was already there.
  Db db = open_store(dir.path()).value();
  const auto cols = columns_of(db, "peers");
  ASSERT_EQ(cols.size(), 18u);
  EXPECT_EQ(cols.back(), (Column{"spki", "BLOB", true, "x''", 0}));

  auto ann = get_peer(db, "00112233445566aa");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->name, "Ann");
  // interests stored as 'a,b' comes back split at the comma.
  EXPECT_EQ(ann->interests, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ann->pub, (Bytes{1, 2}));
  EXPECT_EQ(ann->card, to_bytes("{}"));
  // The migrated row takes the empty default for spki.
  EXPECT_TRUE(ann->spki.empty());
  EXPECT_TRUE(ann->accepted);
  EXPECT_TRUE(ann->verified);
  EXPECT_TRUE(ann->archived);
  EXPECT_EQ(ann->timer, 60);
  EXPECT_EQ(ann->first_seen, 100);
  EXPECT_EQ(ann->last_seen, 200);
  EXPECT_EQ(all_peers(db).size(), 2u);
  EXPECT_EQ(get_pref(db, "theme"), "dark");
  // The migrated database ends with the same thirteen schema objects as a fresh one.
  EXPECT_EQ(schema_objects(db).size(), 13u);

  // A second start adds nothing and changes no row.
  const std::string before = dump_rows(db);
  // Drops the first connection before the second open reads the file.
  db = Db();
  Db again = open_store(dir.path()).value();
  EXPECT_EQ(columns_of(again, "peers").size(), 18u);
  // An identical dump shows the second open ran no migration and rewrote no value.
  EXPECT_EQ(dump_rows(again), before);
}

TEST(StoreOpen, ReopeningKeepsEveryRow) {
  TempDir dir;
  std::string before;
  {
    Db db = open_store(dir.path()).value();
    Message m;
    m.id = "m1";
    m.convo = "c";
    m.sender = "s";
    m.kind = "text";
    m.body = "hello";
    m.ts = 5;
    m.reactions = {{"a", "👍"}};
    ASSERT_TRUE(insert_message(db, m));
    // Writes through the peer, group, ack and pref writers as well, so the dump spans every table
    // it reads.
    ASSERT_TRUE(add_peer_if_new(db, "0011223344556677", "Bo", "🙂", 1, Bytes(32, 7), Bytes{1, 2, 3}, 9));
    ASSERT_TRUE(save_group(db, "g:0123456789abcdef", "G", "🎲", 4, "0011223344556677", {"a", "b"}, 2, true));
    ASSERT_TRUE(add_group_ack(db, "m1", "a"));
    ASSERT_TRUE(put_pref(db, "typing", "0"));
    before = dump_rows(db);
    // A non-empty dump shows the writes landed, so the comparison after reopening is not trivially
    // equal.
    ASSERT_NE(before, "");
  }
  Db db = open_store(dir.path()).value();
  EXPECT_EQ(dump_rows(db), before);
}

TEST(StoreOpen, OtherSubsystemsTablesAreNotCreated) {
  TempDir dir;
  Db db = open_store(dir.path()).value();
  for (const char* t : {"carry", "encounters", "officials"}) {
    Stmt s = db.prepare("SELECT 1 FROM sqlite_master WHERE name=?1");
    ASSERT_TRUE(s.bind_text(1, t));
    // Done without a row means no schema object has that name.
    EXPECT_EQ(s.step(), Stmt::Step::Done) << t;
  }
}

TEST(StoreOpen, FileThatIsNotADatabaseFails) {
  TempDir dir;
  {
    std::ofstream f(dir.path() / "sorvane.db", std::ios::binary);
    // 8192 bytes of 'x' lack the SQLite header string, so SQLite rejects the file.
    f << std::string(8192, 'x');
  }
  auto opened = open_store(dir.path());
  ASSERT_FALSE(opened) << "opened a file that is not a database";
  // The error gives the full file path followed by SQLite's reason.
  EXPECT_EQ(opened.error(), "cannot open the database " + (dir.path() / "sorvane.db").string() +
                                ": file is not a database");
}

// A database of 600 messages over four conversations, as a start finds it
// after the program ended: every write folded into the file.
void write_history(const std::filesystem::path& dir) {
  Db db = open_store(dir).value();
  // One transaction so the 600 inserts commit together.
  ASSERT_EQ(db.exec("BEGIN"), SQLITE_OK);
  for (int i = 0; i < 600; ++i) {
    char id[16];
    // Zero-padded ids m00000 to m00599 sort in insertion order.
    std::snprintf(id, sizeof id, "m%05d", i);
    // Four conversations chosen by i % 4, ts 1000 + i, and every third message the user's own.
    Message m = store_test::make_message(id, "00112233445566a" + std::to_string(i % 4), 1000 + i, i % 3 == 0);
    // Long bodies spread the rows over many pages, so the damage cases find more than 20 pages.
    m.body = "a message long enough to fill pages, number " + std::to_string(i);
    ASSERT_TRUE(insert_message(db, m));
  }
  ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK);
}

std::size_t page_size_of(const std::filesystem::path& file) {
  const Bytes bytes = read_bytes(file);
  if (bytes.size() < 100) return 0;
  // Bytes 16 and 17 of the header hold the page size big-endian. The value 1 stands for 65536,
  // which does not fit in two bytes.
  const std::size_t size = (std::size_t{bytes[16]} << 8) | bytes[17];
  return size == 1 ? 65536 : size;
}

// Overwrites page `page` (counted from 1) of the file with what `fill` makes of its old content.
void overwrite_page(const std::filesystem::path& file, std::size_t page, const std::function<Bytes(Bytes)>& fill) {
  const std::size_t size = page_size_of(file);
  Bytes bytes = read_bytes(file);
  // Page p spans bytes (p - 1) * size to p * size, so the file must be at least p * size long.
  ASSERT_GE(bytes.size(), page * size) << "the file has no page " << page;
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>((page - 1) * size);
  Bytes replaced = fill(Bytes(begin, begin + static_cast<std::ptrdiff_t>(size)));
  // fill must keep the page length so that no later page shifts.
  ASSERT_EQ(replaced.size(), size);
  std::copy(replaced.begin(), replaced.end(), begin);
  write_file(file, bytes);
}

std::string digest_of(const std::filesystem::path& file) {
  // A missing file digests as "(none)", so the log check also catches a log appearing or
  // disappearing.
  if (!std::filesystem::exists(file)) return "(none)";
  const Bytes bytes = read_bytes(file);
  return to_hex(sha256(bytes));
}

// A database with pages overwritten opens without a word and breaks later:
// the open stops first, names the file and what to do, and leaves every byte
// of it (and of a write-ahead log still waiting to be folded in) as it was.
TEST(StoreOpen, DamagedPagesStopTheOpenAndChangeNoByte) {
  struct Case {
    const char* name;
    bool pending_log;  // the last writes still wait in the write-ahead log
    std::function<void(const std::filesystem::path& file, std::size_t pages)> damage;
  };
  const auto zeros = [](Bytes page) { return Bytes(page.size(), 0); };
  // Xorshift from a fixed seed, so every run writes the same noise.
  const auto noise = [](Bytes page) {
    std::uint32_t x = 2463534242u;
    for (auto& b : page) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    return page;
  };
  // Pages count from 1, so pages - 1 is the second-to-last page and pages / 2 lies mid-file.
  const Case cases[] = {
      {"two pages of rows zeroed", false,
       [&](const std::filesystem::path& file, std::size_t pages) {
         overwrite_page(file, pages / 2, zeros);
         overwrite_page(file, pages / 2 + 1, zeros);
       }},
      {"a page of noise near the end", false,
       [&](const std::filesystem::path& file, std::size_t pages) { overwrite_page(file, pages - 1, noise); }},
      {"a page written over by its neighbour", false,
       [&](const std::filesystem::path& file, std::size_t pages) {
         // Copies the bytes from index (pages / 3) * size, which is 1-based page pages / 3 + 1.
         // With 30 pages, page 10 is overwritten with page 11.
         const Bytes neighbour = [&] {
           const Bytes all = read_bytes(file);
           const std::size_t size = page_size_of(file);
           return Bytes(all.begin() + static_cast<std::ptrdiff_t>((pages / 3) * size),
                        all.begin() + static_cast<std::ptrdiff_t>((pages / 3 + 1) * size));
         }();
         overwrite_page(file, pages / 3, [&](Bytes) { return neighbour; });
       }},
      {"the schema after the header zeroed", false,
       [&](const std::filesystem::path& file, std::size_t) {
         // Keeps the 100-byte file header, so the file still looks like a database, but wipes the
         // schema table that fills the rest of page 1.
         overwrite_page(file, 1, [](Bytes page) {
           std::fill(page.begin() + 100, page.end(), 0);
           return page;
         });
       }},
      {"a page zeroed while the log holds later writes", true,
       [&](const std::filesystem::path& file, std::size_t pages) { overwrite_page(file, pages / 2, zeros); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "sorvane.db";
    const auto log = dir.path() / "sorvane.db-wal";
    write_history(dir.path());
    if (c.pending_log) {
      Db db = open_store(dir.path()).value();
      // NO_CKPT_ON_CLOSE stops this connection from copying the log into the file when it closes.
      // The last two writes therefore remain only in sorvane.db-wal.
      ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
      ASSERT_TRUE(insert_message(db, store_test::make_message("m99999", "00112233445566a9", 9999)));
      ASSERT_TRUE(put_pref(db, "theme", "dark"));
    }
    // The log exists exactly when writes were held back, so each case starts from a known state.
    ASSERT_EQ(std::filesystem::exists(log), c.pending_log);
    if (c.pending_log) {
      ASSERT_GT(std::filesystem::file_size(log), 0u);
    }
    // The page count comes from the file length: 98304 bytes with 4096-byte pages gives 24 pages.
    const std::size_t pages = std::filesystem::file_size(file) / page_size_of(file);
    ASSERT_GT(pages, 20u);
    c.damage(file, pages);
    // Digests are taken after the damage, so they hold what the open must leave untouched.
    const std::string before = digest_of(file);
    const std::string log_before = digest_of(log);

    // A second attempt checks that the first failed open left nothing that changes the outcome.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = open_store(dir.path());
      ASSERT_FALSE(opened) << "a damaged database was opened for writing";
      const std::string& error = opened.error();
      EXPECT_TRUE(error.starts_with("cannot open the database " + file.string() + ": it is damaged (")) << error;
      EXPECT_NE(error.find("). It was left unchanged. To start with an empty database, move it out of " +
                           dir.path().string() + ", with sorvane.db-wal beside it if there is one; "),
                std::string::npos)
          << error;
      // The whole message must fit on one line.
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      EXPECT_EQ(digest_of(file), before);
      EXPECT_EQ(digest_of(log), log_before) << "the log was folded into the damaged file";
    }
  }
}

TEST(StoreOpen, BadPathsFail) {
  TempDir dir;
  // The last path component is two bytes that are not valid UTF-8.
  const std::string bad_utf8 = dir.path().string() + "/\xff\xfe";
  std::filesystem::create_directory(bad_utf8);
  auto opened = open_store(bad_utf8);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "cannot open the database " + bad_utf8 + "/sorvane.db: the path is not valid UTF-8");
  // The refusal comes before SQLite can create the file.
  EXPECT_FALSE(std::filesystem::exists(bad_utf8 + "/sorvane.db"));

  // Cut at the NUL, the path would name another file: nothing may be made there.
  const std::string with_nul = dir.path().string() + std::string("/a\0b", 4);
  EXPECT_FALSE(open_store(with_nul));
  // The invalid-UTF-8 folder stays empty, and no file a is created where the path would be cut.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "\xff\xfe"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));

  opened = open_store(dir.path() / "missing" / "folder");
  ASSERT_FALSE(opened);
  // Only the prefix is checked, and the missing folders are not created.
  EXPECT_TRUE(opened.error().starts_with("cannot open the database " +
                                         (dir.path() / "missing" / "folder" / "sorvane.db").string() + ": "))
      << opened.error();
}

TEST(StoreOpen, DatabaseFilesAreReadableByTheirOwnerOnly) {
  TempDir dir;
  const auto db_path = dir.path() / "sorvane.db";
  const mode_t old_mask = ::umask(0);  // nothing narrows what the open asks for
  {
    Db db = open_store(dir.path()).value();
    ASSERT_TRUE(put_pref(db, "theme", "dark"));
    // The -wal and -shm files exist while the connection is open in WAL mode, and they must be
    // 0600 too.
    for (const char* name : {"sorvane.db", "sorvane.db-wal", "sorvane.db-shm"}) {
      ASSERT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
      EXPECT_EQ(mode_of(dir.path() / name), 0600u) << name;
    }
  }
  // Files an earlier start left open to others are closed at the next open.
  {
    Db keep = Db::open_file(db_path);  // holds the -wal and -shm in place
    // Switching to WAL and reading a table makes this connection create the -wal and -shm files.
    ASSERT_EQ(keep.exec("PRAGMA journal_mode=WAL; SELECT 1 FROM prefs"), SQLITE_OK);
    for (const char* name : {"sorvane.db", "sorvane.db-wal", "sorvane.db-shm"})
      ::chmod((dir.path() / name).c_str(), 0644);
    // The open must narrow all three files back to 0600 and still see the stored pref.
    Db db = open_store(dir.path()).value();
    for (const char* name : {"sorvane.db", "sorvane.db-wal", "sorvane.db-shm"})
      EXPECT_EQ(mode_of(dir.path() / name), 0600u) << name;
    EXPECT_EQ(get_pref(db, "theme"), "dark");
  }
  ::umask(old_mask);
}

// A database that SQLite opens but cannot write fails the open with SQLite's
// reason, before anything relies on it; its rows stay as they were.
TEST(StoreOpen, DatabaseThatTakesNoWritesFailsTheOpen) {
  struct Case {
    const char* name;
    std::string reason;
    // Makes the prepared database unwritable; answers what the open runs under.
    std::function<Result<Db>(const std::filesystem::path& dir)> open;
  };
  const Case cases[] = {
      {"a file newer than this SQLite writes", "attempt to write a readonly database",
       [](const std::filesystem::path& dir) {
         // Byte 18 of the header: the file format a writer must understand.
         std::fstream f(dir / "sorvane.db", std::ios::in | std::ios::out | std::ios::binary);
         // A write version above 2 makes SQLite open the file read-only.
         f.seekp(18);
         f.put(3);
         f.close();
         return open_store(dir);
       }},
      {"a file its user may only read", "attempt to write a readonly database",
       [](const std::filesystem::path& dir) {
         ::chmod((dir / "sorvane.db").c_str(), 0444);
         ::chmod(dir.c_str(), 0777);
         // The 0777 folder lets the open create its side files, so the refusal comes from the 0444
         // file alone.
         return as_nobody([&] { return open_store(dir); });
       }},
      {"a disk that takes no more bytes", "disk I/O error",
       [](const std::filesystem::path& dir) {
         // Another connection keeps -shm in place; then no file may grow, as on a full disk.
         Db keep = Db::open_file(dir / "sorvane.db");
         EXPECT_EQ(keep.exec("PRAGMA journal_mode=WAL; SELECT 1 FROM prefs"), SQLITE_OK);
         // Ignoring SIGXFSZ turns writes beyond the limit into errors instead of killing the
         // process.
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit old{};
         ::getrlimit(RLIMIT_FSIZE, &old);
         rlimit small = old;
         // A 4096-byte cap makes any write that grows a file past it fail.
         small.rlim_cur = 4096;
         ::setrlimit(RLIMIT_FSIZE, &small);
         // The limit applies only around this open and is restored before returning.
         auto opened = open_store(dir);
         ::setrlimit(RLIMIT_FSIZE, &old);
         return opened;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      // Each case starts from a closed database holding one pref, which c.open then makes
      // unwritable.
      Db db = open_store(dir.path()).value();
      ASSERT_TRUE(put_pref(db, "theme", "dark"));
    }
    auto opened = c.open(dir.path());
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(opened) << "the database opened and would drop every write";
    // The prefix is "cannot write" rather than "cannot open", followed by SQLite's own reason.
    EXPECT_EQ(opened.error(), "cannot write the database " + (dir.path() / "sorvane.db").string() + ": " + c.reason);
    ::chmod((dir.path() / "sorvane.db").c_str(), 0600);
    std::fstream f(dir.path() / "sorvane.db", std::ios::in | std::ios::out | std::ios::binary);
    // Resetting byte 18 to 2, the WAL write version, together with owner rights undoes every
    // case's change.
    f.seekp(18);
    f.put(2);
    f.close();
    Db db = open_store(dir.path()).value();
    // The pref written before the failed open is still there.
    EXPECT_EQ(get_pref(db, "theme"), "dark");
  }
}

// A folder whose name looks like an SQLite URI is still just a folder.
TEST(StoreOpen, UriLikeFolderNameOpensAsAPlainPath) {
  TempDir dir;
  const auto old_cwd = std::filesystem::current_path();
  // The relative path resolves against the current folder. The folder is restored before any
  // ASSERT that could return early.
  std::filesystem::current_path(dir.path());
  // Read as an SQLite URI, this would name an in-memory database, and nothing would reach disk.
  const std::filesystem::path relative = "file:data?mode=memory&cache=shared";
  std::filesystem::create_directory(relative);
  auto opened = open_store(relative);
  // The error is captured now, because opened is reset before the assertion.
  const std::string error = opened ? "" : opened.error();
  if (opened) {
    EXPECT_TRUE(put_pref(opened.value(), "k", "v"));
  }
  const bool was_opened = opened.ok();
  // Releases the connection before leaving the folder.
  opened = Result<Db>();
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(was_opened) << error;
  // The file lies inside the folder with that literal name, and a fresh open by full path sees the
  // pref.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / relative / "sorvane.db"));
  Db db = open_store(dir.path() / relative).value();
  EXPECT_EQ(get_pref(db, "k"), "v");
}

}  // namespace
}  // namespace sorvane
