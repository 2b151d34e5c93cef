/*
 * Runs the router as a state machine with no I/O of its own. The caller reports links, packets and
 * elapsed time, runs due timers, and collects the resulting sends, link closes, deliveries and
 * notices through take_actions. Time moves only through advance_to and never backwards. Timers sit
 * in an unordered list found by linear scan. Erasing a link can invalidate Link pointers, so
 * handlers look links up again after removing one.
 */
#include "sorvane/core/router.h"

#include <algorithm>

namespace sorvane {

namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

Router::Router(std::uint64_t own_id_in, std::uint64_t generator_state)
    : own_id(own_id_in), generator(generator_state) {
  // The first periodic advertisement is due at an absolute time equal to the minimum interval, and
  // each later one schedules the next.
  timers.push_back(RouterTimer{kMinAdvertIntervalMs, RouterTimer::Periodic{}});
}

Link* Router::find_link(const std::string& link_id) {
  for (auto& l : links)
    if (l.link_id == link_id) return &l;
  return nullptr;
}

const Link* Router::find_link(const std::string& link_id) const {
  for (const auto& l : links)
    if (l.link_id == link_id) return &l;
  return nullptr;
}

bool Router::bound_to_any_link(std::uint64_t peer) const {
  return std::any_of(links.begin(), links.end(), [&](const Link& l) { return l.peer == peer; });
}

void Router::queue_send(const std::string& link_id, ByteView packet) {
  actions.push_back(RouterAction{RouterAction::SendTo{link_id, Bytes(packet.begin(), packet.end())}});
}

void Router::queue_packet(const std::string& link_id, PacketKind kind, ByteView payload) {
  // Link-local kinds: one transmission, never relayed, addressed to nobody.
  auto bytes = encode_packet(kind, 1, 0, 0, own_id, next_message_id(generator), payload);
  actions.push_back(RouterAction{RouterAction::SendTo{link_id, std::move(bytes)}});
}

void Router::add_timer(std::uint64_t due, decltype(RouterTimer::kind) kind) {
  timers.push_back(RouterTimer{due, std::move(kind)});
}

void Router::schedule_triggered() {
  // Only one triggered advertisement is queued at a time; the flag stays set until that
  // advertisement runs and clears it.
  if (triggered_pending) return;
  triggered_pending = true;
  add_timer(now + kTriggeredDelayMs, RouterTimer::Triggered{});
}

void Router::add_link(const std::string& link_id, std::int32_t rssi) {
  Link link;
  link.link_id = link_id;
  // Every link added here starts with direction 1; handle_hello compares directions to decide
  // which of two links to the same peer survives.
  link.direction = 1;
  link.created = now;
  link.last_received = now;
  link.rssi = rssi;
  links.push_back(std::move(link));
  auto own = cards.find(own_id);
  // The peer learns who we are only once our own card has been set; until then the new link stays
  // silent.
  if (own != cards.end()) queue_packet(link_id, PacketKind::Hello, own->second.card);
}

void Router::remove_link(const std::string& link_id) {
  auto it = std::find_if(links.begin(), links.end(), [&](const Link& l) { return l.link_id == link_id; });
  if (it == links.end()) return;
  std::optional<std::uint64_t> bound = it->peer;
  links.erase(it);
  wanted.erase(link_id);
  // Each live route over the lost link moves to the lowest hop count another link has taught us.
  // If no other link knows the peer, the route is withdrawn and marked dirty so the withdrawal is
  // advertised.
  for (auto& [peer, route] : routes) {
    if (route.link_id != link_id || route.hops == kWithdrawnHops) continue;
    if (auto other = replacement_route(peer, link_id)) {
      route.link_id = other->first;
      route.hops = other->second;
      route.last_heard = now;
    } else {
      route.hops = kWithdrawnHops;
      route.last_heard = now;
      dirty.insert(peer);
    }
  }
  // The loop skips routes that were already withdrawn, so the peer bound to this link is marked
  // again to make sure its withdrawal goes out.
  if (bound) {
    auto r = routes.find(*bound);
    if (r != routes.end() && r->second.hops == kWithdrawnHops) dirty.insert(*bound);
  }
  mark_reachable_changed();
}

void Router::set_link_rssi(const std::string& link_id, std::int32_t rssi) {
  if (auto* l = find_link(link_id)) l->rssi = rssi;
}

void Router::set_own_card(ByteView card, std::uint16_t card_version, bool ghost) {
  own_card_version = card_version;
  // A card that fails verification leaves no own key, and the replay check in verify_peer_card
  // then does nothing.
  if (auto id = verify_card(card))
    own_key = id->pub;
  else
    own_key.reset();
  cards[own_id] = CachedCard{card_version, Bytes(card.begin(), card.end())};
  if (ghost)
    ghosts.insert(own_id);
  else
    ghosts.erase(own_id);
  for (std::size_t i = 0; i < links.size(); ++i) queue_packet(links[i].link_id, PacketKind::Hello, card);
  mark_reachable_changed();
}

void Router::mark_reachable_changed() {
  changed = true;
  // At most one ReachableChanged notice waits in the action list until take_actions empties it.
  bool queued = std::any_of(actions.begin(), actions.end(), [](const RouterAction& a) {
    return std::holds_alternative<RouterAction::ReachableChanged>(a.value);
  });
  if (!queued) actions.push_back(RouterAction{RouterAction::ReachableChanged{}});
  if (!dirty.empty()) schedule_triggered();
}

void Router::handle_hello(const std::string& link_id, ByteView payload) {
  // A Hello can only come over a link the radio task announced; one that did
  // not must not close or displace a live link.
  if (!find_link(link_id)) return;
  auto identity = decode_peer_card(payload);
  if (!identity) return;
  const std::uint64_t p = identity->id;
  const std::uint8_t d_new = find_link(link_id)->direction;
  // lower is 1 when our id is below the peer's. Example: with own id 5 and peer 9, lower is 1, so
  // a new link with direction 1 beats an old one with direction 0. A direction of 2 never wins
  // outright.
  const std::uint8_t lower = own_id < p ? 1 : 0;

  const Link* other = nullptr;
  for (const auto& l : links) {
    if (l.link_id != link_id && l.peer == p) {
      other = &l;
      break;
    }
  }
  if (other) {
    const std::uint8_t d_old = other->direction;
    // The link dialled by the installation with the lower id survives.
    bool outright = d_new != 2 && d_old != 2 && d_new == lower && d_old != lower;
    // Without an outright win, the new link is closed if the old link was heard within the quiet
    // window; a silent old link is replaced instead.
    if (!outright && saturating_sub(now, other->last_received) <= kDuplicateLinkQuietMs) {
      actions.push_back(RouterAction{RouterAction::CloseLink{link_id}});
      return;
    }
    // The id is copied because remove_link erases the Link that other points into.
    std::string old_id = other->link_id;
    actions.push_back(RouterAction{RouterAction::CloseLink{old_id}});
    remove_link(old_id);
  }

  find_link(link_id)->peer = p;
  store_card(p, identity->card_version, payload, identity->ghost);

  auto r = routes.find(p);
  // A repeat Hello over the same direct link only refreshes the route. Otherwise a 1-hop route
  // over this link replaces whatever was there, keeping the stored seq.
  if (r != routes.end() && r->second.hops == 1 && r->second.link_id == link_id) {
    r->second.card_version = identity->card_version;
    r->second.last_heard = now;
  } else {
    std::uint16_t seq = r != routes.end() ? r->second.seq : 0;
    upsert_route(p, Route{link_id, now, seq, identity->card_version, 1});
    dirty.insert(p);
    mark_reachable_changed();
  }
  // Each accepted Hello is answered with our full table on that link.
  routes_by_hops(link_id);
}

std::map<std::uint64_t, ReachableInfo> Router::reachable_peers() const {
  std::map<std::uint64_t, ReachableInfo> out;
  for (const auto& [peer, route] : routes) {
    // A peer counts as reachable only within the hop limit and only when its card is cached.
    if (route.hops > kMaxRouteHops) continue;
    auto c = cards.find(peer);
    if (c == cards.end()) continue;
    out.emplace(peer, ReachableInfo{route.hops, c->second.card});
  }
  return out;
}

void Router::handle_packet(const std::string& link_id, const Packet& packet) {
  Link* link = find_link(link_id);
  if (!link) return;
  // Every packet over a known link, even one of an unknown kind, refreshes the link's
  // last-received time, which duplicate-link resolution relies on.
  link->last_received = now;
  switch (packet.kind) {
    case static_cast<std::uint8_t>(PacketKind::Hello):
      handle_hello(link_id, packet.payload);
      break;
    case static_cast<std::uint8_t>(PacketKind::Routes):
      handle_routes(link_id, packet.payload);
      break;
    case static_cast<std::uint8_t>(PacketKind::CardRequest):
      handle_card_request(link_id, packet.payload);
      break;
    case static_cast<std::uint8_t>(PacketKind::Card):
      handle_card(link_id, packet.payload);
      break;
    case static_cast<std::uint8_t>(PacketKind::Routed):
      handle_routed(link_id, packet);
      break;
    case static_cast<std::uint8_t>(PacketKind::Flooded):
      relay_flooded(link_id, packet);
      break;
    default:
      break;
  }
}

void Router::advance_to(std::uint64_t elapsed_ms) { now = std::max(now, elapsed_ms); }

void Router::run_due_timers() {
  for (;;) {
    std::size_t i = 0;
    while (i < timers.size() && timers[i].due > now) ++i;
    if (i == timers.size()) return;
    RouterTimer t = std::move(timers[i]);
    // Swap-remove moves the last timer into the gap. The scan restarts after each run because
    // run_timer may add timers, and one that is already due runs in this same call.
    if (i + 1 != timers.size()) timers[i] = std::move(timers.back());
    timers.pop_back();
    run_timer(t);
  }
}

void Router::run_timer(const RouterTimer& timer) {
  if (std::holds_alternative<RouterTimer::Periodic>(timer.kind))
    run_periodic_advertisement();
  else if (std::holds_alternative<RouterTimer::Triggered>(timer.kind))
    run_triggered_advertisement();
  else
    run_rebroadcast(std::get<RouterTimer::Rebroadcast>(timer.kind));
}

std::optional<std::uint64_t> Router::next_timer_due() const {
  std::optional<std::uint64_t> best;
  for (const auto& t : timers)
    if (!best || t.due < *best) best = t.due;
  return best;
}

std::vector<RouterAction> Router::take_actions() {
  std::vector<RouterAction> out;
  // Swapping hands over the queued actions and leaves the list empty for the next round.
  out.swap(actions);
  return out;
}

}  // namespace sorvane
