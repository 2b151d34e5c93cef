#include "sorvane/app/messenger/contacts.h"

#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

constexpr std::size_t kPublicKeyBytes = 32;

// A stored, unblocked peer with a usable key.
bool keyed_and_unblocked(const Peer& row) { return !row.blocked && row.pub.size() == kPublicKeyBytes; }

}  // namespace

std::string game_display_name(Messenger& m, std::string_view peer_id) {
  if (peer_id == own_id_text(m)) {
    std::string name = live_lock(m)->me.name;
    if (is_all_white_space(name)) return "You";
    return name;
  }
  auto row = get_peer(*db_lock(m), peer_id);
  if (!row) return "Friend";
  return row->name;
}

bool is_accepted_contact(Messenger& m, std::string_view peer_id) {
  if (!is_lower_hex(peer_id, 16)) return false;
  auto row = get_peer(*db_lock(m), peer_id);
  return row && row->accepted && keyed_and_unblocked(*row);
}

bool may_play_in_group(Messenger& m, std::string_view group_id, std::string_view peer_id) {
  const std::string own = own_id_text(m);
  if (group_id.empty()) return peer_id == own || is_accepted_contact(m, peer_id);

  auto group = get_group(*db_lock(m), "g:" + std::string(group_id));
  if (!group || !group->active) return false;
  auto listed = [&](std::string_view id) {
    for (const auto& member : group->members)
      if (member == id) return true;
    return false;
  };
  if (!listed(own) || !listed(peer_id)) return false;
  if (peer_id == own) return true;

  auto row = get_peer(*db_lock(m), peer_id);
  return row && keyed_and_unblocked(*row);
}

std::vector<std::uint64_t> linked_peer_ids(Messenger& m) {
  std::vector<std::uint64_t> ids;
  auto live = live_lock(m);
  for (const auto& [key, entry] : live->reachable) {
    if (entry.hops != 1) continue;
    if (auto id = parse_peer_id(key)) ids.push_back(*id);
  }
  return ids;
}

}  // namespace sorvane
