/*
 * Handles packets addressed to one peer and packets flooded to all. A bounded record of seen
 * message ids drops repeats. Routed packets follow the route table. Flooded packets are
 * rebroadcast to every other link after a random delay, unless enough duplicate copies arrive
 * first.
 */
#include <algorithm>

#include "sorvane/core/router.h"

namespace sorvane {

void Router::mark_seen(std::uint32_t message_id) {
  if (!seen_set.insert(message_id).second) return;
  seen_fifo.push_back(message_id);
  // Beyond the cap, ids are forgotten oldest first, so a very old message id can be accepted
  // again.
  while (seen_fifo.size() > kSeenIdsCap) {
    seen_set.erase(seen_fifo.front());
    seen_fifo.pop_front();
  }
}

const Route* Router::usable_route(std::uint64_t peer, const std::string& not_via) const {
  auto r = routes.find(peer);
  // A route is unusable when it leads back over the arrival link, exceeds the hop limit, or runs
  // over a link that no longer exists.
  if (r == routes.end() || r->second.hops > kMaxRouteHops || r->second.link_id == not_via ||
      find_link(r->second.link_id) == nullptr) {
    return nullptr;
  }
  return &r->second;
}

bool Router::deliver_or_route(const std::string& link_id, const Packet& packet) {
  if (packet.destination == own_id) {
    actions.push_back(
        RouterAction{RouterAction::Deliver{packet.payload, packet.origin, delivery_hops(packet.hops)}});
    return true;
  }
  // Delivery ignores ttl, but relaying needs a ttl of at least 2 because encode_relay sends ttl
  // minus one.
  if (packet.ttl < 2) return false;
  if (const Route* r = usable_route(packet.destination, link_id)) {
    queue_send(r->link_id, encode_relay(packet, PacketKind::Routed));
    return true;
  }
  return false;
}

void Router::handle_routed(const std::string& link_id, const Packet& packet) {
  if (seen_set.count(packet.message_id)) return;
  mark_seen(packet.message_id);
  if (deliver_or_route(link_id, packet)) return;
  if (packet.ttl < 2) return;
  // The route points back where the packet came from (or is gone): spread it
  // instead, with a short reach, and let relay_flooded see it as new.
  seen_set.erase(packet.message_id);
  auto pos = std::find(seen_fifo.begin(), seen_fifo.end(), packet.message_id);
  if (pos != seen_fifo.end()) seen_fifo.erase(pos);
  Packet flood = packet;
  flood.kind = static_cast<std::uint8_t>(PacketKind::Flooded);
  flood.ttl = std::min<std::uint8_t>(packet.ttl, 4);
  relay_flooded(link_id, flood);
}

void Router::relay_flooded(const std::string& link_id, const Packet& packet) {
  if (seen_set.count(packet.message_id)) {
    auto d = duplicate_counts.find(packet.message_id);
    if (d != duplicate_counts.end()) {
      // Copies are counted only while a rebroadcast is waiting; reaching the suppression count
      // cancels it.
      ++d->second.copies;
      if (d->second.copies >= kSuppressCopies) d->second.suppressed = true;
    }
    return;
  }
  mark_seen(packet.message_id);
  if (deliver_or_route(link_id, packet)) return;
  if (packet.ttl < 2) return;
  duplicate_counts[packet.message_id] = DuplicateCount{};
  double f = 0.6;
  if (const Link* l = find_link(link_id)) {
    if (l->rssi >= -59)
      f = 1.0;
    else if (l->rssi >= -74)
      f = 0.6;
    else
      f = 0.3;
  }
  Bytes copy = encode_relay(packet, PacketKind::Flooded);
  // A copy heard over a strong link waits longer: closer neighbours are likely
  // to have covered the same ground, and their copies can then suppress ours.
  std::uint64_t r_draw = next_random(generator) % 190;
  // Example: rssi -50 gives f 1.0 and a delay of 10 to 199 ms. Rssi -80 gives f 0.3, and 0.3 times
  // 189 truncates to 56, so the delay is 10 to 66 ms.
  std::uint64_t delay = 10 + static_cast<std::uint64_t>(f * static_cast<double>(r_draw));
  add_timer(now + delay, RouterTimer::Rebroadcast{link_id, std::move(copy), packet.message_id});
}

void Router::run_rebroadcast(const RouterTimer::Rebroadcast& timer) {
  auto d = duplicate_counts.find(timer.message_id);
  if (d == duplicate_counts.end()) return;
  bool suppressed = d->second.suppressed;
  duplicate_counts.erase(d);
  if (suppressed) return;
  for (std::size_t i = 0; i < links.size(); ++i) {
    // The copy was encoded with one less ttl and one more hop when it was scheduled. It goes to
    // every link except the one it came in on.
    if (links[i].link_id == timer.link_id) continue;
    std::string id = links[i].link_id;
    queue_send(id, timer.packet);
  }
}

}  // namespace sorvane
