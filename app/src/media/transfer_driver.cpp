#include "sorvane/app/media/transfer_driver.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/log.h"
#include "sorvane/core/log_names.h"
#include "sorvane/core/media_names.h"
#include "sorvane/core/meta.h"

namespace sorvane {

namespace {

void raise_status(Messenger& m, const std::string& id, std::int64_t status) {
  auto db = db_lock(m);
  (void)raise_statuses(*db, {id}, status, std::nullopt);
}

// k, id (the fid), ts, b; then x, g, im, vo and the reply keys as they apply.
WireMessage file_message(Messenger& m, const Message& message, const Meta& meta, std::int64_t timer) {
  WireMessage wire = new_message(m, "file", write_meta(meta), "", message.id);
  if (timer >= 1) wire["x"] = timer;
  wire = add_group_key(std::move(wire), message.convo);
  if (message.kind == "image") wire["im"] = 1;
  if (message.kind == "voice") wire["vo"] = 1;
  if (message.reply_to) {
    wire["rp"] = *message.reply_to;
    wire["rq"] = message.quote.value_or("");
    wire["ra"] = message.quote_author.value_or("");
  }
  return wire;
}

Task<SendAnswer> send_chunk(Messenger& m, const transfer::SendChunk& chunk) {
  auto identity = peer_identity(m, peer_id_text(chunk.peer));
  if (!identity) co_return SendAnswer::NotSent;
  auto packet = seal_binary(m.own_identity, *identity, chunk.payload);
  if (!packet) co_return SendAnswer::NotSent;
  // A lost chunk is sent again when the transfer restarts.
  co_return co_await ble_request_answer(m.ble, std::move(*packet), chunk.peer, false);
}

// The outgoing transfer a chunk of ours belongs to.
std::string transfer_key(const transfer::SendChunk& chunk) {
  const auto fid = chunk_fid(chunk.payload);
  return fid ? format_id_text(*fid, chunk.peer) : std::string();
}

// A chunk the route's link cannot frame will not fit however often it is
// offered (a chunk is 8 KiB; the wire keeps that size): the transfer waits,
// and says so in the window, until a chunk of it goes over a larger link.
void note_chunk_answer(Messenger& m, const std::string& key, SendAnswer answer) {
  bool changed = false;
  {
    auto media = lock_media(m);
    if (answer == SendAnswer::TooLong) {
      changed = media->too_long.insert(key).second;
    } else if (answer == SendAnswer::Sent) {
      changed = media->too_long.erase(key) > 0;
    }
  }
  if (changed) m.ui->changed();
}

Task<void> send_ask(Messenger& m, const transfer::SendAck& ask) {
  WireMessage wire = new_message(m, "fa", "", ask.fid);
  wire["i"] = ask.index;
  // Never queued: a lost ask is repaired by the sender's resend.
  (void)co_await seal_and_send(m, peer_id_text(ask.peer), wire, false);
}

void record_delivery(Messenger& m, const transfer::Delivered& delivered) {
  auto db = db_lock(m);
  auto row = get_message(*db, delivered.fid);
  if (row && is_group_convo(row->convo)) (void)add_group_ack(*db, delivered.fid, peer_id_text(delivered.peer));
  (void)raise_statuses(*db, {delivered.fid}, kStatusDelivered, std::nullopt);
}

}  // namespace

Task<TransferActions> send_media_message(Messenger& m, std::string peer, Message message) {
  auto meta = read_meta(message.body);
  if (!meta) co_return TransferActions{};
  std::int64_t timer = 0;
  {
    auto db = db_lock(m);
    if (auto row = get_peer(*db, message.convo)) timer = row->timer;
  }
  const WireMessage wire = file_message(m, message, *meta, timer);
  auto to = parse_peer_id(peer);
  if (!to) co_return TransferActions{};
  const std::string key = format_id_text(message.id, *to);
  // The transfer is set up before the file message goes: a peer that holds
  // the file already answers "fd" at once, and that answer may be taken
  // before the send returns. Set up afterwards, the transfer would outlive
  // the answer and send the whole file again.
  TransferActions actions;
  std::optional<Out> before;  // the transfer as it stood, when it did
  {
    const std::uint64_t now = media_now(m);
    auto media = lock_media(m);
    TransferStore* store = media_state(*media, m.dir);
    if (!store) co_return TransferActions{};
    if (auto it = store->state.outgoing.find(key); it != store->state.outgoing.end()) before = it->second;
    actions = start_outgoing(*store, message.id, *to, meta->n, now);
  }
  const bool sent = co_await seal_and_send(m, peer, wire, true);
  if (!sent) {
    // A send that did not go leaves the transfers as they were.
    auto media = lock_media(m);
    if (TransferStore* store = media_state(*media, m.dir)) {
      if (before) {
        store->state.outgoing.insert_or_assign(key, std::move(*before));
      } else {
        store->state.outgoing.erase(key);
      }
      store->dirty = true;
    }
    co_return TransferActions{};
  }
  raise_status(m, message.id, kStatusSent);
  {
    // Ended by the peer's answer meanwhile: nothing of it is left to send.
    auto media = lock_media(m);
    TransferStore* store = media_state(*media, m.dir);
    if (!store || !store->state.outgoing.contains(key)) actions.clear();
  }
  co_return actions;
}

Task<void> deliver_media(Messenger& m, std::string convo, Message message) {
  std::vector<std::string> recipients;
  if (is_group_convo(convo)) {
    std::vector<std::string> acked;
    {
      auto db = db_lock(m);
      acked = acked_members(*db, message.id);
    }
    for (auto& member : recipients_of(m, convo))
      if (std::find(acked.begin(), acked.end(), member) == acked.end()) recipients.push_back(std::move(member));
  } else {
    recipients.push_back(convo);
  }
  for (auto& peer : recipients) {
    TransferActions actions = co_await send_media_message(m, peer, message);
    co_await media_step(m, std::move(actions));
  }
  m.ui->changed();
}

Task<void> media_step(Messenger& m, TransferActions actions) {
  std::deque<TransferAction> queue(std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
  actions.clear();
  // Transfers whose chunk the radio refused as too long in this pass: the
  // rest of their window would be refused alike, so it is not offered.
  std::set<std::string> refused;
  while (!queue.empty()) {
    TransferAction action = std::move(queue.front());
    queue.pop_front();
    if (auto* chunk = std::get_if<transfer::SendChunk>(&action)) {
      const std::string key = transfer_key(*chunk);
      if (refused.contains(key)) continue;
      const SendAnswer answer = co_await send_chunk(m, *chunk);
      if (answer == SendAnswer::TooLong) refused.insert(key);
      note_chunk_answer(m, key, answer);
    } else if (auto* resend = std::get_if<transfer::ResendFile>(&action)) {
      std::optional<Message> row;
      {
        auto db = db_lock(m);
        row = get_message(*db, resend->fid);
      }
      if (!row || !row->mine || !is_media_kind(row->kind)) continue;
      TransferActions more = co_await send_media_message(m, peer_id_text(resend->peer), std::move(*row));
      for (auto& a : more) queue.push_back(std::move(a));
    } else if (auto* ask = std::get_if<transfer::SendAck>(&action)) {
      co_await send_ask(m, *ask);
    } else if (auto* done = std::get_if<transfer::SendDone>(&action)) {
      co_await send_file_done(m, peer_id_text(done->peer), done->fid);
    } else if (auto* completed = std::get_if<transfer::Completed>(&action)) {
      lock_media(m)->listing.reset();
      co_await send_file_done(m, peer_id_text(completed->peer), completed->fid);
      m.ui->changed();
    } else if (auto* failed = std::get_if<transfer::Failed>(&action)) {
      warn_limited(m, kMediaLog, "checksum", "file " + failed->fid + " failed its checksum");
      m.ui->changed();
    } else if (auto* delivered = std::get_if<transfer::Delivered>(&action)) {
      record_delivery(m, *delivered);
      m.ui->changed();
    }
  }
}

Task<void> send_file_done(Messenger& m, std::string peer, std::string fid) {
  co_await send_json(m, peer, new_message(m, "fd", "", fid));
  bool receipt = false;
  {
    auto db = db_lock(m);
    auto row = get_message(*db, fid);
    if (!row) co_return;
    auto partner = get_peer(*db, peer);
    receipt = pref_on_locked(*db, kPrefReadReceipts) && row->convo == peer && row->status == kStatusIncomingRead &&
              partner && partner->accepted;
  }
  if (!receipt) co_return;
  WireMessage read = new_message(m, "read", "", "");
  read["r"] = std::vector<std::string>{fid};
  co_await send_json(m, peer, std::move(read));
}

}  // namespace sorvane
