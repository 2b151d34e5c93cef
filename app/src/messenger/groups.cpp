// Group cards and membership: announcing, applying a card, acknowledging,
// leaving.
#include "sorvane/app/messenger/groups.h"

#include <algorithm>
#include <limits>

#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/group_card.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/payload_checks.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_groups.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace {

constexpr const char* kSomeoneLower = "someone";
constexpr const char* kSomeone = "Someone";

// The application's clock as the store's writers take it (first_seen of a
// new display row).
class MessengerClock final : public Clock {
 public:
  explicit MessengerClock(const Messenger& m) : time_(*m.time) {}
  Instant monotonic() const override { return time_.now(); }
  std::int64_t wall_ms() const override { return time_.wall_ms(); }

 private:
  const Timebase& time_;
};

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::vector<std::string> without(const std::vector<std::string>& list, std::string_view id) {
  std::vector<std::string> out;
  for (const auto& item : list)
    if (item != id) out.push_back(item);
  return out;
}

// The name in the peer's row, or "Someone".
std::string line_name(Db& db, std::string_view id) {
  auto row = get_peer(db, id);
  return row ? row->name : kSomeone;
}

Result<void> save_locked(Messenger& m, Db& db, const std::string& id, const Peer& display, const std::string& admin,
                         const std::vector<std::string>& members, std::int64_t ver, bool active) {
  return save_group(db, id, display.name, display.emoji, display.color, admin, members, ver, active,
                    MessengerClock(m));
}

WireMessage leave_message(Messenger& m, std::string_view group_id) {
  return new_message(m, "gl", group_key_of(group_id), "");
}

// The key a card from a group's admin is acknowledged under is recorded; a
// handover ends once every remaining member has acknowledged its card.
void record_handover_ack(Messenger& m, const std::string& group_id, const std::string& sender, std::int64_t ver) {
  const std::string own = own_id_text(m);
  auto db = db_lock(m);
  auto handover = get_handover(*db, group_id);
  if (!handover || !contains(handover->members, sender)) return;
  (void)add_group_ack(*db, card_ack_key(group_id, ver), sender);
  const auto acked = acked_members(*db, card_ack_key(group_id, handover->ver));
  for (const auto& member : handover->members)
    if (member != own && !contains(acked, member)) return;
  (void)drop_handover(*db, group_id);
}

// A leaver's acknowledgement of a card without it ends what is owed to it.
void record_owed_ack(Messenger& m, const std::string& group_id, const std::string& sender, std::int64_t ver) {
  auto db = db_lock(m);
  auto owed = get_owed_card(*db, group_id, sender);
  if (owed && ver >= owed->ver) (void)drop_owed_card(*db, group_id, sender);
}

}  // namespace

bool card_travels(std::string_view text, std::int64_t now) {
  return sealed_json_size(json_dump(new_message(now, "gu", text, "")).size()) <= kMaxEnvelopeText;
}

std::string travelling_card_text(GroupCard card, std::int64_t now) {
  std::string text = write_group_card(card);
  // A card a member drops unread would leave it out of step for good; the
  // members' names and emoji are only for show (a member's own row keeps
  // its own), while every id and key must arrive.
  for (std::size_t chars : {16, 8, 4, 0}) {
    if (card_travels(text, now)) return text;
    for (auto& member : card.members) member.name = clip_chars(member.name, chars);
    text = write_group_card(card);
  }
  if (card_travels(text, now)) return text;
  for (auto& member : card.members) member.emoji.clear();
  return write_group_card(card);
}

Task<void> announce_group(Messenger& m, std::string group_id, std::vector<std::string> extra,
                          std::optional<std::vector<std::string>> explicit_recipients) {
  const std::string own = own_id_text(m);
  CardFields me;
  {
    auto live = live_lock(m);
    me = live->me;
  }
  GroupCard card;
  std::vector<std::string> recipients;
  {
    auto db = db_lock(m);
    auto group = get_group(*db, group_id);
    if (!group) co_return;
    auto display = get_peer(*db, group_id);
    if (!display) co_return;
    for (const auto& id : group->members) {
      CardMember member;
      member.id = id;
      if (id == own) {
        member.x.assign(m.own_identity.pub().begin(), m.own_identity.pub().end());
        member.spki = m.own_identity.spki();
        member.name = me.name;
        member.emoji = me.emoji;
        member.color = me.color;
      } else {
        auto row = get_peer(*db, id);
        if (!row || row->pub.size() != 32) continue;
        member.x = row->pub;
        if (!row->spki.empty()) {
          member.spki = row->spki;
        } else {
          auto identity = verify_card_kept(ByteView(row->card));
          if (!identity || identity->spki.empty()) continue;
          member.spki = identity->spki;
        }
        member.name = row->name;
        member.emoji = row->emoji;
        member.color = row->color;
      }
      card.members.push_back(std::move(member));
    }
    card.g = group_key_of(group_id);
    card.name = display->name;
    card.emoji = display->emoji;
    card.color = display->color;
    card.admin = group->admin;
    card.ver = group->ver;
    recipients = explicit_recipients ? std::move(*explicit_recipients) : without(group->members, own);
  }
  for (auto& id : extra) recipients.push_back(std::move(id));
  const std::string text = travelling_card_text(std::move(card), now_ms(m));
  std::string previous;
  bool first = true;
  for (const auto& peer : recipients) {
    if (!first && peer == previous) continue;
    first = false;
    previous = peer;
    co_await send_json(m, peer, new_message(m, "gu", text, ""));
  }
}

Task<void> send_group_ack(Messenger& m, std::string peer, std::string g, std::int64_t ver) {
  WireMessage ack = new_message(m, "gua", g, "");
  ack["v"] = ver;
  co_await send_json(m, std::move(peer), std::move(ack));
}

Task<void> handle_group_card(Messenger& m, const Incoming& in) {
  const std::string own = own_id_text(m);
  auto card = read_group_card(json_str_or_empty(in.message, "b"), own);
  if (!card) co_return;
  // No later version could ever follow this one.
  if (card->ver == std::numeric_limits<std::int64_t>::max()) co_return;
  const std::string group_id = "g:" + card->g;
  // No other change of the group between reading it and saving the card.
  KeyedAsyncLock::Hold hold = co_await m.group_changes.lock(group_id);

  std::optional<Group> stored;
  bool left_mark = false;
  {
    auto db = db_lock(m);
    stored = get_group(*db, group_id);
    left_mark = stored && has_left_mark(*db, group_id);
  }
  const std::string& expected_admin = stored ? stored->admin : card->admin;
  if (in.sender.id != expected_admin) co_return;
  if (stored) {
    if (card->ver < stored->ver) co_return;
    if (card->ver == stored->ver) {
      hold.release();
      co_await send_group_ack(m, in.sender.id, card->g, card->ver);
      co_return;
    }
  }

  std::vector<std::string> members;
  {
    auto db = db_lock(m);
    for (const auto& member : card->members) {
      if (!member.own)
        (void)add_peer_if_new(*db, member.id, member.name, member.emoji, member.color, ByteView(member.x),
                              ByteView(member.spki), in.now);
      members.push_back(member.id);
    }
  }
  if (!contains(members, card->admin)) co_return;
  const bool member = contains(members, own);
  const std::string name = card->name.empty() ? std::string(kDefaultGroupName) : card->name;
  const std::string emoji = card->emoji.empty() ? std::string(kDefaultGroupEmoji) : card->emoji;

  if (left_mark) {
    // This installation left the group. A card that still lists it was made
    // before the admin took the leave in: it is acknowledged (the admin stops
    // sending it) but not applied, and the leave is told again. The first
    // card without it ends the mark; after that a card that lists it is a
    // deliberate re-add.
    {
      auto db = db_lock(m);
      auto saved = save_group(*db, group_id, name, emoji, card->color, card->admin, members, card->ver, false,
                              MessengerClock(m));
      if (!saved) {
        logger(kMessengerLog)->warn("could not save group {}: {}", group_id, saved.error());
        co_return;
      }
      if (!member) (void)drop_left_mark(*db, group_id);
    }
    hold.release();
    co_await send_group_ack(m, in.sender.id, card->g, card->ver);
    if (member) co_await send_json(m, in.sender.id, leave_message(m, group_id));
    m.ui->changed();
    co_return;
  }

  // Saved before it is acknowledged: an acknowledged card is never sent
  // again, so a card that could not be stored must stay unacknowledged.
  {
    auto db = db_lock(m);
    auto saved = save_group(*db, group_id, name, emoji, card->color, card->admin, members, card->ver, member,
                            MessengerClock(m));
    if (!saved) {
      logger(kMessengerLog)->warn("could not save group {}: {}", group_id, saved.error());
      co_return;
    }
  }
  hold.release();
  co_await send_group_ack(m, in.sender.id, card->g, card->ver);

  std::vector<std::string> lines;
  bool notify = false;
  if (!stored) {
    if (member) {
      lines.push_back(in.sender.name + " added you");
      notify = true;
    }
  } else if (!member) {
    lines.push_back("You were removed from the group");
  } else {
    auto db = db_lock(m);
    std::vector<std::string> told;
    for (const auto& id : members) {
      if (contains(stored->members, id) || contains(told, id)) continue;
      told.push_back(id);
      // Listed again after being removed or leaving: told as an add, not
      // as someone joining under the own name.
      lines.push_back(id == own ? in.sender.name + " added you" : line_name(*db, id) + " joined");
    }
    for (const auto& id : stored->members) {
      if (id == own || contains(members, id) || contains(told, id)) continue;
      told.push_back(id);
      lines.push_back(line_name(*db, id) + " left");
    }
    if (stored->admin != card->admin && card->admin == own) lines.push_back("You're now the group admin");
  }
  for (const auto& line : lines) add_system_line(m, group_id, line);
  if (notify && pref_on(m, kPrefNotifications)) m.ui->notify(card->name, in.sender.name + " added you to the group");
  m.ui->changed();
}

void handle_group_ack(Messenger& m, const Incoming& in) {
  const std::string group_id = group_id_of_key(json_str_or_empty(in.message, "b"));
  std::int64_t ver = 0;
  if (auto it = in.message.find("v"); it != in.message.end()) ver = json_integer(*it).value_or(0);
  std::optional<Group> group;
  {
    auto db = db_lock(m);
    group = get_group(*db, group_id);
  }
  if (group_if_member(std::move(group), m, in.sender.id)) {
    auto db = db_lock(m);
    (void)add_group_ack(*db, card_ack_key(group_id, ver), in.sender.id);
    return;
  }
  // A member that left, acknowledging the card without it.
  record_owed_ack(m, group_id, in.sender.id, ver);
  // No longer the admin: still the one who owes the members the handover card.
  record_handover_ack(m, group_id, in.sender.id, ver);
}

Task<void> handle_group_leave(Messenger& m, const Incoming& in) {
  const std::string group_id = group_id_of_key(json_str_or_empty(in.message, "b"));
  const std::string own = own_id_text(m);
  const std::string& sender = in.sender.id;
  KeyedAsyncLock::Hold hold = co_await m.group_changes.lock(group_id);
  std::optional<Group> group;
  {
    auto db = db_lock(m);
    group = get_group(*db, group_id);
  }
  if (!group || group->members.empty()) co_return;
  if (!contains(group->members, sender)) {
    // A leave told again by a leaver this side has taken in already: the
    // card without it has not reached it yet.
    bool owed = false;
    {
      auto db = db_lock(m);
      owed = group->admin == own && get_owed_card(*db, group_id, sender).has_value();
    }
    hold.release();
    if (owed) {
      std::vector<std::string> to{sender};
      co_await announce_group(m, group_id, {}, std::move(to));
    }
    co_return;
  }

  if (group->admin != own) {
    auto db = db_lock(m);
    if (auto display = get_peer(*db, group_id))
      (void)save_locked(m, *db, group_id, *display, group->admin, without(group->members, sender), group->ver,
                        group->active);
  } else {
    bool announce = false;
    {
      auto db = db_lock(m);
      auto again = get_group(*db, group_id);
      auto display = get_peer(*db, group_id);
      auto ver = again ? next_version(again->ver) : std::nullopt;
      if (again && again->admin == own && again->active && display && ver) {
        std::vector<std::string> list;
        for (const auto& id : again->members)
          if (id != sender && !contains(list, id) && list.size() < kGroupMemberLimit) list.push_back(id);
        auto saved = save_locked(m, *db, group_id, *display, own, list, *ver, true);
        if (saved) {
          announce = true;
          // Until the leaver has this card it refuses every card that lists
          // it, a deliberate re-add included: kept in the store, so a restart
          // does not lose it, and served on contact until acknowledged.
          if (auto kept = put_owed_card(*db, OwedCard{group_id, sender, *ver}); !kept)
            logger(kMessengerLog)->warn("could not keep the card owed in group {}: {}", group_id, kept.error());
        } else {
          logger(kMessengerLog)->warn("could not save group {}: {}", group_id, saved.error());
        }
      }
    }
    // The leaver gets the card too: it no longer lists it, which tells the
    // leaver that its leave was taken in (until then it refuses cards that
    // still list it, and a later one that lists it again is a deliberate add).
    hold.release();
    if (announce) {
      std::vector<std::string> leaver{sender};
      co_await announce_group(m, group_id, std::move(leaver), std::nullopt);
    }
  }
  add_system_line(m, group_id, in.sender.name + " left");
  m.ui->changed();
}

Result<void> save_group_now(Messenger& m, Db& db, std::string_view id, std::string_view name, std::string_view emoji,
                            std::int64_t color, std::string_view admin, const std::vector<std::string>& members,
                            std::int64_t ver, bool active) {
  return save_group(db, id, name, emoji, color, admin, members, ver, active, MessengerClock(m));
}

bool add_system_line(Messenger& m, std::string_view convo, std::string_view text) {
  Message row;
  row.id = new_message_id();
  row.convo = std::string(convo);
  row.sender = own_id_text(m);
  row.kind = "sys";
  row.body = std::string(text);
  row.ts = now_ms(m);
  row.status = kStatusIncomingRead;
  row.mine = true;
  auto db = db_lock(m);
  return insert_message(*db, row);
}

std::optional<Group> group_if_member(std::optional<Group> group, const Messenger& m, std::string_view peer) {
  if (!group || group->admin != own_id_text(m) || !contains(group->members, peer)) return std::nullopt;
  return group;
}

std::string display_name(Messenger& m, std::string_view peer) {
  auto db = db_lock(m);
  auto row = get_peer(*db, peer);
  return row ? row->name : kSomeoneLower;
}

std::vector<std::string> add_to_group_picks(Messenger& m, const std::vector<std::string>& members,
                                            const std::vector<std::string>& requested) {
  std::vector<std::string> picked;
  auto db = db_lock(m);
  for (const auto& id : requested) {
    if (contains(members, id) || contains(picked, id)) continue;
    auto row = get_peer(*db, id);
    if (row && !row->blocked) picked.push_back(id);
  }
  return picked;
}

Task<bool> leave_group(Messenger& m, std::string group_id) {
  const std::string own = own_id_text(m);
  KeyedAsyncLock::Hold hold = co_await m.group_changes.lock(group_id);
  std::optional<Group> group;
  std::optional<Peer> display;
  {
    auto db = db_lock(m);
    group = get_group(*db, group_id);
    display = get_peer(*db, group_id);
  }
  if (!group || !display) co_return false;
  const std::vector<std::string> remaining = without(group->members, own);

  if (group->admin == own && !remaining.empty()) {
    auto ver = next_version(group->ver);
    if (!ver) co_return false;
    {
      auto db = db_lock(m);
      auto saved = save_locked(m, *db, group_id, *display, remaining.front(), remaining, *ver, false);
      if (!saved) {
        logger(kMessengerLog)->warn("could not save group {}: {}", group_id, saved.error());
        co_return false;
      }
      // Kept until every remaining member has acknowledged the handover card:
      // a member that misses it would refuse every card of the new admin.
      if (auto kept = put_handover(*db, GroupHandover{group_id, *ver, remaining}); !kept)
        logger(kMessengerLog)->warn("could not keep the handover of group {}: {}", group_id, kept.error());
    }
    hold.release();
    co_await announce_group(m, group_id, {}, remaining);
  } else {
    {
      auto db = db_lock(m);
      auto saved = save_locked(m, *db, group_id, *display, group->admin, remaining, group->ver, false);
      if (!saved) {
        logger(kMessengerLog)->warn("could not save group {}: {}", group_id, saved.error());
        co_return false;
      }
      if (group->admin != own)
        if (auto kept = put_left_mark(*db, group_id); !kept)
          logger(kMessengerLog)->warn("could not mark group {} as left: {}", group_id, kept.error());
    }
    hold.release();
    for (const auto& peer : remaining) co_await send_json(m, peer, leave_message(m, group_id));
  }
  add_system_line(m, group_id, "You left the group");
  m.ui->changed();
  co_return true;
}

}  // namespace sorvane
