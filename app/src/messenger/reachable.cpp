// Reports of the reachable peers and the deliveries they set off.
#include "sorvane/app/messenger/reachable.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <tuple>
#include <utility>

#include "sorvane/app/messenger/mesh_messaging.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/records.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store_reach.h"

namespace sorvane {

bool last_seen_due(const std::map<std::string, std::int64_t>& writes, std::string_view peer, std::int64_t now) {
  auto it = writes.find(std::string(peer));
  // A missing entry is due whatever the clock says, so the first sighting
  // is written even on a clock that reads less than a minute past 1970.
  return it == writes.end() || now - it->second >= kLastSeenSpacing;
}

std::vector<NearbyEntry> nearby_signature_of(const std::map<std::string, ReachablePeer>& reachable) {
  std::vector<NearbyEntry> entries = proximity_text(reachable);
  std::sort(entries.begin(), entries.end(), [](const NearbyEntry& a, const NearbyEntry& b) {
    return std::tie(a.id, a.hops, a.visible, a.label) < std::tie(b.id, b.hops, b.visible, b.label);
  });
  return entries;
}

namespace {

Task<void> send_stored_messages(Messenger& m, Messaging& messaging, const std::string& peer) {
  std::vector<Message> unsent;
  std::int64_t timer = 0;
  {
    auto db = db_lock(m);
    unsent = unsent_messages(*db, peer);
    if (auto row = get_peer(*db, peer)) timer = row->timer;
  }
  for (auto& message : unsent) co_await messaging.transmit_message(m, peer, std::move(message), timer);
}

Task<void> send_own_media(Messenger& m, const std::string& peer) {
  std::vector<std::string> ids;
  {
    auto db = db_lock(m);
    ids = undelivered_media_ids(*db, peer);
  }
  for (const auto& id : ids) {
    std::optional<Message> message;
    {
      auto db = db_lock(m);
      message = get_message(*db, id);
    }
    // Deleted since the query: nothing to deliver.
    if (message) co_await m.features.media->deliver(m, peer, std::move(*message));
  }
}

// The ids of the live board records, offered to a direct neighbour so it can
// ask for those it lacks.
Task<void> send_board_digest(Messenger& m, const std::string& peer) {
  bool direct = false;
  {
    auto live = live_lock(m);
    auto it = live->reachable.find(peer);
    direct = it != live->reachable.end() && it->second.hops == 1;
  }
  if (!direct) co_return;
  std::vector<std::string> ids;
  {
    auto board = lock_board(m);
    ids = m.features.board->live_record_ids(*board, now_ms(m));
  }
  if (ids.empty()) co_return;
  if (ids.size() > kDigestIds) ids.resize(kDigestIds);
  WireMessage digest = new_message(m, "bd", "", "");
  digest["ids"] = ids;
  // Board gossip goes along known routes only; a direct neighbour has one.
  (void)co_await seal_and_send(m, peer, digest, false);
}

Task<void> drain_send_queue(Messenger& m, const std::string& peer) {
  std::deque<WireMessage> queued;
  {
    auto live = live_lock(m);
    if (auto it = live->send_queue.find(peer); it != live->send_queue.end()) {
      queued = std::move(it->second);
      live->send_queue.erase(it);
    }
  }
  // One that fails goes back into the queue, behind any that failed before it.
  for (auto& message : queued) co_await send_json(m, peer, std::move(message));
}

}  // namespace

Task<void> deliver_on_contact(Messenger& m, Messaging& messaging, std::string peer) {
  co_await send_stored_messages(m, messaging, peer);
  co_await messaging.resend_group_cards(m, peer, true);
  co_await messaging.resend_group_messages(m, peer, true);
  co_await send_own_media(m, peer);
  co_await m.features.games->sweep(m, peer);
  co_await send_board_digest(m, peer);
  co_await drain_send_queue(m, peer);
}

Task<void> MeshMessaging::update_reachable(Messenger& m, std::vector<ReachablePeer> peers) {
  const std::int64_t now = now_ms(m);
  std::map<std::string, ReachablePeer> next;
  std::vector<std::string> newcomers;
  {
    auto db = db_lock(m);
    for (const auto& peer : peers) {
      std::string id = peer_id_text(peer.id);
      auto row = get_peer(*db, id);
      // A blocked peer is not around as far as the user is concerned.
      if (row && row->blocked) continue;
      if (row) {
        auto live = live_lock(m);
        if (last_seen_due(live->last_seen_writes, id, now)) {
          // Noted before the write, so a failing write is not retried each report.
          live->last_seen_writes[id] = now;
          (void)write_last_seen(*db, id, now);
        }
      }
      next[std::move(id)] = peer;
    }
    peers.clear();
    auto live = live_lock(m);
    for (const auto& [id, peer] : next)
      if (!live->reachable.contains(id)) newcomers.push_back(id);
    // A write a minute old is due again, as if none had been noted: without
    // this, every id that ever came into reach (made-up ones too) stays.
    std::erase_if(live->last_seen_writes, [now](const auto& e) { return now - e.second >= kLastSeenSpacing; });
  }
  live_lock(m)->reachable = std::move(next);

  for (auto& peer : newcomers) co_await deliver_on_contact(m, *this, std::move(peer));

  std::vector<NearbyEntry> signature = nearby_signature_of(live_lock(m)->reachable);
  bool find_live = false;
  {
    auto extras = extras_state(m);
    find_live = m.features.extras->find_live(*extras, now_ms(m));
  }
  auto live = live_lock(m);
  const bool differ = live->nearby_signature != signature;
  live->nearby_signature = std::move(signature);
  // Told before the lock goes, so whoever sees the new signature knows the
  // window has been told of it (the notifier takes no lock of the state).
  if (differ || find_live) m.ui->changed();
}

}  // namespace sorvane
