#pragma once
// The answer records of the window's commands and their writers. Each
// writer appends one record as compact JSON, member by member in a fixed
// order (the page reads members by name, but the order is part of the
// format); maps are written in ascending byte order of their keys; texts
// with invalid UTF-8 are written with it replaced. A peer's public key,
// card and SPKI are never written. Pure; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/app/messenger/records.h"
#include "sorvane/app/messenger/snapshot.h"
#include "sorvane/app/store/store.h"

namespace sorvane {

// The answer of "chat": one conversation.
struct ChatView {
  std::string id;             // the conversation id asked for
  std::optional<Peer> peer;   // its peers row (a person or a group's display row)
  bool reachable = false;
  std::optional<std::uint8_t> hops;  // from `reachable`; none when the id is not in it
  bool request = false;              // a peers row that is not accepted
  std::vector<std::string> safety;   // six emoji, or none without a 32-byte key
  std::vector<Message> messages;     // the newest 400, oldest first
  std::map<std::string, std::string> names;  // sender id to the label of its messages
  bool typing = false;
  std::optional<GroupInfo> group;
};

// One message found by "search".
struct SearchHit {
  std::string convo;
  std::string name;
  std::string emoji;
  std::int64_t color = 0;
  std::string id;
  std::string body;  // one line, at most 160 characters
  std::int64_t ts = 0;
};

// The answer of "search".
struct SearchResult {
  std::vector<Peer> people;          // at most 20
  std::vector<SearchHit> messages;   // newest first, at most 60
};

// The answer of "about".
struct About {
  std::string version;
  std::string os;
};

// {"id","convo","sender","kind","body","ts","status","mine","expires",
//  "reactions":{..},"reply_to","quote","quote_author" (null when absent),"edited"}
void write_message(const Message& message, std::string& out);
// {"id","peer","reachable","hops","request","safety","messages","names","typing","group"}
void write_chat_view(const ChatView& view, std::string& out);
// A person on the radar: the peer's members, then "hops", "rssi" (null
// without a signal) and "proximity".
void write_nearby_peer(const NearbyPeer& peer, std::string& out);
// {"id","me","onboarded","radio","nearby","mesh_count","chats","requests",
//  "typing","read_receipts","typing_indicator","notifications","theme",
//  "sticker_tint","carry","crossings","key","ext"}; "ext" is copied as it is.
void write_snapshot(const Snapshot& snapshot, std::string& out);
// {"convo","name","emoji","color","id","body","ts"}
void write_search_hit(const SearchHit& hit, std::string& out);
// {"people":[..],"messages":[..]}
void write_search_result(const SearchResult& result, std::string& out);
// {"version","os"}
void write_about(const About& about, std::string& out);

}  // namespace sorvane
