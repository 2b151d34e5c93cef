/*
 * Turns the app's reply records (messages, chat views, nearby peers, snapshots, search results and
 * the about record) into JSON text appended to a string the caller owns. Each writer opens a
 * brace, binds a JsonMembers helper to the same string, emits the members in a fixed order and
 * closes the brace. Nested values such as peers, group info, string maps and lists go to other
 * writers, which append at the string reference that JsonMembers hands back. The order of the
 * calls in each writer is the order of the keys in the output.
 */
#include "sorvane/app/commands/answers.h"

#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

// A map in ascending byte order of its keys (std::map compares std::string
// keys as memcmp does).
void write_string_map(const std::map<std::string, std::string>& map, std::string& out) {
  out += '{';
  // entry() is taken once for each pair, so JsonMembers places the separators between pairs; the
  // key, the colon and the value are then appended to out directly.
  JsonMembers members(out);
  for (const auto& [key, value] : map) {
    append_json_string(members.entry(), key);
    out += ':';
    append_json_string(out, value);
  }
  out += '}';
}

}  // namespace

void write_message(const Message& m, std::string& out) {
  out += '{';
  JsonMembers members(out);
  members.text("id", m.id)
      .text("convo", m.convo)
      .text("sender", m.sender)
      .text("kind", m.kind)
      .text("body", m.body)
      .integer("ts", m.ts)
      .integer("status", m.status)
      .boolean("mine", m.mine)
      .integer("expires", m.expires);
  // The reactions map sits between expires and reply_to. Moving this call moves the key in the
  // output.
  write_string_map(m.reactions, members.key("reactions"));
  members.text_or_null("reply_to", m.reply_to)
      .text_or_null("quote", m.quote)
      .text_or_null("quote_author", m.quote_author)
      .boolean("edited", m.edited);
  out += '}';
}

void write_chat_view(const ChatView& v, std::string& out) {
  out += '{';
  JsonMembers members(out);
  members.text("id", v.id);
  // A chat with no peer still carries the key, with the JSON literal null as its value.
  if (v.peer) {
    write_peer(*v.peer, members.key("peer"));
  } else {
    members.key("peer") += "null";
  }
  members.boolean("reachable", v.reachable)
      .integer_or_null("hops", v.hops)
      .boolean("request", v.request)
      .texts("safety", v.safety);
  append_json_list(members.key("messages"), v.messages, write_message);
  write_string_map(v.names, members.key("names"));
  members.boolean("typing", v.typing);
  // Unlike the members above, write_group_info gets entry() rather than key(), so it writes the
  // names of its own members.
  write_group_info(v.group, members.entry());
  out += '}';
}

void write_nearby_peer(const NearbyPeer& p, std::string& out) {
  out += '{';
  JsonMembers members(out);
  write_peer_members(p.peer, members);
  members.count("hops", p.hops).integer_or_null("rssi", p.rssi).text("proximity", p.proximity);
  out += '}';
}

// With 10 chats and 5 nearby peers, the reserve asks for 4096 + 3200 + 2240 = 9536 bytes beyond
// what out already holds.
void write_snapshot(const Snapshot& s, std::string& out) {
  // Room for the usual record at once (a chat row or a person nearby takes a
  // few hundred bytes), so that the text is not copied at each doubling.
  out.reserve(out.size() + 4096 + 320 * s.chats.size() + 448 * s.nearby.size());
  out += '{';
  JsonMembers members(out);
  members.text("id", s.id);
  write_card_fields(s.me, members.key("me"));
  members.boolean("onboarded", s.onboarded).text("radio", s.radio);
  append_json_list(members.key("nearby"), s.nearby, write_nearby_peer);
  members.count("mesh_count", s.mesh_count);
  // write_chats gets entry(), not a key, so it names its own member or members.
  write_chats(s.chats, members.entry());
  members.count("requests", s.requests)
      .texts("typing", s.typing)
      .boolean("read_receipts", s.read_receipts)
      .boolean("typing_indicator", s.typing_indicator)
      .boolean("notifications", s.notifications)
      .text("theme", s.theme)
      .boolean("sticker_tint", s.sticker_tint)
      .boolean("carry", s.carry)
      .boolean("crossings", s.crossings)
      .texts("key", s.key)
      .text("notice", s.notice);
  // ext is written through append_json_dump rather than a typed writer, so whatever the
  // OrderedJson holds goes out as it is.
  append_json_dump(members.key("ext"), s.ext);
  out += '}';
}

void write_search_hit(const SearchHit& h, std::string& out) {
  out += '{';
  // A temporary JsonMembers is enough here because every member is a plain value and nothing
  // nested needs the helper afterwards.
  JsonMembers(out)
      .text("convo", h.convo)
      .text("name", h.name)
      .text("emoji", h.emoji)
      .integer("color", h.color)
      .text("id", h.id)
      .text("body", h.body)
      .integer("ts", h.ts);
  out += '}';
}

void write_search_result(const SearchResult& r, std::string& out) {
  out += '{';
  JsonMembers members(out);
  write_peers(r.people, members.key("people"));
  append_json_list(members.key("messages"), r.messages, write_search_hit);
  out += '}';
}

void write_about(const About& a, std::string& out) {
  out += '{';
  JsonMembers(out).text("version", a.version).text("os", a.os);
  out += '}';
}

}  // namespace sorvane
