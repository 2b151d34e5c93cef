#pragma once
// Questions other parts of the program ask about people without touching
// the store or the live state themselves: what to call a player, whether a
// peer is an accepted contact, whether a peer may play in a group's game,
// and which peers are linked directly.
//
// Each takes the store lock or the live lock, one at a time, for one lookup
// (may_play_in_group over PlayReads leaves the reading to its caller's
// functions), and returns a plain value; none awaits and none reports an
// error (a missing row or group, or a malformed id, answers "Friend", false
// or nothing). Any thread; the caller must not hold the store or live lock (a
// feature lock is fine: feature, then store is the lock order).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/messenger.h"

namespace sorvane {

// The name shown for a player: for the own id, the profile name as it is
// when it holds more than white space, else "You"; for a stored peer its
// name exactly as stored (possibly empty); for anyone else "Friend".
std::string game_display_name(Messenger& m, std::string_view peer_id);

// A 16-character lower-case hexadecimal id whose peers row is accepted, not
// blocked and holds a 32-byte public key. The games' peer check (known to
// them as accepted_key_of).
bool is_accepted_contact(Messenger& m, std::string_view peer_id);

// Whether a peer may take part in a game of a group (the id after "g:"; empty
// for a game outside any group): outside a group, the own id or an accepted
// contact; in a group, only while the group is stored, active and lists both
// the own id and the peer, and then the own id or a stored, unblocked peer
// with a 32-byte key (acceptance is not needed: sharing the group is
// enough). The table games' member check (known to them as group_member_keys).
bool may_play_in_group(Messenger& m, std::string_view group_id, std::string_view peer_id);

// What may_play_in_group reads of a stored peer.
struct PlayerStanding {
  bool accepted = false;
  bool blocked = false;
  bool keyed = false;  // a 32-byte public key
};
PlayerStanding standing_of(const Peer& row);
PlayerStanding standing_of(const PeerStanding& row);

// The store reads behind may_play_in_group, as a caller supplies them: a
// group by its conversation id ("g:" and the group id), a peer's standing by
// its id; none for a missing row.
struct PlayReads {
  std::function<std::optional<Group>(const std::string& convo)> group;
  std::function<std::optional<PlayerStanding>(std::string_view peer_id)> standing;
};

// The same rule over the caller's reads, for a caller that asks about the
// same few people many times in a row and reads each row once.
bool may_play_in_group(std::string_view own_id, std::string_view group_id, std::string_view peer_id,
                       const PlayReads& reads);

// The peers at exactly one hop in `reachable`, in its order (the board's
// linked_peers).
std::vector<std::uint64_t> linked_peer_ids(Messenger& m);

}  // namespace sorvane
