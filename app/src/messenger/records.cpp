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

// Decimal, as JSON writes an integer.
template <class Int>
void append_number(std::string& out, Int value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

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

void append_json_strings(std::string& out, const std::vector<std::string>& items) {
  append_json_list(out, items, [](const std::string& item, std::string& o) { append_json_string(o, item); });
}

std::string& JsonMembers::entry() {
  if (!first_) out_ += ',';
  first_ = false;
  return out_;
}

std::string& JsonMembers::key(std::string_view key) {
  // Keys are the writers' own names: nothing in them needs escaping.
  entry() += '"';
  out_ += key;
  out_ += "\":";
  return out_;
}

JsonMembers& JsonMembers::text(std::string_view k, std::string_view value) {
  append_json_string(key(k), value);
  return *this;
}

JsonMembers& JsonMembers::text_or_null(std::string_view k, const std::optional<std::string>& value) {
  if (value) return text(k, *value);
  key(k) += "null";
  return *this;
}

JsonMembers& JsonMembers::integer(std::string_view k, std::int64_t value) {
  append_number(key(k), value);
  return *this;
}

JsonMembers& JsonMembers::integer_or_null(std::string_view k, std::optional<std::int64_t> value) {
  if (value) return integer(k, *value);
  key(k) += "null";
  return *this;
}

JsonMembers& JsonMembers::count(std::string_view k, std::uint64_t value) {
  append_number(key(k), value);
  return *this;
}

JsonMembers& JsonMembers::boolean(std::string_view k, bool value) {
  key(k) += value ? "true" : "false";
  return *this;
}

JsonMembers& JsonMembers::texts(std::string_view k, const std::vector<std::string>& values) {
  append_json_strings(key(k), values);
  return *this;
}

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
  out += "\"chats\":";
  append_json_list(out, rows, write_chat_row);
}

void write_group_info(const std::optional<GroupInfo>& group, std::string& out) {
  out += "\"group\":";
  if (!group) {
    out += "null";
    return;
  }
  out += '{';
  JsonMembers members(out);
  members.text("admin", group->admin).boolean("active", group->active);
  write_peers(group->members, members.key("members"));
  members.count("reachable", group->reachable);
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
