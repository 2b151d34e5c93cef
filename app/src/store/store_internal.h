#pragma once
// Helpers shared by the query files; not part of the public interface.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/app/store/store_db.h"
#include "sorvane/core/result.h"

namespace sorvane::store_detail {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) noexcept;

// Strict column readers: the storage type must match exactly and text must be
// valid UTF-8; a missing column (index -1) fails too.
bool read_text(const Stmt& row, int col, std::string& out);
bool read_optional_text(const Stmt& row, int col, std::optional<std::string>& out);
bool read_blob(const Stmt& row, int col, Bytes& out);
bool read_int(const Stmt& row, int col, std::int64_t& out);
// True exactly when the stored integer is 1.
bool read_flag(const Stmt& row, int col, bool& out);

// SQLite's message for the statement that just failed.
Result<void> sql_failure(const Db& db);
// A writer's statement run to its end: nothing when it was prepared, bound and
// done, else SQLite's message.
Result<void> finish_write(const Db& db, Stmt& stmt, bool bound);

// Makes the chat list's summary, filled from the stored messages, with the
// triggers that keep it, when the database does not have it yet (one
// transaction); throws StoreError when that fails.
void keep_chat_summary(Db& db);

// A list reader whose statement cannot be prepared or bound stops here.
[[noreturn]] void list_fault(const Db& db, std::string_view what);

// Steps a bound statement to its end, calling on_row at each row; a failing
// step ends the walk and resets the statement.
template <class OnRow>
void for_each_row(Stmt& stmt, OnRow&& on_row) {
  for (;;) {
    const Stmt::Step step = stmt.step();
    if (step == Stmt::Step::Row) {
      on_row();
      continue;
    }
    if (step == Stmt::Step::Error) stmt.reset();
    return;
  }
}

// for_each_row for a list reader on a statement of the connection's cache.
// A cached text is prepared only once, so a table dropped or damaged since
// shows up at a step rather than at the prepare: a failing step stops the
// reader as a failing prepare would.
template <class OnRow>
void for_each_listed_row(const Db& db, Stmt& stmt, std::string_view what, OnRow&& on_row) {
  for (;;) {
    const Stmt::Step step = stmt.step();
    if (step == Stmt::Step::Row) {
      on_row();
      continue;
    }
    if (step == Stmt::Step::Error) list_fault(db, what);
    return;
  }
}

}  // namespace sorvane::store_detail
