#include <sqlite3.h>

#include <string>

#include "sorvane/app/store/store.h"
#include "store_internal.h"

namespace sorvane {

namespace {

// Each runs by itself, in this order, with no enclosing transaction.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS peers("
    "id TEXT PRIMARY KEY,"
    "name TEXT NOT NULL,"
    "emoji TEXT NOT NULL,"
    "color INTEGER NOT NULL,"
    "status TEXT NOT NULL,"
    "gender TEXT NOT NULL DEFAULT '',"
    "interests TEXT NOT NULL DEFAULT '',"
    "pub BLOB NOT NULL,"
    "card BLOB NOT NULL,"
    "accepted INTEGER NOT NULL DEFAULT 0,"
    "blocked INTEGER NOT NULL DEFAULT 0,"
    "verified INTEGER NOT NULL DEFAULT 0,"
    "timer INTEGER NOT NULL DEFAULT 0,"
    "pinned INTEGER NOT NULL DEFAULT 0,"
    "archived INTEGER NOT NULL DEFAULT 0,"
    "first_seen INTEGER NOT NULL,"
    "last_seen INTEGER NOT NULL)",

    "CREATE TABLE IF NOT EXISTS messages("
    "id TEXT PRIMARY KEY,"
    "convo TEXT NOT NULL,"
    "sender TEXT NOT NULL,"
    "kind TEXT NOT NULL,"
    "body TEXT NOT NULL,"
    "ts INTEGER NOT NULL,"
    "status INTEGER NOT NULL,"
    "mine INTEGER NOT NULL,"
    "expires INTEGER NOT NULL DEFAULT 0,"
    "reactions TEXT NOT NULL DEFAULT '{}',"
    "reply_to TEXT,"
    "quote TEXT,"
    "quote_author TEXT,"
    "edited INTEGER NOT NULL DEFAULT 0)",

    "CREATE INDEX IF NOT EXISTS messages_convo ON messages(convo, ts)",

    "CREATE TABLE IF NOT EXISTS prefs("
    "key TEXT PRIMARY KEY,"
    "value TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS groups("
    "id TEXT PRIMARY KEY,"
    "admin TEXT NOT NULL,"
    "members TEXT NOT NULL,"
    "ver INTEGER NOT NULL,"
    "active INTEGER NOT NULL DEFAULT 1)",

    "CREATE TABLE IF NOT EXISTS group_acks("
    "msg TEXT NOT NULL,"
    "member TEXT NOT NULL,"
    "PRIMARY KEY(msg, member))",

    // The chat list sums over every message. This index holds exactly the rows
    // and columns its summary reads, so the summary never visits the table;
    // through messages_convo it would fetch every row at random.
    "CREATE INDEX IF NOT EXISTS messages_chats ON messages(convo, ts, mine, status, kind) "
    "WHERE kind != 'sys' OR mine=1",
};

struct ColumnMigration {
  const char* table;
  const char* definition;
};

// Columns are only ever added, at the end of their table.
constexpr ColumnMigration kMigrations[] = {
    {"peers", "spki BLOB NOT NULL DEFAULT x''"},
};

// The first word of a column definition, leading white space skipped.
std::string column_name(std::string_view def) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto start = def.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  const auto end = def.find_first_of(space, start);
  return std::string(def.substr(start, end == std::string_view::npos ? def.npos : end - start));
}

void apply_migration(Db& db, const ColumnMigration& m) {
  const std::string probe =
      std::string("SELECT 1 FROM pragma_table_info('") + m.table + "') WHERE name=?1";
  Stmt stmt = db.prepare(probe);
  if (!stmt || !stmt.bind_text(1, column_name(m.definition))) throw db.last_error();
  switch (stmt.step()) {
    case Stmt::Step::Row:
      return;
    case Stmt::Step::Error:
      throw db.last_error();
    case Stmt::Step::Done:
      break;
  }
  const std::string alter = std::string("ALTER TABLE ") + m.table + " ADD COLUMN " + m.definition;
  db.exec_or_throw(alter.c_str());
}

}  // namespace

Db open_store(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kDatabaseFile;
  if (!store_detail::valid_utf8(path.native()))
    throw StoreError(SQLITE_CANTOPEN, "unable to open database file: the path is not valid UTF-8");
  Db db = Db::open_file(path);
  if (sqlite3_busy_timeout(db.handle(), 5000) != SQLITE_OK) throw db.last_error();
  db.exec_or_throw("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  for (const char* sql : kSchema) db.exec_or_throw(sql);
  for (const auto& m : kMigrations) apply_migration(db, m);
  return db;
}

}  // namespace sorvane
