#include "ui_host_seed.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/messenger/messaging.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/identity.h"
#include "sorvane/testing/identities.h"

namespace sorvane {

std::int64_t HostTimebase::wall_ms() const {
  std::lock_guard lock(mu_);
  if (held_) return *held_;
  return start_wall_ +
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_mono_).count();
}

void HostTimebase::hold(std::int64_t wall_ms) {
  std::lock_guard lock(mu_);
  held_ = wall_ms;
}

void HostTimebase::run_from(std::int64_t wall_ms) {
  std::lock_guard lock(mu_);
  held_.reset();
  start_wall_ = wall_ms;
  start_mono_ = std::chrono::steady_clock::now();
}

namespace {

using nlohmann::json;
constexpr std::int64_t kMinute = 60'000;

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw SeedError(where + ": " + what); }

std::string text_of(const json& o, const char* key, const std::string& where, std::string fallback = {}) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_string()) fail(where, std::string("\"") + key + "\" is not a text");
  return o[key].get<std::string>();
}

std::int64_t int_of(const json& o, const char* key, const std::string& where, std::int64_t fallback = 0) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_number()) fail(where, std::string("\"") + key + "\" is not a number");
  return o[key].get<std::int64_t>();
}

bool flag_of(const json& o, const char* key, const std::string& where, bool fallback = false) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_boolean()) fail(where, std::string("\"") + key + "\" is not true or false");
  return o[key].get<bool>();
}

const json& list_of(const json& o, const char* key, const std::string& where) {
  static const json empty = json::array();
  if (!o.contains(key) || o[key].is_null()) return empty;
  if (!o[key].is_array()) fail(where, std::string("\"") + key + "\" is not a list");
  return o[key];
}

CardFields profile_of(const json& o, const std::string& where) {
  CardFields p;
  p.name = text_of(o, "name", where);
  p.emoji = text_of(o, "emoji", where, std::string(kDefaultEmoji));
  p.color = int_of(o, "color", where);
  p.status = text_of(o, "status", where);
  p.gender = text_of(o, "gender", where);
  for (const auto& i : list_of(o, "interests", where)) {
    if (!i.is_string()) fail(where, "an interest is not a text");
    p.interests.push_back(i.get<std::string>());
  }
  p.visible = flag_of(o, "visible", where, true);
  return p;
}

struct Seeding {
  Messenger& m;
  HostTimebase& clock;
  std::int64_t now = 0;
  std::string own;
  std::map<std::string, std::string> ids;  // seed key -> peer id; "me" -> own id
  std::uint64_t generated = 0;

  std::int64_t at(const json& o, const char* key, const std::string& where, std::int64_t fallback_min) const {
    if (o.contains(key) && !o[key].is_null() && !o[key].is_number()) fail(where, std::string("\"") + key + "\" is not minutes");
    const double minutes = o.contains(key) && !o[key].is_null() ? o[key].get<double>() : double(fallback_min);
    return now + static_cast<std::int64_t>(minutes * double(kMinute));
  }

  std::string who(const std::string& key, const std::string& where) const {
    auto it = ids.find(key);
    if (it == ids.end()) fail(where, "nobody called \"" + key + "\"");
    return it->second;
  }

  std::string next_id() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "5eed%016llx", static_cast<unsigned long long>(++generated));
    return buf;
  }

  // One stored message of a conversation, as the send command or the intake would store it.
  Message message(const std::string& convo, const json& o, const std::string& where) {
    if (!o.is_object()) fail(where, "a message is not an object");
    Message row;
    row.id = text_of(o, "id", where);
    if (row.id.empty()) row.id = next_id();
    row.convo = convo;
    const std::string from = text_of(o, "from", where, "me");
    row.sender = who(from, where);
    row.mine = from == "me";
    row.ts = at(o, "at", where, 0);
    const bool here = convo == kHereConvo;
    if (o.contains("sticker")) {
      // "hi" or "hi 👋": a sticker key with its emoji.
      const std::string s = text_of(o, "sticker", where);
      const auto space = s.find(' ');
      row.kind = "sticker";
      row.body = "sor:" + s.substr(0, space) + "\t" + (space == std::string::npos ? std::string(kDefaultEmoji) : s.substr(space + 1));
    } else if (o.contains("poll")) {
      const json& p = o["poll"];
      Poll poll;
      poll.question = text_of(p, "q", where + " poll");
      for (const auto& opt : list_of(p, "o", where + " poll")) {
        if (!opt.is_string()) fail(where, "a poll option is not a text");
        poll.options.push_back(opt.get<std::string>());
      }
      if (poll.question.empty() || poll.options.size() < kPollMinOptions) fail(where, "a poll needs a question and two options");
      row.kind = "poll";
      row.body = poll_body(poll);
    } else if (o.contains("sys")) {
      row.kind = "sys";
      row.body = text_of(o, "sys", where);
      row.mine = true;
    } else {
      row.kind = here ? "room" : "text";
      row.body = text_of(o, "text", where);
      if (row.body.empty()) fail(where, "a message needs text, sticker, poll or sys");
    }
    if (here) row.expires = row.ts + kRoomLifetimeMs;
    const bool unread = flag_of(o, "unread", where);
    row.status = row.mine ? kStatusRead : unread ? kStatusUnread : kStatusIncomingRead;
    if (row.mine && o.contains("status")) {
      static const std::map<std::string, std::int64_t> kStatuses{
          {"queued", kStatusQueued}, {"sent", kStatusSent}, {"delivered", kStatusDelivered}, {"read", kStatusRead}};
      auto it = kStatuses.find(text_of(o, "status", where));
      if (it == kStatuses.end()) fail(where, "\"status\" is not queued, sent, delivered or read");
      row.status = it->second;
    }
    if (o.contains("reactions")) {
      if (!o["reactions"].is_object()) fail(where, "\"reactions\" is not an object");
      for (const auto& [k, v] : o["reactions"].items()) {
        if (!v.is_string()) fail(where, "a reaction is not a text");
        row.reactions[who(k, where)] = v.get<std::string>();
      }
    }
    return row;
  }

  // Stores a conversation's messages, replies quoting what they answer,
  // then the edits and deletions as the store's own operations.
  void store_messages(const std::string& convo, std::vector<std::pair<Message, json>> rows, const std::string& where) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first.ts < b.first.ts; });
    for (auto& [row, o] : rows) {
      const std::string place = where + " message " + row.id;
      if (o.contains("reply")) {
        const std::string target = text_of(o, "reply", place);
        std::optional<Message> quoted;
        {
          auto db = db_lock(m);
          quoted = get_message(*db, target);
        }
        if (!quoted) fail(place, "replies to \"" + target + "\", which comes later or not at all");
        row.reply_to = quoted->id;
        row.quote = clip_chars(preview_text(*quoted), kReplyQuoteChars);
        row.quote_author = quoted->sender;
      }
      auto db = db_lock(m);
      if (insert_message_outcome(*db, row) != InsertOutcome::Inserted) fail(place, "not stored (the same id twice?)");
      if (o.contains("edit")) {
        if (auto r = edit_message(*db, row.id, text_of(o, "edit", place)); !r) fail(place, r.error());
      }
      if (flag_of(o, "deleted", place)) {
        if (auto r = mark_deleted(*db, row.id); !r) fail(place, r.error());
      }
    }
  }

  // A long conversation: `count` messages spread evenly between two
  // instants, the texts taken in turn, the sides taking turns in short runs.
  void fill(const std::string& convo, const std::string& peer_key, const json& f,
            std::vector<std::pair<Message, json>>& rows, const std::string& where) {
    const std::int64_t count = int_of(f, "count", where);
    const std::int64_t from = at(f, "from", where, -3 * 24 * 60);
    const std::int64_t to = at(f, "to", where, -60);
    const json& texts = list_of(f, "texts", where);
    if (count <= 0 || texts.empty() || to < from) fail(where, "a fill needs a count, texts and from before to");
    const std::int64_t unread = int_of(f, "unread", where);
    std::uint32_t turn = 12345;
    bool mine = false;
    for (std::int64_t i = 0; i < count; ++i) {
      turn = turn * 1103515245u + 12345u;
      if ((turn >> 16) % 3 == 0) mine = !mine;
      json o = {{"from", mine ? "me" : peer_key}, {"text", texts[static_cast<std::size_t>(i) % texts.size()]}};
      if (!mine && i >= count - unread) o["unread"] = true;
      Message row = message(convo, o, where);
      row.ts = count == 1 ? from : from + (to - from) * i / (count - 1);
      rows.emplace_back(std::move(row), std::move(o));
    }
  }
};

std::int64_t parse_instant(const json& v) {
  if (v.is_number()) return v.get<std::int64_t>();
  if (!v.is_string()) throw SeedError("\"now\" is neither Unix ms nor a UTC time");
  std::tm tm{};
  int n = std::sscanf(v.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
  if (n != 6) throw SeedError("\"now\" is not of the form 2026-06-12T15:30:00Z");
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

}  // namespace

std::int64_t seed_now(const nlohmann::json& seed) {
  if (!seed.is_object() || !seed.contains("now")) return kHostNowMs;
  return parse_instant(seed["now"]);
}

std::vector<SeededPeer> apply_seed(Messenger& m, HostTimebase& clock, const nlohmann::json& seed) {
  if (!seed.is_object()) throw SeedError("the seed is not a JSON object");
  Seeding s{m, clock, seed_now(seed), own_id_text(m), {}, 0};
  s.ids["me"] = s.own;
  clock.hold(s.now);

  if (seed.contains("me")) save_profile(m, profile_of(seed["me"], "me"));
  if (seed.contains("prefs")) {
    if (!seed["prefs"].is_object()) fail("prefs", "not an object");
    auto db = db_lock(m);
    for (const auto& [k, v] : seed["prefs"].items()) {
      if (!v.is_string()) fail("prefs", k + " is not a text");
      if (auto r = put_pref(*db, k, v.get<std::string>()); !r) fail("prefs", r.error());
    }
  }

  std::vector<SeededPeer> peers;
  std::vector<std::uint64_t> known;
  for (const auto& p : list_of(seed, "peers", "peers")) {
    const std::string key = text_of(p, "key", "peers");
    const std::string where = "peer " + key;
    if (key.empty() || s.ids.count(key)) fail(where, "needs a key of its own");
    SeededPeer out;
    out.key = key;
    out.keys = make_test_identity(static_cast<std::uint64_t>(int_of(p, "seed", where))).keys;
    const CardFields profile = normalise_profile(profile_of(p, where));
    out.card = sign_card(*out.keys, card_body(out.keys->pub(), out.keys->spki(), profile, OrderedJson::object(), 1));
    auto identity = verify_card(out.card);
    if (!identity) fail(where, "its card does not verify");
    const std::string id = peer_id_text(identity->id);
    s.ids[key] = id;
    known.push_back(identity->id);
    // Heard first when the seed says, as the radio hands a card over.
    clock.hold(s.at(p, "first_seen", where, -7 * 24 * 60));
    store_heard_card(m, *identity, to_bytes(out.card));
    {
      auto db = db_lock(m);
      if (!get_peer(*db, id)) fail(where, "its card was not stored");
      const std::pair<PeerFlag, std::int64_t> flags[] = {
          {PeerFlag::Accepted, flag_of(p, "accepted", where, true)},
          {PeerFlag::Blocked, flag_of(p, "blocked", where)},
          {PeerFlag::Verified, flag_of(p, "verified", where)},
          {PeerFlag::Pinned, flag_of(p, "pinned", where)},
          {PeerFlag::Archived, flag_of(p, "archived", where)},
          {PeerFlag::Timer, int_of(p, "timer", where)},
      };
      for (const auto& [flag, value] : flags) {
        if (auto r = set_peer_flag(*db, id, flag, value); !r) fail(where, r.error());
      }
    }
    if (p.contains("reach") && !p["reach"].is_null()) {
      const json& r = p["reach"];
      StandInLink link;
      link.hops = static_cast<std::uint8_t>(int_of(r, "hops", where + " reach", 1));
      if (link.hops == 0) fail(where, "\"hops\" is at least 1");
      link.rssi = r.contains("rssi") && !r["rssi"].is_null() ? std::optional<std::int32_t>(int_of(r, "rssi", where))
                                                             : std::nullopt;
      out.reach = link;
    }
    peers.push_back(std::move(out));
  }

  for (const auto& g : list_of(seed, "groups", "groups")) {
    const std::string key = text_of(g, "key", "groups");
    const std::string where = "group " + key;
    const std::string id = text_of(g, "id", where);
    if (!id.starts_with("g:") || id.size() != 2 + kGroupKeyChars) fail(where, "\"id\" is \"g:\" and 16 characters");
    std::vector<std::string> members;
    for (const auto& k : list_of(g, "members", where)) {
      if (!k.is_string()) fail(where, "a member is not a key");
      members.push_back(s.who(k.get<std::string>(), where));
    }
    clock.hold(s.at(g, "created", where, -5 * 24 * 60));
    {
      auto db = db_lock(m);
      auto r = save_group_now(m, *db, id, text_of(g, "name", where), text_of(g, "emoji", where), int_of(g, "color", where),
                              s.who(text_of(g, "admin", where, "me"), where), members, 1, true);
      if (!r) fail(where, r.error());
    }
    s.ids[key] = id;
    std::vector<std::pair<Message, json>> rows;
    for (const auto& o : list_of(g, "messages", where)) rows.emplace_back(s.message(id, o, where), o);
    s.store_messages(id, std::move(rows), where);
  }

  for (const auto& c : list_of(seed, "chats", "chats")) {
    const std::string with = text_of(c, "with", "chats");
    const std::string where = "chat with " + with;
    const std::string convo = s.who(with, where);
    std::vector<std::pair<Message, json>> rows;
    if (c.contains("fill")) s.fill(convo, with, c["fill"], rows, where + " fill");
    for (const auto& o : list_of(c, "messages", where)) rows.emplace_back(s.message(convo, o, where), o);
    s.store_messages(convo, std::move(rows), where);
  }

  {
    std::vector<std::pair<Message, json>> rows;
    for (const auto& o : list_of(seed, "here", "here")) rows.emplace_back(s.message(std::string(kHereConvo), o, "here"), o);
    s.store_messages(std::string(kHereConvo), std::move(rows), "here");
  }

  clock.run_from(s.now);
  known_peers_command(m.ble, known);
  m.ui->changed();
  return peers;
}

}  // namespace sorvane
