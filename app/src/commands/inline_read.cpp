// The window's read path: snapshot, chat, person, people, search, about.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "sorvane/app/commands/answers.h"
#include "sorvane/app/commands/inline_bodies.h"
#include "sorvane/app/config.h"
#include "sorvane/app/messenger/build_snapshot.h"
#include "sorvane/app/messenger/records.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/safety.h"

namespace sorvane {

namespace {

// Rows of one time (the lines one change writes) keep the order they were
// stored in: the rowid breaks the tie both ways.
constexpr std::string_view kChatSql =
    "SELECT * FROM (SELECT *, rowid AS seq FROM messages WHERE convo=?1 ORDER BY ts DESC, rowid DESC LIMIT ?2) "
    "ORDER BY ts, seq";
constexpr std::string_view kSearchSql =
    "SELECT * FROM messages WHERE kind IN ('text','room') AND body LIKE ?1 ESCAPE '\\' ORDER BY ts DESC LIMIT ?2";

// A peers row's X25519 public key; a row without one (a group's display row) has none.
constexpr std::size_t kPeerKeyBytes = std::tuple_size_v<Key32>;

constexpr std::string_view kHereName = "Here";
constexpr std::string_view kHereEmoji = "\U0001F4CD";

// The newest messages of a conversation, oldest first. A statement that
// cannot be prepared or bound is a damaged database: the command stops.
std::vector<Message> chat_messages(Db& db, std::string_view id) {
  CachedStmt stmt = db.cached(kChatSql);
  if (!stmt || !stmt->bind_text(1, id) || !stmt->bind_int(2, kChatMessages)) throw db.last_error();
  return query_messages(*stmt);
}

std::vector<Message> matching_messages(Db& db, std::string_view pattern) {
  CachedStmt stmt = db.cached(kSearchSql);
  if (!stmt || !stmt->bind_text(1, pattern) || !stmt->bind_int(2, kSearchMessages)) throw db.last_error();
  return query_messages(*stmt);
}

// The own user as a member of a group: "You" with the live profile's emoji
// and colour, the rest from a peers row of the own id (or the placeholder's).
Peer own_member(Db& db, const std::string& own, const CardFields& me) {
  Peer p = get_peer(db, own).value_or(placeholder_peer(own));
  p.id = own;
  p.name = "You";
  p.emoji = me.emoji;
  p.color = me.color;
  return p;
}

}  // namespace

Reply snapshot_command(Messenger& m) {
  std::string out;
  write_snapshot(build_snapshot(m), out);
  return Reply::json(std::move(out));
}

Reply chat_command(Messenger& m, std::string id) {
  ChatView view;
  view.id = id;
  const std::string own = own_id_text(m);
  const bool here = id == kHereConvo;
  {
    // Store first, then live; the live lock goes first (reverse declaration order).
    auto db = db_lock(m);
    auto live = live_lock(m);

    if (!here) view.peer = get_peer(*db, id);
    view.messages = chat_messages(*db, id);

    bool group_reachable = false;
    if (auto group = get_group(*db, id)) {
      GroupInfo info;
      info.admin = group->admin;
      info.active = group->active;
      info.reachable = static_cast<std::uint64_t>(
          std::count_if(group->members.begin(), group->members.end(),
                        [&](const std::string& member) { return live->reachable.contains(member); }));
      info.members.reserve(group->members.size());
      for (const std::string& member : group->members) {
        if (member == own) {
          info.members.push_back(own_member(*db, own, live->me));
        } else {
          info.members.push_back(get_peer(*db, member).value_or(placeholder_peer(member)));
        }
      }
      group_reachable = info.active && info.reachable > 0;
      view.group = std::move(info);
    }

    // Each sender is looked up once; one without a row gets no label.
    view.names.emplace(own, "You");
    std::set<std::string, std::less<>> looked_up;
    for (const Message& message : view.messages) {
      if (view.names.contains(message.sender) || !looked_up.insert(message.sender).second) continue;
      if (auto row = get_peer(*db, message.sender)) view.names.emplace(message.sender, row->emoji + " " + row->name);
    }

    if (view.peer && view.peer->pub.size() == kPeerKeyBytes) {
      Key32 key{};
      std::copy(view.peer->pub.begin(), view.peer->pub.end(), key.begin());
      view.safety = safety_code(m.own_identity.pub(), key);
    }
    view.request = view.peer && !view.peer->accepted;

    auto entry = live->reachable.find(id);
    if (here) {
      view.reachable = true;
    } else if (entry != live->reachable.end()) {
      view.reachable = true;
      view.hops = entry->second.hops;
    } else {
      view.reachable = group_reachable;
    }
    view.typing = live->typing_seen.contains(id);
  }
  std::string out;
  write_chat_view(view, out);
  return Reply::json(std::move(out));
}

Reply person_command(Messenger& m, std::string id) {
  auto row = get_peer(*db_lock(m), id);
  if (!row) return Reply::null();
  std::string out;
  write_peer(*row, out);
  return Reply::json(std::move(out));
}

Reply people_command(Messenger& m) {
  std::vector<Peer> rows = all_peers(*db_lock(m));
  std::erase_if(rows, [](const Peer& p) { return p.id.starts_with("g:") || p.pub.size() != kPeerKeyBytes; });
  std::stable_sort(rows.begin(), rows.end(), [](const Peer& a, const Peer& b) { return a.last_seen > b.last_seen; });
  std::string out;
  write_peers(rows, out);
  return Reply::json(std::move(out));
}

Reply search_command(Messenger& m, std::string q) {
  SearchResult result;
  const std::string text = search_query(q);
  if (count_scalars(text) >= kSearchMinChars) {
    const std::string lower = unicode_lower(text);
    auto db = db_lock(m);

    for (Peer& p : all_peers(*db)) {
      if (p.blocked || unicode_lower(p.name).find(lower) == std::string::npos) continue;
      result.people.push_back(std::move(p));
      if (result.people.size() == kSearchPeople) break;
    }

    // The conversation of each hit, read once: none when it has no row or is blocked.
    std::map<std::string, std::optional<Peer>, std::less<>> convos;
    for (Message& message : matching_messages(*db, search_like_pattern(text))) {
      SearchHit hit;
      if (message.convo == kHereConvo) {
        hit.name = kHereName;
        hit.emoji = kHereEmoji;
      } else {
        auto found = convos.find(message.convo);
        if (found == convos.end()) {
          auto row = get_peer(*db, message.convo);
          if (row && row->blocked) row.reset();
          found = convos.emplace(message.convo, std::move(row)).first;
        }
        if (!found->second) continue;
        hit.name = found->second->name;
        hit.emoji = found->second->emoji;
        hit.color = found->second->color;
      }
      hit.convo = std::move(message.convo);
      hit.id = std::move(message.id);
      hit.body = search_hit_body(message.body);
      hit.ts = message.ts;
      result.messages.push_back(std::move(hit));
    }
  }
  std::string out;
  write_search_result(result, out);
  return Reply::json(std::move(out));
}

Reply about_command() {
  std::string out;
  write_about(About{std::string(kVersion), "linux"}, out);
  return Reply::json(std::move(out));
}

}  // namespace sorvane
