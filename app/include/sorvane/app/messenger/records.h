#pragma once
// The records the messaging layer writes for the window (a stored peer, the
// chat list's rows, a conversation's group part) and the proximity labels
// of reachable peers. Writers append compact JSON (json_write.h), keys in
// one fixed order, to a growing text; the page reads members by name but the
// order is part of the format. The peers row's public key, card and SPKI
// never reach the window. Pure; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sorvane/app/messenger/json_write.h"
#include "sorvane/app/messenger/live_state.h"
#include "sorvane/app/store/store.h"
#include "sorvane/ble/link_table.h"

namespace sorvane {

// ---- records

// One chat-list row; the snapshot builder fills it.
struct ChatRow {
  std::string id;  // a peer id, a "g:" group id or "#here"
  std::string name;
  std::string emoji;
  std::int64_t color = 0;
  bool reachable = false;
  bool request = false;  // the conversation's peers row is not accepted
  bool pinned = false;
  bool archived = false;
  bool group = false;
  std::string snippet;
  std::int64_t ts = 0;
  std::int64_t unread = 0;
  bool mine = false;
  std::int64_t status = 0;

  bool operator==(const ChatRow&) const = default;
};

// The group part of a conversation view.
struct GroupInfo {
  std::string admin;
  bool active = false;  // the own installation is still a member
  std::vector<Peer> members;
  std::uint64_t reachable = 0;  // members reachable now

  bool operator==(const GroupInfo&) const = default;
};

// A person on the radar: the stored row and its entry of `reachable`.
struct NearbyPeer {
  Peer peer;
  std::string proximity;
  std::optional<std::int32_t> rssi;
  std::uint8_t hops = 0;

  bool operator==(const NearbyPeer&) const = default;
};

// ---- writers

// write_peer: {"id":..,"name":..,"emoji":..,"color":..,"status":..,"gender":..,
// "interests":[..],"accepted":..,"blocked":..,"verified":..,"timer":..,
// "pinned":..,"archived":..,"first_seen":..,"last_seen":..}
void write_peer(const Peer& peer, std::string& out);
// The same members without the braces, for records that extend a peer.
void write_peer_members(const Peer& peer, JsonMembers& members);
// A JSON array of peers.
void write_peers(const std::vector<Peer>& peers, std::string& out);
// One chat-list row.
void write_chat_row(const ChatRow& row, std::string& out);
// write_chats: the entry `"chats":[..]` of an open object, rows in the order given.
void write_chats(const std::vector<ChatRow>& rows, std::string& out);
// write_group_info: the entry `"group":` of an open object, null when there is no group.
void write_group_info(const std::optional<GroupInfo>& group, std::string& out);

// The Peer shown for an id without a peers row: "Someone", "🙂", colour 0,
// everything else empty, false or 0.
Peer placeholder_peer(std::string_view id);

// ---- proximity

// The label of one reachable entry: "{n} hops away" beyond one hop;
// at one hop (or none) by signal: none "Nearby", -55 dBm and stronger
// "Right here", -56..-67 "Very close", -68..-78 "Nearby", weaker "A bit further".
std::string proximity_of(std::uint8_t hops, std::optional<std::int32_t> rssi);

// proximity_label: the people nearby, in the map's order: each visible
// entry whose id has a stored row, with that row, its label, signal and hops.
std::vector<NearbyPeer> proximity_label(const std::map<std::string, ReachablePeer>& reachable,
                                        const PeerMap& stored);
// proximity_text: every entry of the map, in its order, as (id, hops,
// visible, label), whether visible or stored or not.
std::vector<NearbyEntry> proximity_text(const std::map<std::string, ReachablePeer>& reachable);

}  // namespace sorvane
