#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

    // The rows the chat list counts, with the columns it reads: the chat
    // summary's first filling sums over it without visiting the table, and
    // its triggers find a conversation's newest counted row here when the
    // row that was newest goes.
    ("CREATE INDEX IF NOT EXISTS messages_chats ON messages(convo, ts, mine, status, kind) "
     "WHERE kind != 'sys' OR mine=1"),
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

// The database and its -wal and -shm companions hold every message: readable
// by their owner only. SQLite gives the companions the mode of the database
// file, so the file is made (empty, which SQLite takes for a new database)
// before SQLite opens it. Files that an earlier version left open to others
// are closed the same way.
void make_private(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) return;  // SQLite's own open names the problem
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path.string() + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0)
      ::chmod(file.c_str(), st.st_mode & 0700);
  }
}

// SQLite opens a file it may not write read-only without a word, and a full
// disk shows only once something is written: one real write, of the header
// field nobody uses, proves the database takes writes before anything relies on it.
void prove_writable(Db& db) {
  db.exec_or_throw("BEGIN IMMEDIATE");
  try {
    Stmt read = db.prepare("PRAGMA user_version");
    if (!read || read.step() != Stmt::Step::Row) throw db.last_error();
    const std::string write = "PRAGMA user_version=" + std::to_string(read.column_int(0));
    read = Stmt();
    db.exec_or_throw(write.c_str());
    db.exec_or_throw("COMMIT");
  } catch (const StoreError&) {
    const StoreError failed = db.last_error();
    db.exec("ROLLBACK");
    throw failed;
  }
}

// Pages overwritten inside the file (a failing disk, a copy cut short) open
// without a word, and every later write into the broken structure could
// spread the damage over what can still be saved. So the structure of every
// table and index is checked (not their cross-references, which would cost a
// sort per index) before anything is written. The first fault found, on one
// line; none when the file is whole.
std::optional<std::string> damage_in(Db& db) {
  Stmt check = db.prepare("PRAGMA quick_check(1)");
  if (check) {
    switch (check.step()) {
      case Stmt::Step::Done:
        return std::nullopt;
      case Stmt::Step::Row: {
        std::string found(check.column_text(0));
        if (found == "ok") return std::nullopt;
        constexpr std::string_view kHeading = "*** in database main ***\n";
        if (found.starts_with(kHeading)) found.erase(0, kHeading.size());
        for (char& c : found)
          if (c == '\n') c = ' ';
        return found;
      }
      case Stmt::Step::Error:
        break;
    }
  }
  // A schema too broken to read fails before the check runs.
  StoreError failed = db.last_error();
  if ((failed.code() & 0xff) == SQLITE_CORRUPT) return std::string(failed.what());
  throw failed;
}

// A damaged database is left byte for byte as it was found. Closing the last
// connection folds the write-ahead log into the file, so a log that holds
// writes stays where it is; an empty one (the check's reading made it) has
// nothing to fold, and SQLite removes it with its index as usual.
void leave_as_found(Db& db, const std::filesystem::path& path) {
  std::error_code ec;
  const auto log_size = std::filesystem::file_size(path.string() + "-wal", ec);
  if (ec || log_size > 0) sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  db = Db();
}

std::string damaged_text(const std::filesystem::path& path, const std::string& fault) {
  return "cannot open the database " + path.string() + ": it is damaged (" + fault +
         "). It was left unchanged. To start with an empty database, move it out of " +
         path.parent_path().string() + ", with " + path.filename().string() +
         "-wal beside it if there is one; what it holds can often be saved with SQLite's .recover command";
}

}  // namespace

Result<Db> open_store(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kDatabaseFile;
  const std::string where = " the database " + path.string() + ": ";
  if (path.native().find('\0') != std::string::npos)
    return Error{"cannot open" + where + "the path holds a NUL character"};
  if (!store_detail::valid_utf8(path.native())) return Error{"cannot open" + where + "the path is not valid UTF-8"};
  make_private(path);
  Db db;
  try {
    db = Db::open_file(path);
    if (sqlite3_busy_timeout(db.handle(), 5000) != SQLITE_OK) throw db.last_error();
    if (auto fault = damage_in(db)) {
      leave_as_found(db, path);
      return Error{damaged_text(path, *fault)};
    }
    db.exec_or_throw("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    for (const char* sql : kSchema) db.exec_or_throw(sql);
    for (const auto& m : kMigrations) apply_migration(db, m);
  } catch (const StoreError& e) {
    return Error{"cannot open" + where + e.what()};
  }
  try {
    prove_writable(db);
    store_detail::keep_chat_summary(db);
  } catch (const StoreError& e) {
    return Error{"cannot write" + where + e.what()};
  }
  return db;
}

}  // namespace sorvane
