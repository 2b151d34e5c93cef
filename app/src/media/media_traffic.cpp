#include "sorvane/app/media/media_traffic.h"

#include <optional>
#include <utility>

#include "sorvane/app/media/file_messages.h"
#include "sorvane/app/media/media_files.h"
#include "sorvane/app/media/transfer_driver.h"
#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/read_state.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/log.h"
#include "sorvane/core/log_names.h"
#include "sorvane/core/media_names.h"

namespace sorvane {

namespace {

// Whether a stored row with the announced fid lets the announcement through:
// only the same file message again (same sender, conversation and metadata).
bool same_announcement(const Message& row, const Peer& sender, std::string_view convo, const Meta& meta) {
  if (row.mine || row.sender != sender.id || row.convo != convo || !is_media_kind(row.kind)) return false;
  auto stored = read_meta(row.body);
  return stored && *stored == meta;
}

// Takes back a registration whose row could not be written: no transfer and
// no record of the announcement stay, and no gone marker is left, so the
// sender's next file message registers the file anew.
void undo_registration(Messenger& m, const std::string& fid) {
  auto media = lock_media(m);
  media->in_hand.erase(fid);
  TransferStore* store = media_state(*media, m.dir);
  if (!store) return;
  const bool had = store->state.incoming.erase(fid) + store->state.announced.erase(fid) > 0;
  if (had) store->dirty = true;
}

}  // namespace

Task<void> on_file_message(Messenger& m, Peer sender, std::string convo, OrderedJson message) {
  const auto from = parse_peer_id(sender.id);
  if (!from) co_return;
  const std::int64_t now = now_ms(m);
  auto announced = read_file_message(message, now);
  if (!announced) co_return;
  const Meta& meta = announced->meta;
  {
    auto media = lock_media(m);
    TransferStore* store = media_state(*media, m.dir);
    if (!store || media_file_gone(store->dir, meta.fid)) co_return;
  }
  std::optional<Message> existing;
  {
    auto db = db_lock(m);
    existing = get_message(*db, meta.fid);
  }
  if (existing && !same_announcement(*existing, sender, convo, meta)) co_return;

  TransferActions actions;
  {
    const std::uint64_t t = media_now(m);
    auto media = lock_media(m);
    TransferStore* store = media_state(*media, m.dir);
    if (!store) co_return;
    auto registered = register_incoming_file(*store, *from, convo, meta, t);
    if (!registered) co_return;
    actions = std::move(*registered);
    media->in_hand.insert(meta.fid);
  }

  Message row;
  row.id = meta.fid;
  row.convo = convo;
  row.sender = sender.id;
  row.kind = announced->kind;
  row.body = write_meta(meta);
  row.ts = now;
  row.status = kStatusUnread;
  row.expires = announced->expires;
  if (announced->reply) {
    row.reply_to = announced->reply->reply_to;
    row.quote = announced->reply->quote;
    row.quote_author = announced->reply->quote_author;
  }
  InsertOutcome outcome;
  {
    auto db = db_lock(m);
    outcome = insert_message_outcome(*db, row);
  }
  if (outcome == InsertOutcome::Failed) {
    // Without its row the file would be dropped as an orphan and refused for
    // good; unregistered, it comes again with the sender's resend.
    undo_registration(m, meta.fid);
    logger(kMediaLog)->warn("could not store file message {} from {}", meta.fid, sender.id);
    co_return;
  }
  release_in_hand(*lock_media(m), meta.fid);

  co_await media_step(m, std::move(actions));
  if (outcome != InsertOutcome::Inserted) co_return;

  bool on_screen = false;
  {
    auto live = live_lock(m);
    on_screen = live->focused && live->open_convo == convo;
  }
  if (on_screen) {
    co_await set_open_chat(m, convo);
    co_return;
  }
  if (!pref_on(m, kPrefNotifications)) co_return;
  const bool group = is_group_convo(convo);
  std::string title = sender.name;
  if (group) {
    auto db = db_lock(m);
    auto display = get_peer(*db, convo);
    title = display ? display->name : "Group";
  }
  const std::string flag = group ? convo : std::string();
  const std::string line = media_preview_text(row.kind, meta);
  m.ui->notify(notice_title(title, sender, flag), owned_text(flag, sender, line));
}

Task<void> on_transfer_reply(Messenger& m, Peer sender, OrderedJson message) {
  const auto from = parse_peer_id(sender.id);
  if (!from) co_return;
  const std::string kind = json_str_or_empty(message, "k");
  const std::string fid = json_str_or_empty(message, "r");
  std::optional<Message> row;
  {
    auto db = db_lock(m);
    row = get_message(*db, fid);
  }
  if (!row || !row->mine || !is_media_kind(row->kind)) co_return;
  // A one-to-one file is served to its peer only, a group file to members.
  if (row->convo != sender.id && !is_group_member(m, row->convo, sender.id)) co_return;
  TransferActions actions;
  {
    const std::uint64_t t = media_now(m);
    auto media = lock_media(m);
    TransferStore* store = media_state(*media, m.dir);
    if (!store) co_return;
    if (kind == "fa") actions = handle_file_ask(*store, *from, fid, json_i64(message, "i"), t);
    else if (kind == "fd") actions = handle_file_done(*store, *from, fid);
  }
  co_await media_step(m, std::move(actions));
}

}  // namespace sorvane
