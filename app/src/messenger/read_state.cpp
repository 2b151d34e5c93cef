// Marking a conversation read and the read receipt it sends.
#include "sorvane/app/messenger/read_state.h"

#include <utility>
#include <vector>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/payload_checks.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/envelope.h"

namespace sorvane {

namespace {

bool file_kind(std::string_view kind) { return kind == "file" || kind == "image" || kind == "voice"; }

// Whether the message can be named in a read receipt now: any message but a
// photo, file or voice note whose file is still arriving (or whose media
// folder cannot be had). A row gone meanwhile is still named.
bool receipt_may_name(Messenger& m, const std::string& id) {
  std::optional<Message> row;
  {
    auto db = db_lock(m);
    row = get_message(*db, id);
  }
  if (!row || !file_kind(row->kind)) return true;
  auto media = lock_media(m);
  TransferStore* store = media_state(*media, m.dir);
  return store && m.features.media->media_file_ready(store->dir, id);
}

// A receipt frame with an empty list, as it is sent (its own id and time).
WireMessage receipt_frame(std::int64_t now) {
  WireMessage receipt = new_message(now, "read", "", "");
  receipt["r"] = OrderedJson::array();
  return receipt;
}

}  // namespace

std::vector<std::vector<std::string>> receipt_batches(std::vector<std::string> ids, std::int64_t now) {
  // Every receipt's id has the same length, so one frame measures them all.
  const std::size_t frame = json_dump(receipt_frame(now)).size();
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> batch;
  std::size_t size = frame;
  for (auto& id : ids) {
    const std::size_t item = json_dump(OrderedJson(id)).size();
    if (sealed_json_size(frame + item) > kMaxEnvelopeText) continue;
    const std::size_t grown = size + item + (batch.empty() ? 0 : 1);
    if (batch.size() == kReceiptIds || sealed_json_size(grown) > kMaxEnvelopeText) {
      batches.push_back(std::move(batch));
      batch.clear();
      size = frame;
    }
    size += item + (batch.empty() ? 0 : 1);
    batch.push_back(std::move(id));
  }
  if (!batch.empty()) batches.push_back(std::move(batch));
  return batches;
}

Task<void> send_read_receipts(Messenger& m, std::string peer, std::vector<std::string> ids) {
  std::vector<std::string> named;
  for (auto& id : ids)
    if (receipt_may_name(m, id)) named.push_back(std::move(id));
  if (named.empty()) co_return;
  // One receipt the receiver would drop unread would leave every message it
  // names unread there for good: a long backlog goes in several.
  const std::int64_t now = now_ms(m);
  for (auto& batch : receipt_batches(std::move(named), now)) {
    WireMessage receipt = receipt_frame(now);
    receipt["r"] = std::move(batch);
    co_await send_json(m, peer, std::move(receipt));
  }
}

Task<void> mark_read(Messenger& m, std::string convo) {
  std::vector<std::string> ids;
  {
    // One hold for both, so a message arriving in between is never marked
    // read without being named.
    auto db = db_lock(m);
    ids = unread_incoming_ids(*db, convo);
    (void)mark_incoming_read(*db, convo);
  }
  const bool one_to_one = convo != kHereConvo && !convo.starts_with("g:");
  if (!ids.empty() && one_to_one) {
    bool accepted = false;
    {
      auto db = db_lock(m);
      auto peer = get_peer(*db, convo);
      accepted = peer && peer->accepted;
    }
    if (accepted && pref_on(m, kPrefReadReceipts)) co_await send_read_receipts(m, convo, std::move(ids));
  }
  m.ui->changed();
}

Task<void> set_open_chat(Messenger& m, std::optional<std::string> convo) {
  live_lock(m)->open_convo = convo;
  if (convo) co_await mark_read(m, std::move(*convo));
}

}  // namespace sorvane
