#pragma once
// A thin owner of one SQLite connection and its prepared statements.
//
// The connection is opened without SQLite's own mutex: every user holds the
// store lock of the application state around each call, so a Db and its
// statements are never touched by two threads at once.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sorvane/core/bytes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sorvane {

// A failure SQLite reported: its extended result code and its message.
class StoreError : public std::runtime_error {
 public:
  StoreError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// The storage class of a column value, as SQLite holds it.
enum class ColumnType { Integer, Float, Text, Blob, Null };

class Stmt {
 public:
  enum class Step { Row, Done, Error };

  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // False when the statement failed to prepare.
  explicit operator bool() const noexcept { return stmt_ != nullptr; }

  // Positional parameters start at 1. Each answers false when SQLite refused the value.
  bool bind_int(int index, std::int64_t value) noexcept;
  bool bind_text(int index, std::string_view value) noexcept;
  // An empty view binds an empty blob, never NULL.
  bool bind_blob(int index, ByteView value) noexcept;
  bool bind_null(int index) noexcept;
  bool bind_text_or_null(int index, const std::optional<std::string>& value) noexcept;

  Step step() noexcept;
  // Makes the statement runnable again from its first row; bindings stay.
  void reset() noexcept;

  int column_count() const noexcept;
  // The index of the result column with exactly this name, or -1.
  int column_index(std::string_view name) const noexcept;
  ColumnType column_type(int col) const noexcept;
  std::int64_t column_int(int col) const noexcept;
  // Views stay valid until the next step, reset or column conversion of that column.
  std::string_view column_text(int col) const noexcept;
  ByteView column_blob(int col) const noexcept;

  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  friend class Db;
  explicit Stmt(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement of the connection's cache, lent for one use: handed out reset
// with its parameters cleared, and reset again when the lease ends so that a
// read does not keep its snapshot of the database open. The statement stays
// with the connection. One lease of a text at a time: a second lease of the
// same text while the first is stepping would reset it.
class CachedStmt {
 public:
  CachedStmt() = default;
  explicit CachedStmt(Stmt* stmt) : stmt_(stmt) {}
  ~CachedStmt() {
    if (stmt_) stmt_->reset();
  }
  CachedStmt(const CachedStmt&) = delete;
  CachedStmt& operator=(const CachedStmt&) = delete;

  // False when the statement failed to prepare.
  explicit operator bool() const noexcept { return stmt_ != nullptr; }
  Stmt& operator*() const noexcept { return *stmt_; }
  Stmt* operator->() const noexcept { return stmt_; }

 private:
  Stmt* stmt_ = nullptr;
};

class Db {
 public:
  Db() = default;
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens (creating when absent) the file at this path, read-write, as a plain
  // file name: the path is made absolute first so that no name is ever read as
  // an SQLite URI. Extended result codes are switched on. Throws StoreError.
  static Db open_file(const std::filesystem::path& path);

  explicit operator bool() const noexcept { return db_ != nullptr; }

  // An empty Stmt when the text does not prepare; the error stays readable with last_error().
  Stmt prepare(std::string_view sql) noexcept;
  // The statement of this text from the connection's cache, prepared on its
  // first use; empty (not cached) when the text does not prepare, the error
  // readable with last_error(). For the statements of the window's refresh
  // path, which run again and again.
  CachedStmt cached(std::string_view sql);
  // Runs a batch of statements, each committing by itself; the first failure
  // stops the batch. Rows that statements answer are ignored. Answers the result code.
  int exec(const char* sql) noexcept;
  // Same as exec, but a failure throws StoreError.
  void exec_or_throw(const char* sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const noexcept;
  int last_code() const noexcept;
  std::string last_message() const;
  StoreError last_error() const;

  sqlite3* handle() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
  // Statement text to its prepared statement; emptied before the connection closes.
  std::unique_ptr<std::map<std::string, Stmt, std::less<>>> cache_;
};

}  // namespace sorvane
