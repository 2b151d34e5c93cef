/*
 * Keeps the card cache: it verifies peer cards, stores only newer versions, and evicts unreachable
 * peers when full. It also runs the request exchange. Ids wanted from a link are gathered during
 * handle_routes and sent at its end as batched CardRequest packets. card_order_ records insertion
 * order for eviction, and card_requested_at holds back repeat requests for a throttle window.
 */
#include <algorithm>

#include "sorvane/core/router.h"

namespace sorvane {

std::optional<Identity> Router::verify_peer_card(ByteView payload) const {
  auto identity = verify_card(payload);
  if (!identity) return std::nullopt;
  if (identity->id == own_id) return std::nullopt;
  // Someone replaying our key under another signing key would otherwise pass.
  if (own_key && identity->pub == *own_key) return std::nullopt;
  return identity;
}

std::optional<Identity> Router::decode_peer_card(ByteView payload) {
  auto identity = verify_peer_card(payload);
  // Every verified Hello card is also reported as a Peer action, even if store_card later declines
  // it.
  if (identity)
    actions.push_back(RouterAction{RouterAction::Peer{*identity, Bytes(payload.begin(), payload.end())}});
  return identity;
}

bool Router::has_trace_of(std::uint64_t peer) const {
  if (cards.count(peer) || routes.count(peer) || card_requested_at.count(peer)) return true;
  for (const auto& l : links)
    if (l.peer == peer || l.learned.count(peer)) return true;
  return false;
}

bool Router::make_room_for_card(std::uint64_t peer) {
  if (cards.count(peer)) return true;
  // Our own card never counts against the peer limit.
  std::size_t held = cards.size() - cards.count(own_id);
  if (held < kMaxKnownPeers) return true;
  // Only a card nobody can currently reach through us may go: it is asked for
  // again, by version, as soon as a route to its peer comes back.
  for (auto it = card_order_.begin(); it != card_order_.end(); ++it) {
    std::uint64_t q = *it;
    auto r = routes.find(q);
    if (r != routes.end() && r->second.hops <= kMaxRouteHops) continue;
    if (bound_to_any_link(q)) continue;
    cards.erase(q);
    ghosts.erase(q);
    card_requested_at.erase(q);
    card_order_.erase(it);
    return true;
  }
  return false;
}

void Router::store_card(std::uint64_t peer, std::uint16_t card_version, ByteView card, bool ghost) {
  auto cached = cards.find(peer);
  // An equal or older version is ignored, so receiving the same card again changes nothing.
  if (cached != cards.end() && !u16_newer(card_version, cached->second.card_version)) return;
  if (cached == cards.end()) {
    // When no room can be made the card is dropped. own_id is kept out of card_order_, so it can
    // never be evicted.
    if (!make_room_for_card(peer)) return;
    if (peer != own_id) card_order_.push_back(peer);
  }
  if (ghost)
    ghosts.insert(peer);
  else
    ghosts.erase(peer);
  cards[peer] = CachedCard{card_version, Bytes(card.begin(), card.end())};
  // Ghost peers stay out of route tables, so the links that were told of this peer get the card
  // itself.
  if (ghost)
    for (const auto& link_id : links_advertised_to(peer)) queue_packet(link_id, PacketKind::Card, card);
  // Receiving the card ends any pending request and marks the peer dirty for the next triggered
  // advertisement.
  card_requested_at.erase(peer);
  dirty.insert(peer);
  mark_reachable_changed();
}

void Router::want_card(const std::string& link_id, std::uint64_t peer, std::uint16_t card_version) {
  auto cached = cards.find(peer);
  if (cached != cards.end() && !u16_newer(card_version, cached->second.card_version)) return;
  auto at = card_requested_at.find(peer);
  // A second request for the same peer waits until the throttle window since the last request has
  // passed.
  if (at != card_requested_at.end() && now - at->second < kCardRequestThrottleMs) return;
  wanted[link_id].insert(peer);
}

std::optional<std::set<std::uint64_t>> Router::take_wanted_cards(const std::string& link_id) {
  auto it = wanted.find(link_id);
  if (it == wanted.end()) return std::nullopt;
  std::set<std::uint64_t> out = std::move(it->second);
  wanted.erase(it);
  return out;
}

std::vector<std::string> Router::links_advertised_to(std::uint64_t peer) const {
  std::vector<std::string> out;
  for (const auto& l : links)
    if (std::find(l.advertised.begin(), l.advertised.end(), peer) != l.advertised.end()) out.push_back(l.link_id);
  return out;
}

void Router::send_card_requests(const std::string& link_id) {
  auto ids = take_wanted_cards(link_id);
  if (!ids || ids->empty()) return;
  Bytes payload;
  auto flush = [&] {
    queue_packet(link_id, PacketKind::CardRequest, payload);
    payload.clear();
  };
  for (std::uint64_t id : *ids) {
    card_requested_at[id] = now;
    put_u64(payload, id);
    // Each id takes 8 bytes, and a batch goes out as soon as it holds the maximum; two full
    // batches plus one id make three packets.
    if (payload.size() == 8 * kMaxCardRequestIds) flush();
  }
  if (!payload.empty()) flush();
}

void Router::handle_card_request(const std::string& link_id, ByteView payload) {
  // Trailing bytes too short for a whole id are ignored, and no more ids than the request cap are
  // answered. Unknown ids get no reply.
  std::size_t n = std::min(payload.size() / 8, kMaxCardRequestIds);
  for (std::size_t i = 0; i < n; ++i) {
    auto c = cards.find(get_u64(payload.data() + 8 * i));
    if (c != cards.end()) queue_packet(link_id, PacketKind::Card, c->second.card);
  }
}

void Router::handle_card(const std::string& link_id, ByteView payload) {
  auto identity = verify_peer_card(payload);
  if (!identity) return;
  // Honest neighbours only send cards we asked for, cards of peers they told us
  // about, or newer cards of peers we already know; a card of a total stranger
  // is the signature of someone minting identities to fill our tables.
  if (!has_trace_of(identity->id)) return;
  // The Peer action is raised before store_card, which may still decline an older version or a
  // full cache.
  actions.push_back(RouterAction{RouterAction::Peer{*identity, Bytes(payload.begin(), payload.end())}});
  store_card(identity->id, identity->card_version, payload, identity->ghost);
}

}  // namespace sorvane
