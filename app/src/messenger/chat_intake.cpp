#include "sorvane/app/messenger/chat_intake.h"

#include <algorithm>

#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/read_state.h"
#include "sorvane/app/messenger/receipts.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace {

constexpr const char* kWaveBody = "\U0001F44B";
constexpr const char* kWaveNotice = "\U0001F44B Waved at you";
constexpr std::string_view kGameLineIdPrefix = "game:";

Message incoming_row(const Incoming& in, std::string convo, std::string kind, std::string body) {
  Message row;
  row.id = in.at.id;
  row.convo = std::move(convo);
  row.sender = in.sender.id;
  row.kind = std::move(kind);
  row.body = std::move(body);
  row.ts = in.now;
  row.status = kStatusUnread;
  return row;
}

InsertOutcome store_incoming(Messenger& m, const Message& row) {
  InsertOutcome outcome;
  {
    auto db = db_lock(m);
    outcome = insert_message_outcome(*db, row);
  }
  // Nothing is acknowledged or announced for a row that is not safely
  // stored; the sender keeps the message unacknowledged and sends it again.
  if (outcome == InsertOutcome::Failed)
    logger(kMessengerLog)->warn("could not store message {} from {}", row.id, row.sender);
  return outcome;
}

// The stored, active group when it lists both the sender and the own id,
// else none: one reading of the group, under one lock, for every group message.
std::optional<Group> group_listing_both(Messenger& m, std::string_view convo, std::string_view sender) {
  const std::string own = own_id_text(m);
  auto db = db_lock(m);
  auto group = is_group_convo(convo) ? get_group(*db, convo) : std::nullopt;
  if (!group || !group->active) return std::nullopt;
  auto listed = [&](std::string_view id) {
    return std::find(group->members.begin(), group->members.end(), id) != group->members.end();
  };
  if (!listed(sender) || !listed(own)) return std::nullopt;
  return group;
}

// The title of a notification: the group's name ("Group" without a row), else
// the sender's name. Read only when a notification is shown.
std::string notice_title_of(Messenger& m, const Incoming& in) {
  if (in.at.g.empty()) return in.sender.name;
  auto row = get_peer(*db_lock(m), in.at.convo);
  return row ? row->name : std::string("Group");
}

}  // namespace

Task<void> handle_message(Messenger& m, Peer sender, WireMessage message) {
  Incoming in;
  in.now = now_ms(m);
  in.at = read_addressing(message, sender.id);
  // Game lines are stored under ids of this form; a peer's message must
  // never take one's place.
  if (in.at.id.starts_with(kGameLineIdPrefix)) co_return;
  std::optional<Group> group;
  if (!in.at.g.empty()) {
    group = group_listing_both(m, in.at.convo, sender.id);
    if (!group) co_return;
  }
  // Unknown kinds are dropped only now, so they too pass the group checks.
  auto kind = message_kind(message);
  if (!kind) co_return;
  in.sender = std::move(sender);
  in.message = std::move(message);

  switch (*kind_owner(*kind)) {
    case KindOwner::Chat:
      if (*kind == "text" || *kind == "room") {
        co_await handle_chat_text(m, in, *kind == "room");
      } else if (*kind == "wave") {
        handle_wave(m, in);
      } else {
        handle_typing(m, in);
      }
      break;
    case KindOwner::Receipts:
      if (*kind == "ack") handle_ack(m, in);
      else if (*kind == "read") handle_read(m, in);
      else if (*kind == "edit") handle_edit(m, in);
      else if (*kind == "del") handle_del(m, in);
      else if (*kind == "react") handle_react(m, in);
      else handle_timer(m, in);
      break;
    case KindOwner::Groups:
      if (*kind == "gu") co_await handle_group_card(m, in);
      else if (*kind == "gua") handle_group_ack(m, in);
      else co_await handle_group_leave(m, in);
      break;
    case KindOwner::Board:
      co_await m.features.board->receive(m, in.sender.id, std::move(in.message));
      break;
    case KindOwner::Badges:
      co_await m.features.badges->receive(m, std::move(in.sender), std::move(in.message));
      break;
    case KindOwner::Extras:
      co_await m.features.extras->receive(m, std::move(in.sender), std::move(in.message));
      break;
    case KindOwner::Files:
      if (*kind == "file") {
        co_await m.features.media->on_file_message(m, std::move(in.sender), in.at.convo, std::move(in.message));
      } else {
        co_await m.features.media->on_transfer_reply(m, std::move(in.sender), std::move(in.message));
      }
      break;
    case KindOwner::Games: {
      // The engine reads the body; a body that is no text reads as none. The
      // sender's row and the group were read for this very message; the
      // games take them instead of reading them again.
      GameMessageRows rows;
      rows.sender = peer_standing(in.sender);
      rows.group = std::move(group);
      co_await m.features.games->receive(m, *kind, in.sender.id, in.at.g, json_str_or_empty(in.message, "b"),
                                         std::move(rows));
      break;
    }
  }
}

Task<void> handle_chat_text(Messenger& m, const Incoming& in, bool room) {
  auto body = read_chat_body(in.message, room);
  if (in.at.id.empty() || !body) co_return;

  if (room) {
    // Recorded before the post is stored: a repeated id still counts.
    auto live = live_lock(m);
    auto it = live->room_last_post.find(in.sender.id);
    const std::int64_t last = it == live->room_last_post.end() ? 0 : it->second;
    if (!room_post_passes(last, in.now)) co_return;
    live->room_last_post[in.sender.id] = in.now;
  }

  Message row = incoming_row(in, room ? std::string(kHereConvo) : in.at.convo, body->kind, body->body);
  if (room) {
    row.expires = in.now + kRoomLifetimeMs;
  } else if (std::int64_t x = read_timer_seconds(in.message); x > 0) {
    row.expires = in.now + x * 1000;
  }
  if (auto reply = reply_fields(in.message)) {
    row.reply_to = reply->reply_to;
    row.quote = reply->quote;
    row.quote_author = reply->quote_author;
  }
  const InsertOutcome outcome = store_incoming(m, row);
  if (outcome == InsertOutcome::Failed || room) co_return;

  // Acknowledged again when already stored: the sender did not get the first one.
  WireMessage ack = new_message(m, "ack", "", in.at.id);
  co_await send_json(m, in.sender.id, std::move(ack));
  if (outcome != InsertOutcome::Inserted) co_return;

  bool on_screen = false;
  {
    auto live = live_lock(m);
    live->typing_seen.erase(in.at.convo);
  }
  {
    auto live = live_lock(m);
    on_screen = live->focused && live->open_convo == in.at.convo;
  }
  if (on_screen) {
    co_await mark_read(m, in.at.convo);
    co_return;
  }
  if (pref_on(m, kPrefNotifications))
    m.ui->notify(notice_title(notice_title_of(m, in), in.sender, in.at.g), owned_text(in.at.g, in.sender, body->line));
}

void handle_wave(Messenger& m, const Incoming& in) {
  if (in.at.id.empty()) return;
  // One insert decides: a wave seen before (or stored by an overlapping call)
  // adds no row and no second notification.
  if (store_incoming(m, incoming_row(in, in.at.convo, "wave", kWaveBody)) != InsertOutcome::Inserted) return;
  if (pref_on(m, kPrefNotifications)) m.ui->notify(in.sender.name, kWaveNotice);
}

void handle_typing(Messenger& m, const Incoming& in) { live_lock(m)->typing_seen[in.at.convo] = in.now; }

}  // namespace sorvane
