#pragma once
// The queries of the proximity extras on the tables carry (sealed packets
// held for others) and encounters (periods during which a peer was linked
// nearby), and a transaction guard for the shared connection. Plain functions
// over the one connection; the caller holds the store lock and has made sure
// the tables exist (extras_state). Store errors are never reported: each
// function says what a failure amounts to.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/store/store_db.h"
#include "sorvane/core/bytes.h"

namespace sorvane {

// A transaction on the shared connection that ends in a rollback unless it
// was committed: a COMMIT that fails (a busy or locked database, a deferred
// constraint) would otherwise leave the connection inside the transaction,
// and every later write of the application with it.
class StoreTransaction {
 public:
  explicit StoreTransaction(Db& db);  // BEGIN
  ~StoreTransaction();
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  // Whether BEGIN succeeded.
  bool begun() const { return begun_; }
  // COMMIT; false when it failed, in which case the guard rolls back.
  bool commit();

 private:
  Db& db_;
  bool begun_ = false;
  bool done_ = false;
};

// ---- carry

// Caps of the packets held for others.
inline constexpr std::int64_t kCarryRowsPerOrigin = 20;
inline constexpr std::int64_t kCarryRowsInAll = 200;

struct CarryRow {
  std::string id;
  Bytes packet;
};

// Stores a packet held for `dst` unless one with this id is held already,
// `origin` has 20 held, or 200 are held in all. True when a row was inserted;
// a failing count stops the insert.
bool insert_carry(Db& db, std::string_view id, std::string_view dst, std::string_view origin, ByteView packet,
                  std::int64_t expires);
// Deletes the rows whose expiry lies before `now` (errors ignored).
void delete_expired_carry(Db& db, std::int64_t now);
// The destinations of the held rows; empty when the query fails.
std::set<std::string> carry_destinations_held(Db& db);
// The rows held for one destination, in the order the query gives them.
std::vector<CarryRow> carry_rows_for(Db& db, std::string_view dst);
// Deletes one row (errors ignored).
void delete_carry(Db& db, std::string_view id);
// How many rows are held; 0 when the query fails.
std::int64_t carry_count(Db& db);

// ---- encounters

// One recording: in one transaction, each peer's period whose end lies less
// than `join_ms` before now is moved on to now, or a new period starts now;
// then periods that ended more than `keep_ms` before now go. Errors of each
// statement are ignored and do not stop the following ones.
void record_encounters(Db& db, const std::vector<std::string>& peers, std::int64_t now, std::int64_t join_ms,
                       std::int64_t keep_ms);
// Every period deleted (errors ignored).
void delete_encounters(Db& db);
// Per peer, the periods that started after `since`; empty when the query fails.
std::map<std::string, std::int64_t> encounters_started_after(Db& db, std::int64_t since);

}  // namespace sorvane
