// Resending unacknowledged group cards and group messages to one peer.
#include "sorvane/app/messenger/group_resend.h"

#include <algorithm>

#include "sorvane/app/messenger/group_card.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/messenger/mesh_messaging.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_groups.h"

namespace sorvane {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Records the attempt under `key` when it is due (always when forced): the
// last one, or `fallback` when none is recorded, at least `gap` ms ago.
// Entries a card's gap old decide nothing any more (a missing one lets both
// kinds through as well), so they go.
bool claim(Messenger& m, const std::string& key, std::int64_t now, std::int64_t fallback, std::int64_t gap,
           bool force) {
  auto live = live_lock(m);
  std::erase_if(live->group_resend_at, [now](const auto& e) { return now - e.second >= kCardResendGapMs; });
  if (!force) {
    auto it = live->group_resend_at.find(key);
    const std::int64_t last = it == live->group_resend_at.end() ? fallback : it->second;
    if (now - last < gap) return false;
  }
  live->group_resend_at[key] = now;
  return true;
}

bool card_acked(Messenger& m, const std::string& group_id, std::int64_t ver, const std::string& peer) {
  auto db = db_lock(m);
  return contains(acked_members(*db, card_ack_key(group_id, ver)), peer);
}

}  // namespace

Task<void> resend_group_cards(Messenger& m, std::string peer, bool force) {
  const std::string own = own_id_text(m);
  const std::int64_t now = now_ms(m);
  if (peer == own) co_return;
  std::vector<Group> groups;
  {
    auto db = db_lock(m);
    groups = active_groups(*db);
  }
  for (const auto& group : groups) {
    if (group.admin != own || !contains(group.members, peer)) continue;
    if (card_acked(m, group.id, group.ver, peer)) continue;
    if (!claim(m, "card" + group.id + peer, now, 0, kCardResendGapMs, force)) continue;
    std::vector<std::string> to{peer};
    co_await announce_group(m, group.id, {}, std::move(to));
  }

  // Groups this installation handed over when it left: the card naming the
  // new admin, until every remaining member has acknowledged it.
  std::vector<GroupHandover> handed;
  {
    auto db = db_lock(m);
    handed = handovers(*db);
  }
  for (const auto& handover : handed) {
    std::optional<Group> group;
    {
      auto db = db_lock(m);
      group = get_group(*db, handover.group);
      // Rejoined, or moved on past the handover: nothing of it is owed any more.
      if (!group || group->active || group->ver != handover.ver) {
        (void)drop_handover(*db, handover.group);
        continue;
      }
    }
    if (!contains(handover.members, peer)) continue;
    if (card_acked(m, handover.group, handover.ver, peer)) continue;
    if (!claim(m, "card" + handover.group + peer, now, 0, kCardResendGapMs, force)) continue;
    std::vector<std::string> to{peer};
    co_await announce_group(m, handover.group, {}, std::move(to));
  }

  // Members that left: the card without them, until they acknowledge it.
  std::vector<OwedCard> owed;
  {
    auto db = db_lock(m);
    for (auto& o : owed_cards(*db))
      if (o.peer == peer) owed.push_back(std::move(o));
  }
  for (const auto& o : owed) {
    {
      auto db = db_lock(m);
      auto group = get_group(*db, o.group);
      // Gone, handed over, or the leaver listed again: the card owed is no more.
      if (!group || group->admin != own || contains(group->members, peer)) {
        (void)drop_owed_card(*db, o.group, peer);
        continue;
      }
    }
    if (!claim(m, "card" + o.group + peer, now, 0, kCardResendGapMs, force)) continue;
    std::vector<std::string> to{peer};
    co_await announce_group(m, o.group, {}, std::move(to));
  }

  // A leave that the group's admin may not have taken in yet (its "gl" lost
  // with a restart) is told again whenever the admin comes into reach.
  if (!force) co_return;
  std::vector<std::string> left;
  {
    auto db = db_lock(m);
    for (auto& id : left_marks(*db))
      if (auto group = get_group(*db, id); group && !group->active && group->admin == peer) left.push_back(id);
  }
  for (const auto& group_id : left)
    co_await send_json(m, peer, new_message(m, "gl", group_key_of(group_id), ""));
}

Task<void> resend_group_messages(Messenger& m, std::string peer, bool force) {
  const std::int64_t now = now_ms(m);
  if (peer == own_id_text(m)) co_return;
  std::vector<Group> groups;
  {
    auto db = db_lock(m);
    groups = active_groups(*db);
  }
  for (const auto& group : groups) {
    if (!contains(group.members, peer)) continue;
    std::int64_t timer = 0;
    std::vector<Message> messages;
    {
      auto db = db_lock(m);
      if (auto display = get_peer(*db, group.id)) timer = display->timer;
      messages = own_messages_since(*db, group.id, now - kGroupResendAgeMs);
    }
    for (const auto& message : messages) {
      {
        auto db = db_lock(m);
        if (contains(acked_members(*db, message.id), peer)) continue;
      }
      if (!claim(m, message.id + peer, now, message.ts, kMessageResendGapMs, force)) continue;
      if (message.kind == "file" || message.kind == "image" || message.kind == "voice") {
        co_await m.features.media->deliver(m, peer, message);
      } else {
        const WireMessage wire = add_group_key(message_json(message, timer, now), group.id);
        (void)co_await seal_and_send(m, peer, wire, true);
      }
    }
  }
}

Task<void> MeshMessaging::resend_group_cards(Messenger& m, std::string peer, bool forced) {
  co_await sorvane::resend_group_cards(m, std::move(peer), forced);
}

Task<void> MeshMessaging::resend_group_messages(Messenger& m, std::string peer, bool forced) {
  co_await sorvane::resend_group_messages(m, std::move(peer), forced);
}

}  // namespace sorvane
