/*
 * Answers who a peer is to the games and contact views: a display name, whether it is an accepted
 * contact, its standing, whether it may play in a direct game or a group, and which peers are one
 * hop away. The functions that take a Messenger hold the live or store lock only for each read and
 * hand the results to plain checks. The group check gets its reads through PlayReads, so it can
 * also run without a Messenger.
 */
#include "sorvane/app/messenger/contacts.h"

#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

// A usable key is exactly this many bytes; both keyed_and_unblocked and standing_of compare
// against it.
constexpr std::size_t kPublicKeyBytes = 32;

// A stored, unblocked peer with a usable key.
bool keyed_and_unblocked(const Peer& row) { return !row.blocked && row.pub.size() == kPublicKeyBytes; }

}  // namespace

std::string game_display_name(Messenger& m, std::string_view peer_id) {
  // The own id takes its name from the live profile rather than the store; a blank or
  // all-whitespace name shows as "You".
  if (peer_id == own_id_text(m)) {
    std::string name = live_lock(m)->me.name;
    if (is_all_white_space(name)) return "You";
    return name;
  }
  // A peer for which get_peer_name returns nothing shows as "Friend".
  return get_peer_name(*db_lock(m), peer_id).value_or("Friend");
}

bool is_accepted_contact(Messenger& m, std::string_view peer_id) {
  // Ids that are not 16 lowercase hex characters are refused before the store is locked.
  if (!is_lower_hex(peer_id, 16)) return false;
  auto row = get_peer(*db_lock(m), peer_id);
  return row && row->accepted && keyed_and_unblocked(*row);
}

PlayerStanding standing_of(const Peer& row) { return standing_of(peer_standing(row)); }

PlayerStanding standing_of(const PeerStanding& row) {
  // keyed holds only when the stored key length is exactly 32 bytes.
  return PlayerStanding{row.accepted, row.blocked, row.pub_bytes == static_cast<std::int64_t>(kPublicKeyBytes)};
}

bool may_play_in_group(Messenger& m, std::string_view group_id, std::string_view peer_id) {
  PlayReads reads;
  // Each read takes the store lock only for its own call, so no lock is held between the group
  // read and the standing read.
  reads.group = [&m](const std::string& convo) { return get_group(*db_lock(m), convo); };
  reads.standing = [&m](std::string_view id) -> std::optional<PlayerStanding> {
    auto row = get_peer_standing(*db_lock(m), id);
    if (!row) return std::nullopt;
    return standing_of(*row);
  };
  return may_play_in_group(own_id_text(m), group_id, peer_id, reads);
}

bool may_play_in_group(std::string_view own_id, std::string_view group_id, std::string_view peer_id,
                       const PlayReads& reads) {
  // An empty group id means a direct game: the own id may always play, and any other peer must be
  // accepted, unblocked and keyed.
  if (group_id.empty()) {
    if (peer_id == own_id) return true;
    if (!is_lower_hex(peer_id, 16)) return false;
    auto standing = reads.standing(peer_id);
    return standing && standing->accepted && !standing->blocked && standing->keyed;
  }

  auto group = reads.group("g:" + std::string(group_id));
  if (!group || !group->active) return false;
  auto listed = [&](std::string_view id) {
    for (const auto& member : group->members)
      if (member == id) return true;
    return false;
  };
  // Both sides must be listed in an active group; unlike the direct case, acceptance is not
  // required here, only being unblocked and keyed.
  if (!listed(own_id) || !listed(peer_id)) return false;
  if (peer_id == own_id) return true;

  auto standing = reads.standing(peer_id);
  return standing && !standing->blocked && standing->keyed;
}

std::vector<std::uint64_t> linked_peer_ids(Messenger& m) {
  std::vector<std::uint64_t> ids;
  auto live = live_lock(m);
  for (const auto& [key, entry] : live->reachable) {
    // Only entries exactly one hop away count; keys that parse_peer_id rejects are skipped.
    if (entry.hops != 1) continue;
    if (auto id = parse_peer_id(key)) ids.push_back(*id);
  }
  return ids;
}

}  // namespace sorvane
