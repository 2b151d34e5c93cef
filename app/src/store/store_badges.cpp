/*
 * Keeps the officials table, one bundle text per peer: it creates the table if absent, lists its
 * rows and deletes one peer's row, ignoring write failures.
 */
#include "sorvane/app/store/store_badges.h"

#include "store_internal.h"

namespace sorvane {

void create_officials_table(Db& db) {
  (void)db.exec("CREATE TABLE IF NOT EXISTS officials (peer TEXT PRIMARY KEY, bundle TEXT NOT NULL);");
}

std::vector<std::pair<std::string, std::string>> official_rows(Db& db) {
  std::vector<std::pair<std::string, std::string>> rows;
  Stmt stmt = db.prepare("SELECT peer, bundle FROM officials");
  if (!stmt) return rows;
  // A row whose columns are not text, or not valid UTF-8, is skipped rather than failing the whole
  // read.
  store_detail::for_each_row(stmt, [&] {
    std::string peer, bundle;
    if (store_detail::read_text(stmt, 0, peer) && store_detail::read_text(stmt, 1, bundle))
      rows.emplace_back(std::move(peer), std::move(bundle));
  });
  return rows;
}

void delete_official(Db& db, std::string_view peer) {
  Stmt stmt = db.prepare("DELETE FROM officials WHERE peer=?1");
  if (stmt && stmt.bind_text(1, peer)) (void)stmt.step();
}

}  // namespace sorvane
