/*
 * Keeps carried packets and peer encounters, with a scoped transaction around grouped writes.
 * StoreTransaction begins on construction and rolls back on destruction unless it was committed. A
 * carry row is inserted only after three counts pass: no row with the same id, fewer than
 * kCarryRowsPerOrigin rows from its origin, and fewer than kCarryRowsInAll rows overall.
 * Encounters extend a recent interval per peer or start a new one, and old ones are purged.
 */
#include "sorvane/app/store/store_extras.h"

#include <optional>

#include "store_internal.h"

namespace sorvane {

// begun_ records whether BEGIN returned 0 (SQLITE_OK). When BEGIN failed, for instance because a
// transaction was already open, neither ROLLBACK nor COMMIT is sent.
StoreTransaction::StoreTransaction(Db& db) : db_(db) { begun_ = db_.exec("BEGIN") == 0; }

StoreTransaction::~StoreTransaction() {
  if (begun_ && !done_) (void)db_.exec("ROLLBACK");
}

// Returns false when no transaction began, when it was already committed, or when COMMIT fails.
// After a failed COMMIT done_ stays false, so the destructor still rolls back.
bool StoreTransaction::commit() {
  if (!begun_ || done_) return false;
  if (db_.exec("COMMIT") != 0) return false;
  done_ = true;
  return true;
}

namespace {

// The single integer a counting statement answers; none when it fails.
std::optional<std::int64_t> count_rows(Db& db, const char* sql, std::optional<std::string_view> text) {
  Stmt stmt = db.prepare(sql);
  // The text is bound to ?1 only when one is given.
  if (!stmt || (text && !stmt.bind_text(1, *text))) return std::nullopt;
  if (stmt.step() != Stmt::Step::Row) return std::nullopt;
  std::int64_t n = 0;
  if (!store_detail::read_int(stmt, 0, n)) return std::nullopt;
  return n;
}

}  // namespace

bool insert_carry(Db& db, std::string_view id, std::string_view dst, std::string_view origin, ByteView packet,
                  std::int64_t expires) {
  // Each limit check treats a failed count as a refusal, so a broken query never lets a row past
  // the caps.
  auto same = count_rows(db, "SELECT COUNT(*) FROM carry WHERE id=?1", id);
  if (!same || *same > 0) return false;
  auto from_origin = count_rows(db, "SELECT COUNT(*) FROM carry WHERE origin=?1", origin);
  // An origin already holding kCarryRowsPerOrigin rows is refused even when the overall total
  // still has room.
  if (!from_origin || *from_origin >= kCarryRowsPerOrigin) return false;
  auto all = count_rows(db, "SELECT COUNT(*) FROM carry", std::nullopt);
  if (!all || *all >= kCarryRowsInAll) return false;
  Stmt stmt = db.prepare("INSERT INTO carry(id,dst,origin,packet,expires) VALUES(?1,?2,?3,?4,?5)");
  const bool bound = stmt && stmt.bind_text(1, id) && stmt.bind_text(2, dst) && stmt.bind_text(3, origin) &&
                     stmt.bind_blob(4, packet) && stmt.bind_int(5, expires);
  return bound && stmt.step() == Stmt::Step::Done;
}

void delete_expired_carry(Db& db, std::int64_t now) {
  Stmt stmt = db.prepare("DELETE FROM carry WHERE expires < ?1");
  if (stmt && stmt.bind_int(1, now)) (void)stmt.step();
}

// A step error partway through empties the set, so callers never see a partial list; dst values
// that fail to read as text are skipped.
std::set<std::string> carry_destinations_held(Db& db) {
  std::set<std::string> out;
  Stmt stmt = db.prepare("SELECT DISTINCT dst FROM carry");
  if (!stmt) return out;
  bool failed = false;
  for (;;) {
    const Stmt::Step step = stmt.step();
    if (step == Stmt::Step::Done) break;
    if (step == Stmt::Step::Error) {
      failed = true;
      break;
    }
    std::string dst;
    if (store_detail::read_text(stmt, 0, dst)) out.insert(std::move(dst));
  }
  if (failed) out.clear();
  return out;
}

std::vector<CarryRow> carry_rows_for(Db& db, std::string_view dst) {
  std::vector<CarryRow> rows;
  Stmt stmt = db.prepare("SELECT id, packet FROM carry WHERE dst=?1");
  if (!stmt || !stmt.bind_text(1, dst)) return rows;
  store_detail::for_each_row(stmt, [&] {
    CarryRow row;
    if (store_detail::read_text(stmt, 0, row.id) && store_detail::read_blob(stmt, 1, row.packet))
      rows.push_back(std::move(row));
  });
  return rows;
}

void delete_carry(Db& db, std::string_view id) {
  Stmt stmt = db.prepare("DELETE FROM carry WHERE id=?1");
  if (stmt && stmt.bind_text(1, id)) (void)stmt.step();
}

// A failed count reads as 0.
std::int64_t carry_count(Db& db) { return count_rows(db, "SELECT COUNT(*) FROM carry", std::nullopt).value_or(0); }

// Within one transaction, each peer's encounter that ends within join_ms of now is extended to
// now; otherwise a new zero-length encounter starts at now. With join_ms 60000 and now 1000000, an
// encounter ending at 950000 (after 940000) is extended, while one ending at 930000 gets a new
// row. Afterwards, encounters that ended before now - keep_ms are removed.
void record_encounters(Db& db, const std::vector<std::string>& peers, std::int64_t now, std::int64_t join_ms,
                       std::int64_t keep_ms) {
  StoreTransaction txn(db);
  for (const auto& peer : peers) {
    Stmt update = db.prepare("UPDATE encounters SET end=?1 WHERE peer=?2 AND end>?3");
    const bool moved = update && update.bind_int(1, now) && update.bind_text(2, peer) &&
                       update.bind_int(3, now - join_ms) && update.step() == Stmt::Step::Done &&
                       db.changes() > 0;
    if (moved) continue;
    // ?2 is used twice, so the new encounter starts and ends at now.
    Stmt insert = db.prepare("INSERT INTO encounters(peer,start,end) VALUES(?1,?2,?2)");
    if (insert && insert.bind_text(1, peer) && insert.bind_int(2, now)) (void)insert.step();
  }
  Stmt purge = db.prepare("DELETE FROM encounters WHERE end < ?1");
  if (purge && purge.bind_int(1, now - keep_ms)) (void)purge.step();
  (void)txn.commit();
}

void delete_encounters(Db& db) { (void)db.exec("DELETE FROM encounters"); }

// Counts, for each peer, the encounters that started strictly after since.
std::map<std::string, std::int64_t> encounters_started_after(Db& db, std::int64_t since) {
  std::map<std::string, std::int64_t> out;
  Stmt stmt = db.prepare("SELECT peer, COUNT(*) FROM encounters WHERE start > ?1 GROUP BY peer");
  if (!stmt || !stmt.bind_int(1, since)) return out;
  store_detail::for_each_row(stmt, [&] {
    std::string peer;
    std::int64_t n = 0;
    if (store_detail::read_text(stmt, 0, peer) && store_detail::read_int(stmt, 1, n)) out[std::move(peer)] = n;
  });
  return out;
}

}  // namespace sorvane
