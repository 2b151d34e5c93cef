// The records of groups left: left marks and handovers, one table.
#include "sorvane/app/store/store_groups.h"

#include "sorvane/app/store/store.h"
#include "store_internal.h"

namespace sorvane {

using namespace store_detail;

namespace {

constexpr std::string_view kLeft = "left";
constexpr std::string_view kHandover = "handover";
// One row per leaver: the kind is this prefix and the leaver's id.
constexpr std::string_view kOwedPrefix = "owed:";

std::string owed_kind(std::string_view peer) { return std::string(kOwedPrefix) + std::string(peer); }

// Created on first use rather than with the schema: older databases gain it
// without a migration, and erasing can simply drop it.
bool ensure_table(Db& db) {
  return db.exec(
             "CREATE TABLE IF NOT EXISTS group_leaves(grp TEXT NOT NULL, kind TEXT NOT NULL, "
             "ver INTEGER NOT NULL DEFAULT 0, members TEXT NOT NULL DEFAULT '', PRIMARY KEY(grp, kind))") == 0;
}

std::string join_members(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

Result<void> put_row(Db& db, std::string_view group, std::string_view kind, std::int64_t ver,
                     std::string_view members) {
  if (!ensure_table(db)) return sql_failure(db);
  Stmt stmt = db.prepare("INSERT OR REPLACE INTO group_leaves(grp,kind,ver,members) VALUES(?1,?2,?3,?4)");
  return finish_write(db, stmt,
                      stmt && stmt.bind_text(1, group) && stmt.bind_text(2, kind) && stmt.bind_int(3, ver) &&
                          stmt.bind_text(4, members));
}

Result<void> drop_row(Db& db, std::string_view group, std::string_view kind) {
  if (!ensure_table(db)) return sql_failure(db);
  Stmt stmt = db.prepare("DELETE FROM group_leaves WHERE grp=?1 AND kind=?2");
  return finish_write(db, stmt, stmt && stmt.bind_text(1, group) && stmt.bind_text(2, kind));
}

std::optional<GroupHandover> handover_from_row(const Stmt& row) {
  GroupHandover h;
  std::string members;
  if (!read_text(row, 0, h.group) || !read_int(row, 1, h.ver) || !read_text(row, 2, members)) return std::nullopt;
  h.members = split_list(members);
  return h;
}

std::optional<OwedCard> owed_from_row(const Stmt& row) {
  OwedCard o;
  if (!read_text(row, 0, o.group) || !read_int(row, 1, o.ver) || !read_text(row, 2, o.peer)) return std::nullopt;
  return o;
}

}  // namespace

Result<void> put_left_mark(Db& db, std::string_view group) { return put_row(db, group, kLeft, 0, ""); }

bool has_left_mark(Db& db, std::string_view group) {
  if (!ensure_table(db)) return false;
  Stmt stmt = db.prepare("SELECT 1 FROM group_leaves WHERE grp=?1 AND kind=?2");
  return stmt && stmt.bind_text(1, group) && stmt.bind_text(2, kLeft) && stmt.step() == Stmt::Step::Row;
}

Result<void> drop_left_mark(Db& db, std::string_view group) { return drop_row(db, group, kLeft); }

std::vector<std::string> left_marks(Db& db) {
  ensure_table(db);
  Stmt stmt = db.prepare("SELECT grp FROM group_leaves WHERE kind=?1 ORDER BY grp");
  if (!stmt || !stmt.bind_text(1, kLeft)) list_fault(db, "left groups");
  std::vector<std::string> out;
  for_each_row(stmt, [&] {
    std::string id;
    if (read_text(stmt, 0, id)) out.push_back(std::move(id));
  });
  return out;
}

Result<void> put_handover(Db& db, const GroupHandover& handover) {
  return put_row(db, handover.group, kHandover, handover.ver, join_members(handover.members));
}

std::optional<GroupHandover> get_handover(Db& db, std::string_view group) {
  if (!ensure_table(db)) return std::nullopt;
  Stmt stmt = db.prepare("SELECT grp, ver, members FROM group_leaves WHERE grp=?1 AND kind=?2");
  if (!stmt || !stmt.bind_text(1, group) || !stmt.bind_text(2, kHandover) || stmt.step() != Stmt::Step::Row)
    return std::nullopt;
  return handover_from_row(stmt);
}

Result<void> drop_handover(Db& db, std::string_view group) { return drop_row(db, group, kHandover); }

std::vector<GroupHandover> handovers(Db& db) {
  ensure_table(db);
  Stmt stmt = db.prepare("SELECT grp, ver, members FROM group_leaves WHERE kind=?1 ORDER BY grp");
  if (!stmt || !stmt.bind_text(1, kHandover)) list_fault(db, "group handovers");
  std::vector<GroupHandover> out;
  for_each_row(stmt, [&] {
    if (auto h = handover_from_row(stmt)) out.push_back(std::move(*h));
  });
  return out;
}

Result<void> put_owed_card(Db& db, const OwedCard& owed) {
  return put_row(db, owed.group, owed_kind(owed.peer), owed.ver, owed.peer);
}

std::optional<OwedCard> get_owed_card(Db& db, std::string_view group, std::string_view peer) {
  if (!ensure_table(db)) return std::nullopt;
  Stmt stmt = db.prepare("SELECT grp, ver, members FROM group_leaves WHERE grp=?1 AND kind=?2");
  if (!stmt || !stmt.bind_text(1, group) || !stmt.bind_text(2, owed_kind(peer)) || stmt.step() != Stmt::Step::Row)
    return std::nullopt;
  return owed_from_row(stmt);
}

Result<void> drop_owed_card(Db& db, std::string_view group, std::string_view peer) {
  return drop_row(db, group, owed_kind(peer));
}

std::vector<OwedCard> owed_cards(Db& db) {
  ensure_table(db);
  Stmt stmt = db.prepare(
      "SELECT grp, ver, members FROM group_leaves WHERE substr(kind,1,?2)=?1 ORDER BY grp, members");
  if (!stmt || !stmt.bind_text(1, kOwedPrefix) || !stmt.bind_int(2, static_cast<std::int64_t>(kOwedPrefix.size())))
    list_fault(db, "cards owed");
  std::vector<OwedCard> out;
  for_each_row(stmt, [&] {
    if (auto o = owed_from_row(stmt)) out.push_back(std::move(*o));
  });
  return out;
}

Result<void> drop_group_leaves(Db& db) {
  if (db.exec("DROP TABLE IF EXISTS group_leaves") != 0) return sql_failure(db);
  return {};
}

}  // namespace sorvane
