// What the application does with the link layer's events before messaging
// is built: the radio status, the cards heard and who is reachable.
#include "sorvane/app/messenger/messaging.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace {

// What of a reachable-peers report the window shows, before proximity labels exist.
std::set<std::tuple<std::string, std::uint8_t, bool>> summary(const std::map<std::string, ReachablePeer>& reachable) {
  std::set<std::tuple<std::string, std::uint8_t, bool>> out;
  for (const auto& [id, peer] : reachable) out.emplace(id, peer.hops, peer.visible);
  return out;
}

// Set when the store dropped merely heard people; the next tick hands back
// the memory the flood that filled it left free. Process-wide, as the
// allocator is.
std::atomic<bool> pruned_since_release{false};

}  // namespace

Task<void> Messaging::handle_ble_event(Messenger& m, BleEvent event) {
  if (auto* status = std::get_if<BleEvent::Status>(&event.value)) {
    live_lock(m)->radio = std::move(status->text);
    m.ui->changed();
  } else if (auto* card = std::get_if<BleEvent::Peer>(&event.value)) {
    co_await handle_card(m, std::move(card->identity), std::move(card->card));
  } else if (auto* payload = std::get_if<BleEvent::Message>(&event.value)) {
    co_await handle_payload(m, std::move(*payload));
  } else if (auto* reachable = std::get_if<BleEvent::Reachable>(&event.value)) {
    co_await update_reachable(m, std::move(reachable->peers));
  }
}

bool store_heard_card(Messenger& m, const Identity& identity, Bytes card) {
  Peer heard;
  heard.id = peer_id_text(identity.id);
  heard.name = identity.name;
  heard.emoji = identity.emoji;
  heard.color = identity.color;
  heard.status = identity.status;
  heard.gender = identity.gender;
  heard.interests = identity.interests;
  heard.pub.assign(identity.pub.begin(), identity.pub.end());
  heard.card = std::move(card);
  heard.spki = identity.spki;
  auto db = db_lock(m);
  auto row = get_peer(*db, heard.id);
  if (row && row->blocked) return false;
  (void)upsert_peer_card(*db, heard, now_ms(m));
  if (row) return true;
  auto dropped = prune_heard_peers(*db);
  if (!dropped) {
    logger(kMessengerLog)->warn("could not drop heard people: {}", dropped.error());
  } else if (dropped.value() > 0) {
    pruned_since_release.store(true);
    live_lock(m)->people_dropped = true;
  }
  return true;
}

void tell_radio_people_kept(Messenger& m) {
  if (!std::exchange(live_lock(m)->people_dropped, false)) return;
  // The radio maps daily tags back to the people it was told of: told of
  // those kept alone, it lets the dropped ones go too. Told under the store
  // lock, so the lists reach it in the order the store changed.
  auto db = db_lock(m);
  try {
    known_peers_command(m.ble, stored_person_ids(*db), true);
  } catch (const StoreError& e) {
    logger(kMessengerLog)->warn("could not list the people kept: {}", e.what());
  }
}

bool release_memory_after_prune() {
  if (!pruned_since_release.exchange(false)) return false;
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
  return true;
}

Task<void> Messaging::handle_card(Messenger& m, Identity identity, Bytes card) {
  (void)store_heard_card(m, identity, std::move(card));
  co_return;
}

Task<void> Messaging::handle_payload(Messenger&, BleEvent::Message) { co_return; }

Task<void> Messaging::update_reachable(Messenger& m, std::vector<ReachablePeer> peers) {
  std::map<std::string, ReachablePeer> next;
  {
    auto db = db_lock(m);
    for (auto& peer : peers) {
      std::string id = peer_id_text(peer.id);
      auto row = get_peer(*db, id);
      if (row && row->blocked) continue;
      next[id] = peer;
    }
  }
  bool differ = false;
  {
    auto live = live_lock(m);
    differ = summary(live->reachable) != summary(next);
    live->reachable = std::move(next);
  }
  if (differ) m.ui->changed();
  co_return;
}

Task<void> Messaging::tick(Messenger&) { co_return; }
Task<void> Messaging::resend_group_cards(Messenger&, std::string, bool) { co_return; }
Task<void> Messaging::resend_group_messages(Messenger&, std::string, bool) { co_return; }
Task<void> Messaging::transmit_message(Messenger&, std::string, Message, std::int64_t) { co_return; }

}  // namespace sorvane
