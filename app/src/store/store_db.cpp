/*
 * Wraps SQLite connections and statements in move-only owners: Stmt finalises its handle, and Db
 * closes its connection after dropping its statement cache, on destruction or move-assignment.
 * Statements bind, step and read columns, treating a null handle as failure. The store_detail
 * readers on top accept a column only when its stored type matches, and text only when it is valid
 * UTF-8; a mismatch returns false rather than being converted. Write helpers turn a failure into
 * an Error or StoreError carrying the connection's last message.
 */
#include "sorvane/app/store/store_db.h"
#include "store_internal.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace sorvane {

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The moved-from Stmt is left null so that its destructor does not finalise the handle now owned
// here.
Stmt::Stmt(Stmt&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    // The current handle is finalised before taking the other's, so it neither leaks nor is
    // finalised twice.
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

bool Stmt::bind_int(int index, std::int64_t value) noexcept {
  return stmt_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Stmt::bind_text(int index, std::string_view value) noexcept {
  if (!stmt_) return false;
  // A null data pointer would bind NULL rather than an empty text.
  const char* data = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
  return sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
         SQLITE_OK;
}

bool Stmt::bind_blob(int index, ByteView value) noexcept {
  if (!stmt_) return false;
  // sqlite3_bind_blob with a null pointer binds NULL, which a NOT NULL column
  // refuses (and INSERT OR IGNORE would then drop the row without a word).
  if (value.empty()) return sqlite3_bind_zeroblob(stmt_, index, 0) == SQLITE_OK;
  return sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT) ==
         SQLITE_OK;
}

bool Stmt::bind_null(int index) noexcept {
  return stmt_ && sqlite3_bind_null(stmt_, index) == SQLITE_OK;
}

bool Stmt::bind_text_or_null(int index, const std::optional<std::string>& value) noexcept {
  return value ? bind_text(index, *value) : bind_null(index);
}

// Any result other than a row or done, busy included, maps to Error, and so does a null statement.
Stmt::Step Stmt::step() noexcept {
  if (!stmt_) return Step::Error;
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return Step::Row;
    case SQLITE_DONE:
      return Step::Done;
    default:
      return Step::Error;
  }
}

// Reset rewinds the statement so it can run again but keeps its bindings; Db::cached clears those
// separately.
void Stmt::reset() noexcept {
  if (stmt_) sqlite3_reset(stmt_);
}

int Stmt::column_count() const noexcept { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

// Returns the first column whose name matches exactly, or -1 when none does; the readers below
// treat -1 as a failed read.
int Stmt::column_index(std::string_view name) const noexcept {
  const int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* col = sqlite3_column_name(stmt_, i);
    if (col && std::string_view(col) == name) return i;
  }
  return -1;
}

ColumnType Stmt::column_type(int col) const noexcept {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::int64_t Stmt::column_int(int col) const noexcept { return sqlite3_column_int64(stmt_, col); }

// A NULL or empty value gives an empty view. The view points into SQLite's buffer and holds only
// until the next step, reset or finalise.
std::string_view Stmt::column_text(int col) const noexcept {
  const auto* p = sqlite3_column_text(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

ByteView Stmt::column_blob(int col) const noexcept {
  const auto* p = sqlite3_column_blob(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

Db::~Db() {
  // Statements are finalised by their owners first; close_v2 waits for any stragglers.
  cache_.reset();
  if (db_) sqlite3_close_v2(db_);
}

// The moved-from Db loses both its connection and its cache, so its destructor closes nothing.
Db::Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // The cached statements belong to the old connection and are dropped before that connection
    // closes.
    cache_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

namespace {

// SQLite keeps its memory statistics under one process-wide mutex, taken on
// every allocation, unless told otherwise before its first use; nothing of
// ours reads them, and every statement allocates. Too late (SQLite already
// started by someone else) only leaves them on.
void leave_memory_statistics_off() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

// Opens or creates the file for reading and writing with NOMUTEX, so one connection must not be
// used from two threads at once. A path holding a NUL is refused, because SQLite would stop
// reading the name at that byte.
Db Db::open_file(const std::filesystem::path& path) {
  leave_memory_statistics_off();
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos)
    throw StoreError(SQLITE_CANTOPEN, "unable to open database file: the path holds a NUL character");
  std::error_code ec;
  // SQLite reads a name starting with "file:" as a URI even without the URI
  // flag in this build; an absolute path never starts so.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) throw StoreError(SQLITE_CANTOPEN, "unable to open database file: " + ec.message());

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(absolute.c_str(), &raw, flags, nullptr);
  Db db;
  // The handle is stored before the result is checked, so that on failure the destructor of db
  // closes it after the error text has been read.
  db.db_ = raw;
  if (rc != SQLITE_OK) {
    // Without a handle, only the generic text for the code is available.
    if (!raw) throw StoreError(rc, sqlite3_errstr(rc));
    // Extended codes are switched on before reading, so the thrown code is the detailed one.
    sqlite3_extended_result_codes(raw, 1);
    throw StoreError(sqlite3_extended_errcode(raw), sqlite3_errmsg(raw));
  }
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

Stmt Db::prepare(std::string_view sql) noexcept {
  if (!db_) return {};
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is prepared; any text after it is ignored because the tail is
  // not requested. On failure, the empty Stmt leaves the reason in last_message.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return {};
  }
  return Stmt(stmt);
}

// Runs every statement in sql in order, stopping at the first error, and returns the SQLite code;
// with no connection it returns SQLITE_MISUSE.
int Db::exec(const char* sql) noexcept {
  if (!db_) return SQLITE_MISUSE;
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

void Db::exec_or_throw(const char* sql) {
  if (exec(sql) != SQLITE_OK) throw last_error();
}

// Counts the rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
std::int64_t Db::changes() const noexcept { return db_ ? sqlite3_changes64(db_) : 0; }

int Db::last_code() const noexcept { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }

std::string Db::last_message() const { return db_ ? sqlite3_errmsg(db_) : "no database connection"; }

StoreError Db::last_error() const { return StoreError(last_code(), last_message()); }

}  // namespace sorvane

namespace sorvane::store_detail {

// Checks UTF-8 strictly. It rejects 0x80 to 0xC1 and anything above 0xF4 as lead bytes, and also
// rejects truncated sequences, overlong three- and four-byte forms, surrogates and code points
// past 0x10FFFF. For example, E2 82 AC decodes to 0x20AC and passes, while ED A0 80 decodes to
// 0xD800 and fails.
bool valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Compares the remaining length instead of testing i + len > n, so the check cannot overflow.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Only a column stored as TEXT is read; an integer or NULL fails rather than being converted.
bool read_text(const Stmt& row, int col, std::string& out) {
  if (col < 0 || row.column_type(col) != ColumnType::Text) return false;
  const std::string_view text = row.column_text(col);
  if (!valid_utf8(text)) return false;
  out.assign(text);
  return true;
}

// NULL is accepted as "no value" and clears out; any other type must be valid text.
bool read_optional_text(const Stmt& row, int col, std::optional<std::string>& out) {
  if (col < 0) return false;
  if (row.column_type(col) == ColumnType::Null) {
    out.reset();
    return true;
  }
  std::string text;
  if (!read_text(row, col, text)) return false;
  out = std::move(text);
  return true;
}

bool read_blob(const Stmt& row, int col, Bytes& out) {
  if (col < 0 || row.column_type(col) != ColumnType::Blob) return false;
  const ByteView b = row.column_blob(col);
  out.assign(b.begin(), b.end());
  return true;
}

bool read_int(const Stmt& row, int col, std::int64_t& out) {
  if (col < 0 || row.column_type(col) != ColumnType::Integer) return false;
  out = row.column_int(col);
  return true;
}

// Only exactly 1 reads as true; 0, 2 and -1 all read as false.
bool read_flag(const Stmt& row, int col, bool& out) {
  std::int64_t v = 0;
  if (!read_int(row, col, v)) return false;
  out = v == 1;
  return true;
}

Result<void> sql_failure(const Db& db) {
  std::string message = db.last_message();
  return Error{message.empty() ? std::string("the statement failed") : std::move(message)};
}

// bound carries the outcome of the binding calls, so one check covers prepare, bind and a step
// that must finish without returning a row.
Result<void> finish_write(const Db& db, Stmt& stmt, bool bound) {
  if (!stmt || !bound || stmt.step() != Stmt::Step::Done) return sql_failure(db);
  return {};
}

// Always throws, tagging the connection's error with what was being listed.
void list_fault(const Db& db, std::string_view what) {
  throw StoreError(db.last_code(), std::string(what) + ": " + db.last_message());
}

}  // namespace sorvane::store_detail
