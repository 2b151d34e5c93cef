/*
 * Builds the Snapshot the UI shows: own id and key emoji, nearby peers, the chat list, counts,
 * preference switches and the feature sections. Everything except the feature sections is read in
 * one pass that holds the store lock and then the live lock. The stored peers read in that pass
 * are handed to snapshot_ext after both locks are released. Chat rows are built while the store is
 * walked and are then sorted pinned first, newest first.
 */
#include "sorvane/app/messenger/build_snapshot.h"

#include <algorithm>
#include <string_view>

#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/safety_alphabet.h"

namespace sorvane {

namespace {

// A one-hop peer whose signal the link layer does not know sorts as if it were this weak.
constexpr std::int32_t kUnknownSignalDbm = -100;

// Group conversations carry this prefix, the same form read_addressing builds from a group key.
bool starts_with_group_prefix(std::string_view id) { return id.starts_with("g:"); }

// True only for a stored, active group with at least one member in the reachable map.
bool group_reachable(Db& db, std::string_view id, const std::map<std::string, ReachablePeer>& reachable) {
  auto group = get_group(db, id);
  if (!group || !group->active) return false;
  return std::any_of(group->members.begin(), group->members.end(),
                     [&](const std::string& member) { return reachable.contains(member); });
}

// System lines have no prefix and own lines get "You: "; in a shared room (Here or a group)
// others' lines carry the sender's stored name, or "Someone" when the sender is not stored.
std::string snippet_of(const Message& last, bool shared_room, const PeerMap& stored) {
  if (last.kind == "sys") return preview_text(last);
  if (last.mine) return "You: " + preview_text(last);
  if (!shared_room) return preview_text(last);
  auto sender = stored.find(last.sender);
  const std::string name = sender == stored.end() ? std::string("Someone") : sender->second.name;
  return name + ": " + preview_text(last);
}

}  // namespace

// Games, board and extras take the caller's stored peers; media and badges are given only the
// messenger.
OrderedJson snapshot_ext(Messenger& m, const PeerMap& stored) {
  const Features& f = m.features;
  OrderedJson ext = OrderedJson::object();
  ext["media"] = f.media->snapshot(m);
  ext["games"] = f.games->snapshot(m, stored);
  ext["boardnet"] = f.board->snapshot(m, stored);
  ext["badges"] = f.badges->snapshot(m);
  ext["extras"] = f.extras->snapshot(m, stored);
  return ext;
}

// Reads the stored peers under the store lock itself and releases it before any feature section
// runs.
OrderedJson snapshot_ext(Messenger& m) {
  PeerMap stored;
  {
    auto db = db_lock(m);
    stored = stored_peers(*db);
  }
  return snapshot_ext(m, stored);
}

// Six symbols from the first six bytes of a SHA-256 over the label and the key; `& 63` keeps the
// low six bits, so byte 197 picks entry 5, and the alphabet needs at least 64 entries.
std::vector<std::string> own_key_emoji(const Key32& x25519_public) {
  const Key32 digest = sha256_of({as_bytes(kOwnKeyLabel), x25519_public});
  std::vector<std::string> out;
  out.reserve(6);
  for (std::size_t i = 0; i < 6; ++i) out.emplace_back(kSafetyAlphabet[digest[i] & 63]);
  return out;
}

// Fewer hops first, then stronger signal; an unknown signal sorts as -100 dBm, so -70 comes before
// it and it ties with -100, and a stable sort keeps proximity_label's order for ties.
std::vector<NearbyPeer> nearby_people(const std::map<std::string, ReachablePeer>& reachable, const PeerMap& stored) {
  std::vector<NearbyPeer> people = proximity_label(reachable, stored);
  std::stable_sort(people.begin(), people.end(), [](const NearbyPeer& a, const NearbyPeer& b) {
    if (a.hops != b.hops) return a.hops < b.hops;
    return a.rssi.value_or(kUnknownSignalDbm) > b.rssi.value_or(kUnknownSignalDbm);
  });
  return people;
}

std::vector<ChatRow> chat_rows(Db& db, const PeerMap& stored, const std::map<std::string, ReachablePeer>& reachable) {
  // Each conversation becomes its row as the list is read: the list itself,
  // with a whole message per conversation, is never held.
  std::vector<ChatRow> rows;
  for_each_chat(db, [&](ChatSummary&& chat) {
    // A conversation with no last message gets no row.
    if (!chat.last) return;
    ChatRow row;
    row.id = chat.convo;
    const bool here = chat.convo == kHereConvo;
    // The Here room always has a row, is always reachable and always pinned.
    if (here) {
      row.name = "Here";
      row.emoji = "\U0001F4CD";
      row.reachable = true;
      row.pinned = true;
    } else {
      auto found = stored.find(chat.convo);
      // Any conversation without a stored peer row, groups included, or with a blocked peer gets
      // no row.
      if (found == stored.end() || found->second.blocked) return;
      const Peer& peer = found->second;
      row.name = peer.name;
      row.emoji = peer.emoji;
      row.color = peer.color;
      row.request = !peer.accepted;
      row.pinned = peer.pinned;
      row.archived = peer.archived;
      row.group = starts_with_group_prefix(chat.convo);
      row.reachable = row.group ? group_reachable(db, chat.convo, reachable) : reachable.contains(chat.convo);
    }
    const Message& last = *chat.last;
    // Sender names are shown only where several people post: Here and groups.
    row.snippet = snippet_of(last, here || row.group, stored);
    row.ts = last.ts;
    row.unread = chat.unread;
    row.mine = last.mine;
    row.status = last.status;
    rows.push_back(std::move(row));
  });
  std::stable_sort(rows.begin(), rows.end(), [](const ChatRow& a, const ChatRow& b) {
    // Pinned rows go before unpinned ones; within each, the newest last message comes first, and
    // equal times keep the order in which the store was walked.
    if (a.pinned != b.pinned) return a.pinned;
    return a.ts > b.ts;
  });
  return rows;
}

Snapshot build_snapshot(Messenger& m) {
  Snapshot s;
  s.id = own_id_text(m);
  s.key = own_key_emoji(m.own_identity.pub());

  // The stored peers are read once: the main pass below uses them under its
  // locks, and the feature sections (games, board, extras) get the same read
  // after those locks are released, before each section takes its own.
  PeerMap stored;
  {
    // One pass under both locks, store first (the order update_reachable keeps too).
    auto db = db_lock(m);
    // The live lock is taken after the store lock, never the other way round, so this pass cannot
    // deadlock against update_reachable.
    auto live = live_lock(m);

    s.me = live->me;
    // Onboarded means the own name has something other than white space.
    s.onboarded = !is_all_white_space(live->me.name);
    s.radio = live->radio;

    stored = stored_peers(*db);

    s.nearby = nearby_people(live->reachable, stored);
    // Counts only reachable entries marked visible, whereas nearby is built from the whole
    // reachable map.
    s.mesh_count = static_cast<std::uint64_t>(std::count_if(
        live->reachable.begin(), live->reachable.end(), [](const auto& entry) { return entry.second.visible; }));

    s.chats = chat_rows(*db, stored, live->reachable);
    s.requests = static_cast<std::uint64_t>(
        std::count_if(s.chats.begin(), s.chats.end(), [](const ChatRow& row) { return row.request; }));

    s.typing.reserve(live->typing_seen.size());
    // Only conversation ids are kept; when typing was seen is dropped, and the order is the map's.
    for (const auto& [convo, at] : live->typing_seen) s.typing.push_back(convo);

    s.read_receipts = pref_switch_on(get_pref(*db, kPrefReadReceipts));
    s.typing_indicator = pref_switch_on(get_pref(*db, kPrefTyping));
    s.notifications = pref_switch_on(get_pref(*db, kPrefNotifications));
    s.theme = pref_theme(get_pref(*db, kPrefTheme));
    s.sticker_tint = pref_sticker_on(get_pref(*db, kPrefStickerTint));
    s.carry = pref_switch_on(get_pref(*db, kPrefCarry));
    s.crossings = pref_switch_on(get_pref(*db, kPrefCrossings));
    s.notice = get_pref(*db, kPrefIdentityNotice).value_or("");
  }
  // Runs with no lock held, so each section can take its own locks.
  s.ext = snapshot_ext(m, stored);
  return s;
}

}  // namespace sorvane
