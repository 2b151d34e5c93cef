#include "sorvane/app/commands/answers.h"

#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

void string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void string_map(std::string& out, const std::map<std::string, std::string>& map) {
  // std::map orders std::string keys as memcmp does: ascending bytes.
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    append_json_string(out, value);
  }
  out += '}';
}

}  // namespace

void write_message(const Message& m, std::string& out) {
  out += '{';
  append_json_key(out, "id");
  append_json_string(out, m.id);
  out += ',';
  append_json_key(out, "convo");
  append_json_string(out, m.convo);
  out += ',';
  append_json_key(out, "sender");
  append_json_string(out, m.sender);
  out += ',';
  append_json_key(out, "kind");
  append_json_string(out, m.kind);
  out += ',';
  append_json_key(out, "body");
  append_json_string(out, m.body);
  out += ',';
  append_json_key(out, "ts");
  append_json_int(out, m.ts);
  out += ',';
  append_json_key(out, "status");
  append_json_int(out, m.status);
  out += ',';
  append_json_key(out, "mine");
  append_json_bool(out, m.mine);
  out += ',';
  append_json_key(out, "expires");
  append_json_int(out, m.expires);
  out += ',';
  append_json_key(out, "reactions");
  string_map(out, m.reactions);
  out += ',';
  append_json_key(out, "reply_to");
  string_or_null(out, m.reply_to);
  out += ',';
  append_json_key(out, "quote");
  string_or_null(out, m.quote);
  out += ',';
  append_json_key(out, "quote_author");
  string_or_null(out, m.quote_author);
  out += ',';
  append_json_key(out, "edited");
  append_json_bool(out, m.edited);
  out += '}';
}

void write_chat_view(const ChatView& v, std::string& out) {
  out += '{';
  append_json_key(out, "id");
  append_json_string(out, v.id);
  out += ',';
  append_json_key(out, "peer");
  if (v.peer) {
    write_peer(*v.peer, out);
  } else {
    out += "null";
  }
  out += ',';
  append_json_key(out, "reachable");
  append_json_bool(out, v.reachable);
  out += ',';
  append_json_key(out, "hops");
  if (v.hops) {
    append_json_uint(out, *v.hops);
  } else {
    out += "null";
  }
  out += ',';
  append_json_key(out, "request");
  append_json_bool(out, v.request);
  out += ',';
  append_json_key(out, "safety");
  append_json_strings(out, v.safety);
  out += ',';
  append_json_key(out, "messages");
  out += '[';
  for (std::size_t i = 0; i < v.messages.size(); ++i) {
    if (i) out += ',';
    write_message(v.messages[i], out);
  }
  out += ']';
  out += ',';
  append_json_key(out, "names");
  string_map(out, v.names);
  out += ',';
  append_json_key(out, "typing");
  append_json_bool(out, v.typing);
  out += ',';
  write_group_info(v.group, out);
  out += '}';
}

void write_nearby_peer(const NearbyPeer& p, std::string& out) {
  out += '{';
  write_peer_members(p.peer, out);
  out += ',';
  append_json_key(out, "hops");
  append_json_uint(out, p.hops);
  out += ',';
  append_json_key(out, "rssi");
  if (p.rssi) {
    append_json_int(out, *p.rssi);
  } else {
    out += "null";
  }
  out += ',';
  append_json_key(out, "proximity");
  append_json_string(out, p.proximity);
  out += '}';
}

void write_snapshot(const Snapshot& s, std::string& out) {
  out += '{';
  append_json_key(out, "id");
  append_json_string(out, s.id);
  out += ',';
  append_json_key(out, "me");
  write_card_fields(s.me, out);
  out += ',';
  append_json_key(out, "onboarded");
  append_json_bool(out, s.onboarded);
  out += ',';
  append_json_key(out, "radio");
  append_json_string(out, s.radio);
  out += ',';
  append_json_key(out, "nearby");
  out += '[';
  for (std::size_t i = 0; i < s.nearby.size(); ++i) {
    if (i) out += ',';
    write_nearby_peer(s.nearby[i], out);
  }
  out += ']';
  out += ',';
  append_json_key(out, "mesh_count");
  append_json_uint(out, s.mesh_count);
  out += ',';
  write_chats(s.chats, out);
  out += ',';
  append_json_key(out, "requests");
  append_json_uint(out, s.requests);
  out += ',';
  append_json_key(out, "typing");
  append_json_strings(out, s.typing);
  out += ',';
  append_json_key(out, "read_receipts");
  append_json_bool(out, s.read_receipts);
  out += ',';
  append_json_key(out, "typing_indicator");
  append_json_bool(out, s.typing_indicator);
  out += ',';
  append_json_key(out, "notifications");
  append_json_bool(out, s.notifications);
  out += ',';
  append_json_key(out, "theme");
  append_json_string(out, s.theme);
  out += ',';
  append_json_key(out, "sticker_tint");
  append_json_bool(out, s.sticker_tint);
  out += ',';
  append_json_key(out, "carry");
  append_json_bool(out, s.carry);
  out += ',';
  append_json_key(out, "crossings");
  append_json_bool(out, s.crossings);
  out += ',';
  append_json_key(out, "key");
  append_json_strings(out, s.key);
  out += ',';
  append_json_key(out, "ext");
  out += json_dump(s.ext);
  out += '}';
}

void write_search_hit(const SearchHit& h, std::string& out) {
  out += '{';
  append_json_key(out, "convo");
  append_json_string(out, h.convo);
  out += ',';
  append_json_key(out, "name");
  append_json_string(out, h.name);
  out += ',';
  append_json_key(out, "emoji");
  append_json_string(out, h.emoji);
  out += ',';
  append_json_key(out, "color");
  append_json_int(out, h.color);
  out += ',';
  append_json_key(out, "id");
  append_json_string(out, h.id);
  out += ',';
  append_json_key(out, "body");
  append_json_string(out, h.body);
  out += ',';
  append_json_key(out, "ts");
  append_json_int(out, h.ts);
  out += '}';
}

void write_search_result(const SearchResult& r, std::string& out) {
  out += '{';
  append_json_key(out, "people");
  write_peers(r.people, out);
  out += ',';
  append_json_key(out, "messages");
  out += '[';
  for (std::size_t i = 0; i < r.messages.size(); ++i) {
    if (i) out += ',';
    write_search_hit(r.messages[i], out);
  }
  out += ']';
  out += '}';
}

void write_about(const About& a, std::string& out) {
  out += '{';
  append_json_key(out, "version");
  append_json_string(out, a.version);
  out += ',';
  append_json_key(out, "os");
  append_json_string(out, a.os);
  out += '}';
}

}  // namespace sorvane
