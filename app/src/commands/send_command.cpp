// The commands that store a new own message and send it: a text or a
// sticker into a chat, a group or Here, and a wave at a person.
#include <array>
#include <utility>
#include <vector>

#include "sorvane/app/commands/send_bodies.h"
#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace {

// The same eight colours as the window's person hues.
constexpr std::array<std::string_view, 8> kTintColours = {"0082fc", "ff7a59", "14b8a6", "f5a524",
                                                          "a855f7", "22c55e", "0ea5e9", "ec4899"};

// The handle of a sticker body: what comes before the first tab.
std::string_view sticker_handle(std::string_view body) { return body.substr(0, body.find('\t')); }

// Stores a new own message. A message that did not reach the store is never
// sent: the user could neither see it nor send it again.
bool store_new_message(Messenger& m, const Message& row, std::string_view command) {
  InsertOutcome outcome;
  {
    auto db = db_lock(m);
    outcome = insert_message_outcome(*db, row);
  }
  if (outcome == InsertOutcome::Inserted) return true;
  logger(kAppLog)->error("command {}: message {} of {} was not stored, so it is not sent", command, row.id,
                         row.convo);
  return false;
}

// Active group rows only: a group the user left takes no more messages.
bool group_takes_messages(Messenger& m, std::string_view convo) {
  auto db = db_lock(m);
  auto group = get_group(*db, convo);
  return group && group->active;
}

}  // namespace

std::string_view tint_colour(std::int64_t colour_index) {
  return kTintColours[static_cast<std::size_t>(colour_index & 7)];
}

std::string tinted_sticker(std::string body, std::int64_t colour_index) {
  const auto tab = body.find('\t');
  if (tab == std::string::npos || body.substr(0, tab).find('@') != std::string::npos) return body;
  body.insert(tab, "@" + std::string(tint_colour(colour_index)));
  return body;
}

Task<Reply> send_command(std::shared_ptr<Messenger> state, std::string convo, std::string kind, std::string body,
                         std::optional<std::string> reply_to) {
  Messenger& m = *state;
  const bool here = convo == kHereConvo;
  const bool sticker = kind == "sticker";
  std::string text = clip_chars(trim_unicode(body), here ? kRoomTextChars : kChatTextChars);
  if (sticker) {
    bool tint = false;
    {
      auto db = db_lock(m);
      tint = pref_sticker_on(get_pref(*db, kPrefStickerTint));
    }
    if (tint) {
      std::int64_t colour = 0;
      {
        auto live = live_lock(m);
        colour = live->me.color;
      }
      text = tinted_sticker(std::move(text), colour);
    }
  }
  if (text.empty()) co_return Reply::null();
  if (sticker && !parse_sticker_handle(sticker_handle(text))) co_return Reply::null();

  const std::int64_t now = now_ms(m);
  Message row;
  row.id = new_message_id();
  row.convo = convo;
  row.sender = own_id_text(m);
  row.kind = sticker ? "sticker" : here ? "room" : "text";
  row.body = std::move(text);
  row.ts = now;
  row.status = kStatusQueued;
  row.mine = true;
  if (reply_to) {
    std::optional<Message> quoted;
    {
      auto db = db_lock(m);
      quoted = get_message(*db, *reply_to);
    }
    if (quoted) {
      row.reply_to = quoted->id;
      row.quote = clip_chars(preview_text(*quoted), kReplyQuoteChars);
      row.quote_author = quoted->sender;
    }
  }

  if (here) {
    // Here is whoever is near now; a post is never queued or sent again.
    const std::vector<std::string> recipients = room_recipients(m);
    row.status = recipients.empty() ? kStatusQueued : kStatusSent;
    row.expires = now + kRoomLifetimeMs;
    if (!store_new_message(m, row, "send")) co_return Reply::null();
    m.ui->changed();
    const WireMessage wire = message_json(row, 0, now);
    for (const auto& peer : recipients) (void)co_await seal_and_send(m, peer, wire, true);
    co_return Reply::null();
  }

  std::optional<Peer> peer;
  {
    auto db = db_lock(m);
    peer = get_peer(*db, convo);
  }
  if (!peer) co_return Reply::null();
  if (is_group_convo(convo) && !group_takes_messages(m, convo)) co_return Reply::null();
  if (!peer->accepted) {
    // Answering a message request accepts it.
    auto db = db_lock(m);
    (void)set_peer_flag(*db, convo, PeerFlag::Accepted, 1);
  }
  row.expires = peer->timer > 0 ? now + peer->timer * 1000 : 0;
  if (!store_new_message(m, row, "send")) co_return Reply::null();
  m.ui->changed();
  co_await m.features.messaging->transmit_message(m, convo, std::move(row), peer->timer);
  co_return Reply::null();
}

Task<Reply> wave_command(std::shared_ptr<Messenger> state, std::string id) {
  Messenger& m = *state;
  bool known = false;
  {
    auto db = db_lock(m);
    known = get_peer(*db, id).has_value();
    // Waving back at a message request accepts it.
    if (known) (void)set_peer_flag(*db, id, PeerFlag::Accepted, 1);
  }
  if (!known) co_return Reply::null();
  Message row;
  row.id = new_message_id();
  row.convo = id;
  row.sender = own_id_text(m);
  row.kind = "wave";
  row.body = "👋";
  row.ts = now_ms(m);
  row.status = kStatusQueued;
  row.mine = true;
  row.expires = 0;  // a wave stays, whatever the chat's timer
  if (!store_new_message(m, row, "wave")) co_return Reply::null();
  // transmit_message calls "changed" once the wave is handed over (or not).
  co_await m.features.messaging->transmit_message(m, id, std::move(row), 0);
  co_return Reply::null();
}

}  // namespace sorvane
