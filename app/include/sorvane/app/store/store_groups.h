#pragma once
// What this installation remembers of the groups it left, beside the groups
// table: a "left" mark for a group it left as a plain member (until the
// admin's card without it arrives), and the handover record of a group it
// left as admin (until every remaining member has acknowledged the card that
// names the new admin). As admin it also remembers the card it owes each
// member that left (the card without them), until they acknowledge it.
//
// One table, "group_leaves", created on first use; erasing drops it. Same
// rules as store.h: the caller holds the store lock, writers answer a Result,
// list readers throw StoreError when the statement cannot be prepared.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/store/store_db.h"
#include "sorvane/core/result.h"

namespace sorvane {

struct GroupHandover {
  std::string group;                 // "g:" and 16 hexadecimal digits
  std::int64_t ver = 0;              // the version of the card that named the new admin
  std::vector<std::string> members;  // the members that remained

  bool operator==(const GroupHandover&) const = default;
};

// The card a group's admin owes a member that left: one without them, of
// version `ver` or later.
struct OwedCard {
  std::string group;  // "g:" and 16 hexadecimal digits
  std::string peer;   // the member that left
  std::int64_t ver = 0;

  bool operator==(const OwedCard&) const = default;
};

Result<void> put_left_mark(Db& db, std::string_view group);
bool has_left_mark(Db& db, std::string_view group);
Result<void> drop_left_mark(Db& db, std::string_view group);
// The groups with a left mark, in id order.
std::vector<std::string> left_marks(Db& db);

// Replaces the handover record of the group.
Result<void> put_handover(Db& db, const GroupHandover& handover);
std::optional<GroupHandover> get_handover(Db& db, std::string_view group);
Result<void> drop_handover(Db& db, std::string_view group);
// Every handover record, in group id order.
std::vector<GroupHandover> handovers(Db& db);

// Replaces the record of what is owed to this peer in this group.
Result<void> put_owed_card(Db& db, const OwedCard& owed);
std::optional<OwedCard> get_owed_card(Db& db, std::string_view group, std::string_view peer);
Result<void> drop_owed_card(Db& db, std::string_view group, std::string_view peer);
// Every card owed, in group then peer order.
std::vector<OwedCard> owed_cards(Db& db);

// Drops the table (erasing everything); it comes back empty on next use.
Result<void> drop_group_leaves(Db& db);

}  // namespace sorvane
