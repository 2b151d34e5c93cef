/*
 * Writes peers, chat rows and group info as JSON text appended to a string, and makes the
 * proximity labels for reachable peers. The writers append through JsonMembers without separators
 * around them. write_chats and write_group_info emit their own key, so callers place them inside a
 * larger object. proximity_of turns hops and signal strength into the label used by both nearby
 * lists.
 */
#include "sorvane/app/messenger/records.h"

namespace sorvane {

// Keys are written in this fixed order; write_peer adds the braces.
void write_peer_members(const Peer& p, JsonMembers& members) {
  members.text("id", p.id)
      .text("name", p.name)
      .text("emoji", p.emoji)
      .integer("color", p.color)
      .text("status", p.status)
      .text("gender", p.gender)
      .texts("interests", p.interests)
      .boolean("accepted", p.accepted)
      .boolean("blocked", p.blocked)
      .boolean("verified", p.verified)
      .integer("timer", p.timer)
      .boolean("pinned", p.pinned)
      .boolean("archived", p.archived)
      .integer("first_seen", p.first_seen)
      .integer("last_seen", p.last_seen);
}

void write_peer(const Peer& peer, std::string& out) {
  out += '{';
  JsonMembers members(out);
  write_peer_members(peer, members);
  out += '}';
}

void write_peers(const std::vector<Peer>& peers, std::string& out) { append_json_list(out, peers, write_peer); }

void write_chat_row(const ChatRow& r, std::string& out) {
  out += '{';
  JsonMembers(out)
      .text("id", r.id)
      .text("name", r.name)
      .text("emoji", r.emoji)
      .integer("color", r.color)
      .boolean("reachable", r.reachable)
      .boolean("request", r.request)
      .boolean("pinned", r.pinned)
      .boolean("archived", r.archived)
      .boolean("group", r.group)
      .text("snippet", r.snippet)
      .integer("ts", r.ts)
      .integer("unread", r.unread)
      .boolean("mine", r.mine)
      .integer("status", r.status);
  out += '}';
}

void write_chats(const std::vector<ChatRow>& rows, std::string& out) {
  // Only the key and list are written; the caller supplies the enclosing braces and any comma.
  out += "\"chats\":";
  append_json_list(out, rows, write_chat_row);
}

void write_group_info(const std::optional<GroupInfo>& group, std::string& out) {
  out += "\"group\":";
  // A missing group is written as "group":null.
  if (!group) {
    out += "null";
    return;
  }
  out += '{';
  JsonMembers members(out);
  members.text("admin", group->admin).boolean("active", group->active);
  // The member peers are written as a nested list under "members".
  write_peers(group->members, members.key("members"));
  members.count("reachable", group->reachable);
  out += '}';
}

// Stands in for an id that has no stored row; only id, name and emoji are set.
Peer placeholder_peer(std::string_view id) {
  Peer p;
  p.id = std::string(id);
  p.name = "Someone";
  p.emoji = "🙂";
  return p;
}

std::string proximity_of(std::uint8_t hops, std::optional<std::int32_t> rssi) {
  // Beyond one hop the signal is ignored, so 3 hops gives "3 hops away".
  if (hops > 1) return std::to_string(hops) + " hops away";
  if (!rssi) return "Nearby";
  // Less negative readings are closer: -50 gives "Right here", -60 "Very close", -70 "Nearby" and
  // -90 "A bit further".
  if (*rssi >= -55) return "Right here";
  if (*rssi >= -67) return "Very close";
  if (*rssi >= -78) return "Nearby";
  return "A bit further";
}

std::vector<NearbyPeer> proximity_label(const std::map<std::string, ReachablePeer>& reachable, const PeerMap& stored) {
  std::vector<NearbyPeer> out;
  for (const auto& [id, entry] : reachable) {
    // Hidden peers and ids with no stored row are skipped; the map is ordered by id, so output is
    // in id order.
    if (!entry.visible) continue;
    auto row = stored.find(id);
    if (row == stored.end()) continue;
    out.push_back(NearbyPeer{row->second, proximity_of(entry.hops, entry.rssi), entry.rssi, entry.hops});
  }
  return out;
}

// Unlike proximity_label, every reachable entry is kept, hidden ones and ones without a stored row
// included.
std::vector<NearbyEntry> proximity_text(const std::map<std::string, ReachablePeer>& reachable) {
  std::vector<NearbyEntry> out;
  out.reserve(reachable.size());
  for (const auto& [id, entry] : reachable)
    out.push_back(NearbyEntry{id, entry.hops, entry.visible, proximity_of(entry.hops, entry.rssi)});
  return out;
}

}  // namespace sorvane
