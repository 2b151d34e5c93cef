/*
 * Implements the distance-vector side of the router. Full tables go to a link on Hello and on each
 * periodic round, and partial updates for dirty peers follow a short triggered delay. Received
 * tables feed each link's learned map and the shared route table. A withdrawn route carries
 * kWithdrawnHops and stays until pruned, so the withdrawal can be advertised. Split horizon and
 * poisoned reverse keep a route from being offered back over its own link, and the periodic
 * interval halves after changes and doubles when quiet.
 */
#include <algorithm>

#include "sorvane/core/router.h"

namespace sorvane {

Bytes encode_routes_payload(bool full, const std::vector<RouteRecord>& records) {
  Bytes out;
  // Layout: one full-flag byte and a 16-bit record count, then per record an 8-byte peer, a 16-bit
  // seq, a hop byte and a 16-bit card version, 13 bytes in all.
  out.reserve(3 + kRouteRecordLen * records.size());
  put_u8(out, full ? 1 : 0);
  put_u16(out, static_cast<std::uint16_t>(records.size()));
  for (const auto& r : records) {
    put_u64(out, r.peer);
    put_u16(out, r.seq);
    put_u8(out, r.hops);
    put_u16(out, r.card_version);
  }
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint8_t>> Router::route_filter_iter(const std::string& link_id) const {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> out;
  for (const auto& [peer, route] : routes) {
    // 7 at most: the receiver adds one and keeps nothing beyond 8.
    if (route.hops > kMaxRouteHops - 1) continue;
    if (route.link_id == link_id) continue;  // split horizon
    if (!cards.count(peer) || ghosts.count(peer)) continue;
    out.emplace_back(peer, route.hops);
  }
  return out;
}

void Router::routes_by_hops(const std::string& link_id) {
  auto eligible = route_filter_iter(link_id);
  // The stable sort keeps iteration order among equal hop counts, so truncation keeps the nearest
  // peers.
  std::stable_sort(eligible.begin(), eligible.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  if (eligible.size() > kMaxFullTablePeers) eligible.resize(kMaxFullTablePeers);
  std::vector<std::uint64_t> ids;
  ids.reserve(eligible.size());
  for (const auto& e : eligible) ids.push_back(e.first);
  advertise_routes(link_id, ids, true, true);
}

void Router::advertise_routes(const std::string& link_id, const std::vector<std::uint64_t>& ids, bool full,
                              bool include_own) {
  Link* link = find_link(link_id);
  if (!link) return;
  if (full) {
    // Ghosts stay out of tables, so whoever was told of them hears the card instead.
    for (std::uint64_t peer : link->advertised) {
      if (!ghosts.count(peer)) continue;
      auto c = cards.find(peer);
      if (c != cards.end()) queue_packet(link_id, PacketKind::Card, c->second.card);
    }
  }
  std::vector<RouteRecord> records;
  // Our own record carries hop count 0 and the seq that rises with each periodic round.
  if (include_own && cards.count(own_id) && !ghosts.count(own_id))
    records.push_back(RouteRecord{own_id, own_seq, 0, own_card_version});
  for (std::uint64_t id : ids) {
    if (ghosts.count(id)) continue;
    auto r = routes.find(id);
    if (r == routes.end()) continue;
    const Route& route = r->second;
    auto c = cards.find(id);
    // Peers without a cached card are sent only as withdrawals, so withdrawals still spread.
    if (c == cards.end() && route.hops != kWithdrawnHops) continue;
    // Poisoned reverse: never offer a peer back to the link the route runs over.
    std::uint8_t h = route.link_id == link_id ? kWithdrawnHops : route.hops;
    // Full tables leave withdrawals out, because the receiver clears its learned map on a full
    // table and the absence is enough.
    if (full && h == kWithdrawnHops) continue;
    records.push_back(RouteRecord{id, route.seq, h, c != cards.end() ? c->second.card_version : route.card_version});
    if (h != kWithdrawnHops) {
      // advertised keeps the ids most recently offered on this link, newest at the back and
      // bounded in length. Ghost-card sends use it to reach whoever heard of a peer.
      auto& fifo = link->advertised;
      auto old = std::find(fifo.begin(), fifo.end(), id);
      if (old != fifo.end()) fifo.erase(old);
      fifo.push_back(id);
      while (fifo.size() > kAdvertisedFifoLen) fifo.pop_front();
    }
  }
  for (std::size_t start = 0; start < records.size(); start += kMaxRecordsPerPacket) {
    std::size_t end = std::min(records.size(), start + kMaxRecordsPerPacket);
    std::vector<RouteRecord> part(records.begin() + static_cast<std::ptrdiff_t>(start),
                                  records.begin() + static_cast<std::ptrdiff_t>(end));
    // Only the first chunk carries the full flag, so the receiver clears its state once. With no
    // records, nothing is sent.
    queue_packet(link_id, PacketKind::Routes, encode_routes_payload(full && start == 0, part));
  }
}

std::optional<std::pair<std::string, std::uint8_t>> Router::replacement_route(std::uint64_t peer,
                                                                               const std::string& excluded) const {
  const Link* best = nullptr;
  std::uint8_t best_hops = 0;
  for (const auto& l : links) {
    if (l.link_id == excluded) continue;
    auto it = l.learned.find(peer);
    if (it == l.learned.end() || it->second > kMaxRouteHops) continue;
    // The fewest learned hops among the other links wins, and a tie keeps the earlier link.
    if (!best || it->second < best_hops) {
      best = &l;
      best_hops = it->second;
    }
  }
  if (!best) return std::nullopt;
  return std::make_pair(best->link_id, best_hops);
}

std::optional<Route> Router::upsert_route(std::uint64_t peer, Route route) {
  auto it = routes.find(peer);
  if (it == routes.end()) {
    routes.emplace(peer, std::move(route));
    return std::nullopt;
  }
  Route old = std::move(it->second);
  it->second = std::move(route);
  return old;
}

void Router::prune_routes() {
  for (auto it = routes.begin(); it != routes.end();) {
    const Route& r = it->second;
    // Dirty withdrawals stay until the triggered advertisement has sent them.
    if (r.hops == kWithdrawnHops && !dirty.count(it->first) && now > r.last_heard &&
        now - r.last_heard > kWithdrawnPruneMs)
      it = routes.erase(it);
    else
      ++it;
  }
}

void Router::handle_routes(const std::string& link_id, ByteView payload) {
  if (payload.size() < 3) return;
  const std::size_t n = get_u16(payload.data() + 1);
  // A count that claims more records than the payload holds drops the whole packet.
  if (payload.size() < 3 + kRouteRecordLen * n) return;
  if (!find_link(link_id)) return;
  // A full table replaces everything this link had told us.
  if (payload[0] == 1) {
    Link* l = find_link(link_id);
    l->neighbours_neighbours.clear();
    l->learned.clear();
  }
  const std::optional<std::uint64_t> q = find_link(link_id)->peer;
  bool any_change = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = payload.data() + 3 + kRouteRecordLen * i;
    const std::uint64_t id = get_u64(p);
    const std::uint16_t seq = get_u16(p + 8);
    const std::uint8_t hops = p[10];
    const std::uint16_t cv = get_u16(p + 11);
    Link* link = find_link(link_id);

    // The neighbour's own record brings its current seq onto our route to it.
    if (hops == 0 && q == id) {
      auto r = routes.find(id);
      if (r != routes.end()) r->second.seq = seq;
    }
    if (hops == 1) {
      if (link->neighbours_neighbours.size() < kMaxKnownPeers) link->neighbours_neighbours.insert(id);
    } else {
      link->neighbours_neighbours.erase(id);
    }
    // Records about us, or about the neighbour itself, add no path.
    if (id == own_id || q == id) continue;
    // One hop is added for this link, saturating at 255: 254 becomes 255, and 255 stays 255.
    const std::uint8_t b = hops == 255 ? 255 : static_cast<std::uint8_t>(hops + 1);
    auto learned = link->learned.find(id);
    if (learned != link->learned.end())
      learned->second = b;
    else if (link->learned.size() < kMaxKnownPeers)
      link->learned.emplace(id, b);
    // A peer with its own direct link keeps that route, whatever other links report.
    if (bound_to_any_link(id)) continue;

    auto r = routes.find(id);
    if (r == routes.end()) {
      if (b <= kMaxRouteHops && routes.size() < kMaxKnownPeers) {
        routes.emplace(id, Route{link_id, now, seq, cv, b});
        dirty.insert(id);
        any_change = true;
        want_card(link_id, id, cv);
      }
      continue;
    }
    Route& route = r->second;
    if (route.link_id != link_id) {
      // Hop counts of 254 and 255 are read as the neighbour having lost the peer.
      if (hops > 253) {
        if (route.hops <= kMaxRouteHops) {
          // The neighbour lost its path; tell it ours rather than adopting its loss.
          pending[link_id].insert(id);
          schedule_triggered();
        }
        continue;
      }
      if (b > kMaxRouteHops) continue;
      // A route from another link is taken only when it is strictly shorter, or when it has a
      // newer seq and ours has been silent past the replace window.
      bool replace = b < route.hops ||
                     (u16_newer(seq, route.seq) && now > route.last_heard &&
                      now - route.last_heard > kRouteReplaceSilenceMs);
      if (!replace) continue;
      if (route.hops == kWithdrawnHops) dirty.insert(id);
      route = Route{link_id, now, seq, cv, b};
      any_change = true;
      want_card(link_id, id, cv);
      continue;
    }
    // The route runs through this very link.
    std::string new_link = link_id;
    std::uint8_t new_hops = b;
    // When our route over this link grows past the limit, it falls back to what other links have
    // taught us, or is withdrawn.
    if (b > kMaxRouteHops) {
      if (auto other = replacement_route(id, link_id)) {
        new_link = other->first;
        new_hops = other->second;
      } else {
        new_hops = kWithdrawnHops;
      }
    }
    const bool was_withdrawn = route.hops == kWithdrawnHops;
    const bool now_withdrawn = new_hops == kWithdrawnHops;
    // Only a change in withdrawn state or card version marks the peer dirty for a triggered
    // update; a plain hop change waits for the periodic full table.
    if (was_withdrawn != now_withdrawn || cv != route.card_version) {
      dirty.insert(id);
      any_change = true;
    } else if (new_hops != route.hops) {
      any_change = true;
    }
    route = Route{new_link, now, seq, cv, new_hops};
    if (!now_withdrawn) want_card(link_id, id, cv);
  }
  if (any_change) mark_reachable_changed();
  // Card requests gathered by want_card go out even when no route changed.
  send_card_requests(link_id);
}

void Router::run_periodic_advertisement() {
  ++own_seq;
  for (auto& [peer, route] : routes) {
    if (route.hops == kWithdrawnHops) continue;
    // Routes silent past the expiry window are withdrawn, except those of peers with a direct
    // link.
    if (now <= route.last_heard || now - route.last_heard <= kRouteExpiryMs) continue;
    if (bound_to_any_link(peer)) continue;
    route.hops = kWithdrawnHops;
    dirty.insert(peer);
  }
  prune_routes();
  // A request time older than the throttle window no longer holds anything back.
  for (auto it = card_requested_at.begin(); it != card_requested_at.end();) {
    if (now - it->second >= kCardRequestThrottleMs)
      it = card_requested_at.erase(it);
    else
      ++it;
  }
  for (std::size_t i = 0; i < links.size(); ++i) {
    std::string id = links[i].link_id;
    routes_by_hops(id);
  }
  // Example: an interval of 8000 becomes 4000 after a change and 16000 after a quiet round, held
  // within the minimum and maximum.
  if (changed)
    advert_interval = std::max<std::uint32_t>(advert_interval / 2, kMinAdvertIntervalMs);
  else
    advert_interval = std::min<std::uint32_t>(advert_interval * 2, kMaxAdvertIntervalMs);
  changed = false;
  add_timer(now + advert_interval, RouterTimer::Periodic{});
}

void Router::run_triggered_advertisement() {
  triggered_pending = false;
  std::set<std::uint64_t> d;
  // Swapping empties dirty, so peers marked during this run wait for the next trigger.
  d.swap(dirty);
  for (std::size_t i = 0; i < links.size(); ++i) {
    std::string link_id = links[i].link_id;
    std::vector<std::uint64_t> ids(d.begin(), d.end());
    auto p = pending.find(link_id);
    if (p != pending.end()) {
      // Each link also gets the ids queued for it after its neighbour reported losing a peer we
      // can still reach.
      for (std::uint64_t id : p->second)
        if (!d.count(id)) ids.push_back(id);
      pending.erase(p);
    }
    if (!ids.empty()) advertise_routes(link_id, ids, false, false);
  }
}

}  // namespace sorvane
