// Marking a conversation read and the read receipt it sends.
#include "sorvane/app/messenger/read_state.h"

#include <utility>
#include <vector>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"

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

}  // namespace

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
    if (accepted && pref_on(m, kPrefReadReceipts)) {
      std::vector<std::string> named;
      for (auto& id : ids)
        if (receipt_may_name(m, id)) named.push_back(std::move(id));
      if (!named.empty()) {
        WireMessage receipt = new_message(m, "read", "", "");
        receipt["r"] = std::move(named);
        co_await send_json(m, convo, std::move(receipt));
      }
    }
  }
  m.ui->changed();
}

Task<void> set_open_chat(Messenger& m, std::optional<std::string> convo) {
  live_lock(m)->open_convo = convo;
  if (convo) co_await mark_read(m, std::move(*convo));
}

}  // namespace sorvane
