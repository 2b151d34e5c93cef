// The connection's cache of prepared statements.
#include <sqlite3.h>

#include "sorvane/app/store/store_db.h"

namespace sorvane {

// Prepares each SQL text once and keeps it in the map keyed by that text. Each call resets the
// statement and clears its old bindings before handing it out. A failed prepare returns an empty
// handle and is not cached.
CachedStmt Db::cached(std::string_view sql) {
  if (!db_) return {};
  if (!cache_) cache_ = std::make_unique<std::map<std::string, Stmt, std::less<>>>();
  auto found = cache_->find(sql);
  if (found == cache_->end()) {
    Stmt stmt = prepare(sql);
    if (!stmt) return {};
    found = cache_->emplace(std::string(sql), std::move(stmt)).first;
  }
  Stmt& stmt = found->second;
  stmt.reset();
  sqlite3_clear_bindings(stmt.handle());
  return CachedStmt(&stmt);
}

}  // namespace sorvane
