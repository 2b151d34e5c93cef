/*
 * Handles incoming acknowledgements, read receipts, edits, deletions, reactions and timer changes.
 * All but the read receipt name one stored message through the "r" field. Each handler reads first
 * and checks who may act, then takes a fresh database hold for the write. Write results are
 * discarded.
 */
#include "sorvane/app/messenger/receipts.h"

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/identity.h"

namespace sorvane {

namespace {

std::optional<Message> stored(Messenger& m, std::string_view id) {
  auto db = db_lock(m);
  return get_message(*db, id);
}

// A missing or non-string "r" gives an empty id.
std::string target(const Incoming& in) { return json_str_or_empty(in.message, "r"); }

}  // namespace

void handle_ack(Messenger& m, const Incoming& in) {
  const std::string r = target(in);
  auto message = stored(m, r);
  if (message && is_group_convo(message->convo)) {
    // In a group, only the user's own messages count, and only when acknowledged by a current
    // member of an active group.
    if (!message->mine || !is_group_member(m, message->convo, in.sender.id)) return;
    {
      auto db = db_lock(m);
      (void)add_group_ack(*db, r, in.sender.id);
    }
    auto db = db_lock(m);
    (void)raise_statuses(*db, {r}, kStatusDelivered, std::nullopt);
    return;
  }
  // A one-to-one message is raised only by its own peer's acknowledgement.
  auto db = db_lock(m);
  (void)raise_statuses(*db, {r}, kStatusDelivered, in.sender.id);
}

void handle_read(Messenger& m, const Incoming& in) {
  auto it = in.message.find("r");
  auto ids = it == in.message.end() ? std::vector<std::string>{} : receipt_ids(*it);
  // An absent "r" or an empty list returns before the database is touched.
  if (ids.empty()) return;
  auto db = db_lock(m);
  (void)raise_statuses(*db, ids, kStatusRead, in.sender.id);
}

void handle_edit(Messenger& m, const Incoming& in) {
  auto message = message_if_author(stored(m, target(in)), in.sender.id, in.at.convo);
  // Nothing happens unless message_if_author yields the message for this sender and conversation.
  if (!message) return;
  const std::string text = clip_chars(json_str_or_empty(in.message, "b"), kChatTextChars);
  auto db = db_lock(m);
  (void)edit_message(*db, message->id, text);
}

void handle_del(Messenger& m, const Incoming& in) {
  auto message = message_if_author(stored(m, target(in)), in.sender.id, in.at.convo);
  if (!message) return;
  // Media is forgotten before the row is marked deleted.
  forget_if_media(m, *message);
  auto db = db_lock(m);
  (void)mark_deleted(*db, message->id);
}

void handle_react(Messenger& m, const Incoming& in) {
  auto message = message_in_convo(stored(m, target(in)), in.at.convo);
  if (!message) return;
  const std::string reaction = clip_chars(json_str_or_empty(in.message, "b"), kReactionChars);
  auto db = db_lock(m);
  (void)set_reaction(*db, message->id, in.sender.id, reaction);
}

void handle_timer(Messenger& m, const Incoming& in) {
  const std::int64_t x = read_timer_seconds(in.message);
  {
    auto db = db_lock(m);
    (void)set_peer_flag(*db, in.sender.id, PeerFlag::Timer, x);
  }
  // The line goes to the one-to-one chat, also when the message named a group.
  Message line;
  // The incoming message's id is used when it has one, otherwise a fresh one.
  line.id = in.at.id.empty() ? new_message_id() : in.at.id;
  line.convo = in.sender.id;
  line.sender = in.sender.id;
  line.kind = "sys";
  line.body = in.sender.name + " " + timer_text(x);
  line.ts = in.now;
  // The line is stored already read, so it adds no unread count.
  line.status = kStatusIncomingRead;
  auto db = db_lock(m);
  (void)insert_message(*db, line);
}

void forget_if_media(Messenger& m, const Message& message) {
  if (message.kind == "file" || message.kind == "image" || message.kind == "voice")
    m.features.media->forget(m, message.id);
}

}  // namespace sorvane
