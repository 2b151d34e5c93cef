/*
 * Two statements over the peers and messages tables: one stamps a peer's last-seen time, one lists
 * the user's own media messages in a conversation still below delivered, oldest first.
 */
#include "sorvane/app/store/store_reach.h"

#include "sorvane/app/store/store.h"
#include "store_internal.h"

namespace sorvane {

Result<void> write_last_seen(Db& db, std::string_view id, std::int64_t now) {
  Stmt stmt = db.prepare("UPDATE peers SET last_seen=?2 WHERE id=?1");
  // The && chain stops at the first failure, so a null statement is never bound.
  return store_detail::finish_write(db, stmt, stmt && stmt.bind_text(1, id) && stmt.bind_int(2, now));
}

std::vector<std::string> undelivered_media_ids(Db& db, std::string_view convo) {
  std::vector<std::string> ids;
  Stmt stmt = db.prepare(
      "SELECT id FROM messages WHERE convo=?1 AND mine=1 AND status<?2 AND kind IN ('image','file','voice') "
      "ORDER BY ts");
  // A prepare or bind failure returns an empty list, the same as nothing pending.
  if (!stmt || !stmt.bind_text(1, convo) || !stmt.bind_int(2, kStatusDelivered)) return ids;
  store_detail::for_each_row(stmt, [&] {
    std::string id;
    if (store_detail::read_text(stmt, 0, id)) ids.push_back(std::move(id));
  });
  return ids;
}

}  // namespace sorvane
