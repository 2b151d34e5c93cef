// The commands on messages already stored and on the conversation being
// written or read: react, edit, delete, typing and open_chat.
#include <utility>
#include <vector>

#include "sorvane/app/commands/send_bodies.h"
#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/read_state.h"
#include "sorvane/app/messenger/receipts.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_actions.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

std::optional<Message> stored_message(Messenger& m, std::string_view id) {
  auto db = db_lock(m);
  return get_message(*db, id);
}

// One message of `kind` about the message `target` to each recipient of its
// conversation, each with an id of its own, one hand-over after the other.
// A recipient out of reach gets it from its send queue when next in reach,
// behind what was queued before: a change lost there would leave the old
// text, the deleted message or the old reaction on that side for good.
Task<void> tell_conversation(Messenger& m, const Message& target, std::string_view kind, std::string_view body) {
  const std::vector<std::string> recipients = convo_recipients(m, target.convo);
  for (const auto& peer : recipients)
    co_await send_json(m, peer, add_group_key(new_message(m, kind, body, target.id), target.convo));
}

}  // namespace

Task<Reply> react_command(std::shared_ptr<Messenger> state, std::string id, std::string emoji) {
  Messenger& m = *state;
  auto message = stored_message(m, id);
  if (!message) co_return Reply::null();
  const std::string reaction = clip_chars(emoji, kReactionChars);
  {
    auto db = db_lock(m);
    (void)set_reaction(*db, id, own_id_text(m), reaction);
  }
  m.ui->changed();
  // The recipients apply the same rule to this sender's entry, so a repeat
  // carries the emoji too and takes it back there as well.
  co_await tell_conversation(m, *message, "react", reaction);
  co_return Reply::null();
}

Task<Reply> edit_command(std::shared_ptr<Messenger> state, std::string id, std::string text) {
  Messenger& m = *state;
  auto message = stored_message(m, id);
  if (!message) co_return Reply::null();
  const std::string edited = clip_chars(trim_unicode(text), message->kind == "room" ? kRoomTextChars : kChatTextChars);
  const bool editable = message->mine && (message->kind == "text" || message->kind == "room") &&
                        now_ms(m) - message->ts <= kEditWindowMs && !edited.empty() && edited != message->body;
  if (!editable) co_return Reply::null();
  {
    auto db = db_lock(m);
    (void)edit_message(*db, id, edited);
  }
  m.ui->changed();
  co_await tell_conversation(m, *message, "edit", edited);
  co_return Reply::null();
}

Task<Reply> delete_command(std::shared_ptr<Messenger> state, std::string id, bool everyone) {
  Messenger& m = *state;
  auto message = stored_message(m, id);
  if (!message) co_return Reply::null();
  // The file goes in both modes, before the row changes.
  forget_if_media(m, *message);
  if (everyone && message->mine) {
    {
      auto db = db_lock(m);
      (void)mark_deleted(*db, id);
    }
    m.ui->changed();
    co_await tell_conversation(m, *message, "del", "");
    co_return Reply::null();
  }
  // Someone else's message is removed here only, whatever was asked.
  {
    auto db = db_lock(m);
    (void)delete_message(*db, id);
  }
  m.ui->changed();
  co_return Reply::null();
}

Task<Reply> typing_command(std::shared_ptr<Messenger> state, std::string convo) {
  Messenger& m = *state;
  if (convo == kHereConvo || !pref_on(m, kPrefTyping)) co_return Reply::null();
  bool due = false;
  {
    // Tested and set in one hold, so two calls at once send one notice.
    auto live = live_lock(m);
    const Instant now = m.time->now();
    auto it = live->typing_sent.find(convo);
    due = it == live->typing_sent.end() || now - it->second >= kTypingSpacing;
    if (due) live->typing_sent[convo] = now;
  }
  if (!due) co_return Reply::null();
  const WireMessage wire = add_group_key(new_message(m, "typing", "", ""), convo);
  const std::vector<std::string> recipients = recipients_of(m, convo);
  for (const auto& peer : recipients) {
    // A notice is worth nothing later: only those in reach now get it.
    const bool reachable = live_lock(m)->reachable.contains(peer);
    if (reachable) (void)co_await seal_and_send(m, peer, wire, false);
  }
  co_return Reply::null();
}

Task<Reply> open_chat_command(std::shared_ptr<Messenger> state, std::optional<std::string> id) {
  co_await set_open_chat(*state, std::move(id));
  co_return Reply::null();
}

}  // namespace sorvane
