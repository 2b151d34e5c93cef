#include "sorvane/app/messenger/records.h"

#include <charconv>

#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i] (1 to 4), or 0
// when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  const std::size_t left = s.size() - i;
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(text, i);
      if (n == 0) {
        // Invalid UTF-8 is rare: the common dump decides how it is replaced.
        out.resize(start);
        out += json_dump(OrderedJson(std::string(text)));
        return;
      }
      out.append(text.data() + i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void append_json_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void append_json_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_json_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_json_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

void write_peer_members(const Peer& p, std::string& out) {
  append_json_key(out, "id");
  append_json_string(out, p.id);
  out += ',';
  append_json_key(out, "name");
  append_json_string(out, p.name);
  out += ',';
  append_json_key(out, "emoji");
  append_json_string(out, p.emoji);
  out += ',';
  append_json_key(out, "color");
  append_json_int(out, p.color);
  out += ',';
  append_json_key(out, "status");
  append_json_string(out, p.status);
  out += ',';
  append_json_key(out, "gender");
  append_json_string(out, p.gender);
  out += ',';
  append_json_key(out, "interests");
  append_json_strings(out, p.interests);
  out += ',';
  append_json_key(out, "accepted");
  append_json_bool(out, p.accepted);
  out += ',';
  append_json_key(out, "blocked");
  append_json_bool(out, p.blocked);
  out += ',';
  append_json_key(out, "verified");
  append_json_bool(out, p.verified);
  out += ',';
  append_json_key(out, "timer");
  append_json_int(out, p.timer);
  out += ',';
  append_json_key(out, "pinned");
  append_json_bool(out, p.pinned);
  out += ',';
  append_json_key(out, "archived");
  append_json_bool(out, p.archived);
  out += ',';
  append_json_key(out, "first_seen");
  append_json_int(out, p.first_seen);
  out += ',';
  append_json_key(out, "last_seen");
  append_json_int(out, p.last_seen);
}

void write_peer(const Peer& peer, std::string& out) {
  out += '{';
  write_peer_members(peer, out);
  out += '}';
}

void write_peers(const std::vector<Peer>& peers, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (i) out += ',';
    write_peer(peers[i], out);
  }
  out += ']';
}

void write_chat_row(const ChatRow& r, std::string& out) {
  out += '{';
  append_json_key(out, "id");
  append_json_string(out, r.id);
  out += ',';
  append_json_key(out, "name");
  append_json_string(out, r.name);
  out += ',';
  append_json_key(out, "emoji");
  append_json_string(out, r.emoji);
  out += ',';
  append_json_key(out, "color");
  append_json_int(out, r.color);
  out += ',';
  append_json_key(out, "reachable");
  append_json_bool(out, r.reachable);
  out += ',';
  append_json_key(out, "request");
  append_json_bool(out, r.request);
  out += ',';
  append_json_key(out, "pinned");
  append_json_bool(out, r.pinned);
  out += ',';
  append_json_key(out, "archived");
  append_json_bool(out, r.archived);
  out += ',';
  append_json_key(out, "group");
  append_json_bool(out, r.group);
  out += ',';
  append_json_key(out, "snippet");
  append_json_string(out, r.snippet);
  out += ',';
  append_json_key(out, "ts");
  append_json_int(out, r.ts);
  out += ',';
  append_json_key(out, "unread");
  append_json_int(out, r.unread);
  out += ',';
  append_json_key(out, "mine");
  append_json_bool(out, r.mine);
  out += ',';
  append_json_key(out, "status");
  append_json_int(out, r.status);
  out += '}';
}

void write_chats(const std::vector<ChatRow>& rows, std::string& out) {
  append_json_key(out, "chats");
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    write_chat_row(rows[i], out);
  }
  out += ']';
}

void write_group_info(const std::optional<GroupInfo>& group, std::string& out) {
  append_json_key(out, "group");
  if (!group) {
    out += "null";
    return;
  }
  out += '{';
  append_json_key(out, "admin");
  append_json_string(out, group->admin);
  out += ',';
  append_json_key(out, "active");
  append_json_bool(out, group->active);
  out += ',';
  append_json_key(out, "members");
  write_peers(group->members, out);
  out += ',';
  append_json_key(out, "reachable");
  append_json_uint(out, group->reachable);
  out += '}';
}

Peer placeholder_peer(std::string_view id) {
  Peer p;
  p.id = std::string(id);
  p.name = "Someone";
  p.emoji = "🙂";
  return p;
}

std::string proximity_of(std::uint8_t hops, std::optional<std::int32_t> rssi) {
  if (hops > 1) return std::to_string(hops) + " hops away";
  if (!rssi) return "Nearby";
  if (*rssi >= -55) return "Right here";
  if (*rssi >= -67) return "Very close";
  if (*rssi >= -78) return "Nearby";
  return "A bit further";
}

std::vector<NearbyPeer> proximity_label(const std::map<std::string, ReachablePeer>& reachable, const PeerMap& stored) {
  std::vector<NearbyPeer> out;
  for (const auto& [id, entry] : reachable) {
    if (!entry.visible) continue;
    auto row = stored.find(id);
    if (row == stored.end()) continue;
    out.push_back(NearbyPeer{row->second, proximity_of(entry.hops, entry.rssi), entry.rssi, entry.hops});
  }
  return out;
}

std::vector<NearbyEntry> proximity_text(const std::map<std::string, ReachablePeer>& reachable) {
  std::vector<NearbyEntry> out;
  out.reserve(reachable.size());
  for (const auto& [id, entry] : reachable)
    out.push_back(NearbyEntry{id, entry.hops, entry.visible, proximity_of(entry.hops, entry.rssi)});
  return out;
}

}  // namespace sorvane
