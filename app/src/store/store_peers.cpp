#include <array>
#include <string>

#include "sorvane/app/store/store.h"
#include "sorvane/core/identity.h"
#include "store_internal.h"

namespace sorvane {

namespace {

using store_detail::finish_write;
using store_detail::for_each_listed_row;
using store_detail::for_each_row;
using store_detail::list_fault;
using store_detail::read_blob;
using store_detail::read_flag;
using store_detail::read_int;
using store_detail::read_text;

std::string join_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

bool read_list(const Stmt& row, int col, std::vector<std::string>& out) {
  std::string text;
  if (!read_text(row, col, text)) return false;
  out = split_list(text);
  return true;
}

// The one text column `sql` selects for the key ?1; none without a row or
// when the column is no text.
std::optional<std::string> text_for_key(Db& db, const char* sql, std::string_view key) {
  CachedStmt stmt = db.cached(sql);
  if (!stmt || !stmt->bind_text(1, key) || stmt->step() != Stmt::Step::Row) return std::nullopt;
  std::string text;
  if (!read_text(*stmt, 0, text)) return std::nullopt;
  return text;
}

// A groups row read with its columns in this order: id, admin, members, ver, active.
std::optional<Group> group_from_row(const Stmt& row) {
  Group g;
  if (!read_text(row, 0, g.id) || !read_text(row, 1, g.admin) || !read_list(row, 2, g.members) ||
      !read_int(row, 3, g.ver) || !read_flag(row, 4, g.active))
    return std::nullopt;
  return g;
}

// The column of each flag, in the order of PeerFlag; the name goes into the statement text.
constexpr std::array<std::string_view, 6> kFlagColumns = {"timer",    "pinned",   "blocked",
                                                          "accepted", "verified", "archived"};

// The columns of a peers row in the order convert_peer reads them; their
// positions are looked up once per statement, not once per row.
constexpr std::array<std::string_view, 18> kPeerColumns = {
    "id",  "name", "emoji",    "color",   "status",   "gender", "interests", "pub",        "card",
    "spki", "accepted", "blocked", "verified", "timer", "pinned", "archived", "first_seen", "last_seen"};

using PeerColumns = std::array<int, kPeerColumns.size()>;

PeerColumns peer_columns(const Stmt& row) {
  PeerColumns cols{};
  for (std::size_t i = 0; i < cols.size(); ++i) cols[i] = row.column_index(kPeerColumns[i]);
  return cols;
}

std::optional<Peer> convert_peer(const Stmt& row, const PeerColumns& c) {
  Peer p;
  if (!read_text(row, c[0], p.id) || !read_text(row, c[1], p.name) || !read_text(row, c[2], p.emoji) ||
      !read_int(row, c[3], p.color) || !read_text(row, c[4], p.status) || !read_text(row, c[5], p.gender) ||
      !read_list(row, c[6], p.interests) || !read_blob(row, c[7], p.pub) || !read_blob(row, c[8], p.card) ||
      !read_blob(row, c[9], p.spki) || !read_flag(row, c[10], p.accepted) || !read_flag(row, c[11], p.blocked) ||
      !read_flag(row, c[12], p.verified) || !read_int(row, c[13], p.timer) || !read_flag(row, c[14], p.pinned) ||
      !read_flag(row, c[15], p.archived) || !read_int(row, c[16], p.first_seen) ||
      !read_int(row, c[17], p.last_seen))
    return std::nullopt;
  return p;
}

// Every readable peers row in stored order, handed to on_peer. The statement
// is the connection's cached one: the snapshot reads the table on every refresh.
template <class OnPeer>
void for_each_peer(Db& db, OnPeer&& on_peer) {
  CachedStmt stmt = db.cached("SELECT * FROM peers");
  if (!stmt) list_fault(db, "peers");
  const PeerColumns cols = peer_columns(*stmt);
  for_each_listed_row(db, *stmt, "peers", [&] {
    if (auto p = convert_peer(*stmt, cols)) on_peer(std::move(*p));
  });
}

}  // namespace

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<Peer> peer_from_row(const Stmt& row) { return convert_peer(row, peer_columns(row)); }

std::optional<Peer> get_peer(Db& db, std::string_view id) {
  // From the connection's cache, and with the columns named in convert_peer's
  // order: sending, receiving and the games look a peer up several times for
  // every message, and finding 18 columns by name cost more than the lookup.
  static const std::string sql = [] {
    std::string text = "SELECT ";
    for (std::size_t i = 0; i < kPeerColumns.size(); ++i) {
      if (i) text += ',';
      text += kPeerColumns[i];
    }
    return text + " FROM peers WHERE id=?1";
  }();
  static constexpr PeerColumns in_order = [] {
    PeerColumns cols{};
    for (std::size_t i = 0; i < cols.size(); ++i) cols[i] = static_cast<int>(i);
    return cols;
  }();
  CachedStmt stmt = db.cached(sql);
  if (!stmt || !stmt->bind_text(1, id) || stmt->step() != Stmt::Step::Row) return std::nullopt;
  return convert_peer(*stmt, in_order);
}

std::optional<PeerKeys> get_peer_keys(Db& db, std::string_view id) {
  CachedStmt stmt = db.cached("SELECT id,name,emoji,pub,card,spki FROM peers WHERE id=?1");
  if (!stmt || !stmt->bind_text(1, id) || stmt->step() != Stmt::Step::Row) return std::nullopt;
  PeerKeys keys;
  if (!read_text(*stmt, 0, keys.id) || !read_text(*stmt, 1, keys.name) || !read_text(*stmt, 2, keys.emoji) ||
      !read_blob(*stmt, 3, keys.pub) || !read_blob(*stmt, 4, keys.card) || !read_blob(*stmt, 5, keys.spki))
    return std::nullopt;
  return keys;
}

std::optional<PeerStanding> get_peer_standing(Db& db, std::string_view id) {
  // A key stored as anything but a blob is no key, as it is for get_peer.
  CachedStmt stmt =
      db.cached("SELECT accepted,blocked,CASE WHEN typeof(pub)='blob' THEN length(pub) ELSE -1 END FROM peers "
                "WHERE id=?1");
  if (!stmt || !stmt->bind_text(1, id) || stmt->step() != Stmt::Step::Row) return std::nullopt;
  PeerStanding standing;
  if (!read_flag(*stmt, 0, standing.accepted) || !read_flag(*stmt, 1, standing.blocked) ||
      !read_int(*stmt, 2, standing.pub_bytes))
    return std::nullopt;
  return standing;
}

PeerStanding peer_standing(const Peer& row) {
  return PeerStanding{row.accepted, row.blocked, static_cast<std::int64_t>(row.pub.size())};
}

std::optional<std::string> get_peer_name(Db& db, std::string_view id) {
  return text_for_key(db, "SELECT name FROM peers WHERE id=?1", id);
}

std::vector<Peer> all_peers(Db& db) {
  std::vector<Peer> out;
  for_each_peer(db, [&](Peer&& p) { out.push_back(std::move(p)); });
  return out;
}

std::vector<std::uint64_t> stored_person_ids(Db& db) {
  std::vector<std::uint64_t> out;
  CachedStmt stmt = db.cached("SELECT id FROM peers");
  if (!stmt) list_fault(db, "peers");
  for_each_listed_row(db, *stmt, "peers", [&] {
    std::string id;
    if (read_text(*stmt, 0, id))
      if (auto parsed = parse_peer_id(id)) out.push_back(*parsed);
  });
  return out;
}

PeerMap stored_peers(Db& db) {
  PeerMap out;
  for_each_peer(db, [&](Peer&& p) {
    std::string id = p.id;
    out.insert_or_assign(std::move(id), std::move(p));
  });
  return out;
}

Result<void> upsert_peer_card(Db& db, const Peer& heard, std::int64_t now) {
  // The connection's cached statement: every card heard comes here, and
  // preparing this statement cost more than running it.
  CachedStmt stmt = db.cached(
      "INSERT INTO peers(id,name,emoji,color,status,gender,interests,pub,card,spki,first_seen,last_seen)\n"
      "             VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?11)\n"
      "             ON CONFLICT(id) DO UPDATE SET name=excluded.name, emoji=excluded.emoji, color=excluded.color,\n"
      "               status=excluded.status, gender=excluded.gender, interests=excluded.interests, pub=excluded.pub,\n"
      "               card=excluded.card, spki=excluded.spki, last_seen=excluded.last_seen");
  if (!stmt) return store_detail::sql_failure(db);
  const bool bound = stmt->bind_text(1, heard.id) && stmt->bind_text(2, heard.name) &&
                     stmt->bind_text(3, heard.emoji) && stmt->bind_int(4, heard.color) &&
                     stmt->bind_text(5, heard.status) && stmt->bind_text(6, heard.gender) &&
                     stmt->bind_text(7, join_list(heard.interests)) && stmt->bind_blob(8, heard.pub) &&
                     stmt->bind_blob(9, heard.card) && stmt->bind_blob(10, heard.spki) && stmt->bind_int(11, now);
  return finish_write(db, *stmt, bound);
}

Result<std::int64_t> prune_heard_peers(Db& db, std::size_t bound, std::size_t slack) {
  // Cheap counts first: the full judgement reads every message sender. Every
  // newly heard id comes here, so the first count is of all rows, which
  // SQLite answers from the key's index in microseconds; the people merely
  // heard cannot be more than that. Only near the bound are they counted
  // row by row (a few hundred microseconds at the bound).
  for (const char* sql : {"SELECT COUNT(*) FROM peers", "SELECT COUNT(*) FROM peers WHERE accepted=0 AND blocked=0"}) {
    CachedStmt count = db.cached(sql);
    if (!count || count->step() != Stmt::Step::Row) return Error{store_detail::sql_failure(db).error()};
    if (count->column_int(0) <= static_cast<std::int64_t>(bound)) return std::int64_t{0};
  }
  Stmt drop = db.prepare(
      "DELETE FROM peers WHERE id IN (SELECT p.id FROM peers p\n"
      "  WHERE p.accepted=0 AND p.blocked=0 AND p.verified=0 AND p.pinned=0 AND p.archived=0 AND p.timer=0\n"
      "    AND p.id NOT LIKE 'g:%'\n"
      "    AND p.id NOT IN (SELECT convo FROM messages)\n"
      "    AND p.id NOT IN (SELECT sender FROM messages)\n"
      "    AND NOT EXISTS(SELECT 1 FROM groups g WHERE instr(',' || g.members || ',', ',' || p.id || ',') > 0)\n"
      "  ORDER BY p.last_seen DESC, p.first_seen DESC, p.id LIMIT -1 OFFSET ?1)");
  const std::size_t keep = bound > slack ? bound - slack : 0;
  if (auto done = store_detail::finish_write(db, drop, drop && drop.bind_int(1, static_cast<std::int64_t>(keep))); !done)
    return Error{done.error()};
  const std::int64_t dropped = db.changes();
  // Badge bundles are kept per peer by the badges holder, once its table exists.
  if (dropped > 0) {
    Stmt table = db.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='officials'");
    if (table && table.step() == Stmt::Step::Row) {
      table.reset();
      (void)db.exec("DELETE FROM officials WHERE peer NOT IN (SELECT id FROM peers)");
    }
  }
  return dropped;
}

Result<void> add_peer_if_new(Db& db, std::string_view id, std::string_view name, std::string_view emoji,
                             std::int64_t color, ByteView pub, ByteView spki, std::int64_t first_seen) {
  Stmt stmt = db.prepare(
      "INSERT OR IGNORE INTO peers(id,name,emoji,color,status,pub,card,spki,first_seen,last_seen) "
      "VALUES(?1,?2,?3,?4,'',?5,x'',?6,?7,0)");
  const bool bound = stmt && stmt.bind_text(1, id) && stmt.bind_text(2, name) && stmt.bind_text(3, emoji) &&
                     stmt.bind_int(4, color) && stmt.bind_blob(5, pub) && stmt.bind_blob(6, spki) &&
                     stmt.bind_int(7, first_seen);
  return finish_write(db, stmt, bound);
}

std::optional<PeerFlag> peer_flag_named(std::string_view column) {
  for (std::size_t i = 0; i < kFlagColumns.size(); ++i)
    if (kFlagColumns[i] == column) return static_cast<PeerFlag>(i);
  return std::nullopt;
}

Result<void> set_peer_flag(Db& db, std::string_view id, PeerFlag flag, std::int64_t value) {
  const std::string sql =
      "UPDATE peers SET " + std::string(kFlagColumns.at(static_cast<std::size_t>(flag))) + "=?2 WHERE id=?1";
  Stmt stmt = db.prepare(sql);
  return finish_write(db, stmt, stmt && stmt.bind_text(1, id) && stmt.bind_int(2, value));
}

Result<void> save_group(Db& db, std::string_view id, std::string_view name, std::string_view emoji,
                        std::int64_t color, std::string_view admin, const std::vector<std::string>& members,
                        std::int64_t ver, bool active, const Clock& clock) {
  Result<void> group_row;
  {
    Stmt stmt = db.prepare(
        "INSERT OR REPLACE INTO groups(id,admin,members,ver,active) VALUES(?1,?2,?3,?4,?5)");
    const bool bound = stmt && stmt.bind_text(1, id) && stmt.bind_text(2, admin) &&
                       stmt.bind_text(3, join_list(members)) && stmt.bind_int(4, ver) &&
                       stmt.bind_int(5, active ? 1 : 0);
    group_row = finish_write(db, stmt, bound);
  }
  const std::int64_t now = clock.wall_ms();
  Stmt stmt = db.prepare(
      "INSERT INTO peers(id,name,emoji,color,status,pub,card,accepted,first_seen,last_seen) "
      "VALUES(?1,?2,?3,?4,'',x'',x'',1,?5,?5)\n"
      "ON CONFLICT(id) DO UPDATE SET name=excluded.name, emoji=excluded.emoji, "
      "color=excluded.color");
  const bool bound = stmt && stmt.bind_text(1, id) && stmt.bind_text(2, name) && stmt.bind_text(3, emoji) &&
                     stmt.bind_int(4, color) && stmt.bind_int(5, now);
  auto display_row = finish_write(db, stmt, bound);
  return group_row ? display_row : group_row;
}

std::optional<Group> get_group(Db& db, std::string_view id) {
  // Named in the order group_from_row reads them: receiving and the games
  // read a group for every group message.
  CachedStmt stmt = db.cached("SELECT id,admin,members,ver,active FROM groups WHERE id=?1");
  if (!stmt || !stmt->bind_text(1, id) || stmt->step() != Stmt::Step::Row) return std::nullopt;
  return group_from_row(*stmt);
}

std::vector<Group> active_groups(Db& db) {
  std::vector<std::string> ids;
  {
    Stmt stmt = db.prepare("SELECT id FROM groups WHERE active=1");
    if (!stmt) list_fault(db, "active groups");
    for_each_row(stmt, [&] {
      std::string id;
      if (read_text(stmt, 0, id)) ids.push_back(std::move(id));
    });
  }
  std::vector<Group> out;
  for (const auto& id : ids)
    if (auto g = get_group(db, id)) out.push_back(std::move(*g));
  return out;
}

std::vector<std::string> acked_members(Db& db, std::string_view msg) {
  Stmt stmt = db.prepare("SELECT member FROM group_acks WHERE msg=?1");
  if (!stmt || !stmt.bind_text(1, msg)) list_fault(db, "group acknowledgements");
  std::vector<std::string> out;
  for_each_row(stmt, [&] {
    std::string member;
    if (read_text(stmt, 0, member)) out.push_back(std::move(member));
  });
  return out;
}

Result<void> add_group_ack(Db& db, std::string_view msg, std::string_view member) {
  Stmt stmt = db.prepare("INSERT OR IGNORE INTO group_acks(msg,member) VALUES(?1,?2)");
  return finish_write(db, stmt, stmt && stmt.bind_text(1, msg) && stmt.bind_text(2, member));
}

std::optional<std::string> get_pref(Db& db, std::string_view key) {
  return text_for_key(db, "SELECT value FROM prefs WHERE key=?1", key);
}

Result<void> put_pref(Db& db, std::string_view key, std::string_view value) {
  Stmt stmt = db.prepare(
      "INSERT INTO prefs(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
      "value=excluded.value");
  return finish_write(db, stmt, stmt && stmt.bind_text(1, key) && stmt.bind_text(2, value));
}

bool pref_switch_on(const std::optional<std::string>& value) { return !value || *value != "0"; }

bool pref_sticker_on(const std::optional<std::string>& value) { return value && *value == "1"; }

std::string pref_theme(const std::optional<std::string>& value) {
  return value ? *value : std::string("system");
}

bool pref_settable(std::string_view key, std::string_view value) {
  if (key == kPrefIdentityNotice) return value.empty();
  for (const char* k : {kPrefReadReceipts, kPrefTyping, kPrefNotifications, kPrefCarry,
                        kPrefCrossings, kPrefStickerTint, kPrefTheme})
    if (key == k) return true;
  return false;
}

}  // namespace sorvane
