/*
 * Simulates a mesh of Router instances in virtual time for tests. Edge builders produce topologies
 * as index pairs with an optional signal strength; connect and disconnect keep an undirected edge
 * set and tell the routers at both ends. drain collects each router's actions, turning SendTo into
 * a packet queued with a fault-driven delay, Deliver into a recorded delivery and CloseLink into a
 * disconnect. advance releases queued packets and router timers in time order, so it (or
 * run_until) must run after a change for traffic to settle. reaches and all_reach_all then read
 * the routers' route and card tables.
 */
#include "sorvane/testing/mesh_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace sorvane {

// Chain 0-1-...-(n-1); an n of 0 or 1 gives no edges.
std::vector<Edge> line_edges(std::size_t n) {
  std::vector<Edge> out;
  for (std::size_t i = 0; i + 1 < n; ++i) out.push_back({i, i + 1});
  return out;
}

std::vector<Edge> ring_edges(std::size_t n) {
  auto out = line_edges(n);
  // The closing edge is added only from three nodes up; for n == 2 it would repeat the edge 0-1.
  if (n > 2) out.push_back({n - 1, 0});
  return out;
}

std::vector<Edge> star_edges(std::size_t n) {
  std::vector<Edge> out;
  // Node 0 is the hub; n nodes give n-1 spokes.
  for (std::size_t i = 1; i < n; ++i) out.push_back({0, i});
  return out;
}

std::vector<Edge> grid_edges(std::size_t width, std::size_t height) {
  std::vector<Edge> out;
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      // Row-major index: in a 3-wide grid, node (x=1, y=2) is 7, its right neighbour 8 and the one
      // below 10.
      std::size_t i = y * width + x;
      if (x + 1 < width) out.push_back({i, i + 1});
      if (y + 1 < height) out.push_back({i, i + width});
    }
  return out;
}

std::vector<Edge> random_geometric_edges(std::size_t n, double radius, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A fresh point set is drawn until its edges connect every node, so a radius that is small for n
  // can take many rounds.
  for (;;) {
    std::vector<std::pair<double, double>> pts(n);
    for (auto& p : pts) p = {unit(rng), unit(rng)};
    std::vector<Edge> out;
    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    // Union-find with path halving; each accepted edge merges the components of its two ends.
    auto find = [&](std::size_t x) {
      while (parent[x] != x) x = parent[x] = parent[parent[x]];
      return x;
    };
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        double d = std::hypot(pts[i].first - pts[j].first, pts[i].second - pts[j].second);
        if (d >= radius) continue;
        // Signal falls linearly with distance: -50 at distance 0, -70 at half the radius, just
        // above -90 near the radius.
        out.push_back({i, j, static_cast<std::int32_t>(-50.0 - 40.0 * d / radius)});
        parent[find(i)] = find(j);
      }
    std::size_t root = find(0);
    bool joined = true;
    // Connected when every node shares node 0's root.
    for (std::size_t i = 1; i < n; ++i) joined = joined && find(i) == root;
    if (joined) return out;
  }
}

MeshHarness::MeshHarness(std::size_t n, std::uint64_t seed) : rng_(seed) {
  nodes_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The identity seed is derived from the harness seed and the node index.
    TestIdentity identity = make_test_identity(seed * 1'000'003 + i);
    Router router(identity.id, seed_generator(rng_()));
    nodes_.push_back(Node{identity, std::move(router), {}, 0});
    // The own card is set and the resulting actions are taken and discarded before any link
    // exists.
    nodes_.back().router.set_own_card(as_bytes(identity.card), 1, false);
    nodes_.back().router.take_actions();
  }
}

// Puts the node index in the last two hex bytes, so node 300 becomes ...:01:2C; only the low 16
// bits survive, and transmit and drain parse the same pattern back.
std::string MeshHarness::link_id_of(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "c:02:00:00:00:%02X:%02X", static_cast<unsigned>((i >> 8) & 0xFF),
                static_cast<unsigned>(i & 0xFF));
  return text;
}

std::optional<std::size_t> MeshHarness::index_of(std::uint64_t peer) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].identity.id == peer) return i;
  return std::nullopt;
}

void MeshHarness::connect(std::size_t a, std::size_t b, std::int32_t rssi) {
  // Self-links and existing edges are ignored; edges are stored smaller index first, so (a,b) and
  // (b,a) are one key.
  if (a == b || connected(a, b)) return;
  edges_.insert({std::min(a, b), std::max(a, b)});
  nodes_[a].router.add_link(link_id_of(b), rssi);
  nodes_[b].router.add_link(link_id_of(a), rssi);
  // Draining both ends puts the routers' reactions to the new link into the packet queue at once.
  drain(a);
  drain(b);
}

void MeshHarness::connect(const std::vector<Edge>& edges) {
  for (const auto& e : edges) connect(e.a, e.b, e.rssi);
}

void MeshHarness::disconnect(std::size_t a, std::size_t b) {
  // An edge that was not there changes nothing.
  if (!edges_.erase({std::min(a, b), std::max(a, b)})) return;
  nodes_[a].router.remove_link(link_id_of(b));
  nodes_[b].router.remove_link(link_id_of(a));
  drain(a);
  drain(b);
}

bool MeshHarness::connected(std::size_t a, std::size_t b) const {
  return edges_.count({std::min(a, b), std::max(a, b)}) != 0;
}

std::uint64_t MeshHarness::delay() {
  // Inclusive range: with min 10 and max 20 the modulus is 11, giving 10 to 20 ms; a max at or
  // below min gives min.
  if (faults.max_delay_ms <= faults.min_delay_ms) return faults.min_delay_ms;
  return faults.min_delay_ms + rng_() % (faults.max_delay_ms - faults.min_delay_ms + 1);
}

void MeshHarness::transmit(std::size_t from, const std::string& link_id, Bytes bytes) {
  // Link ids encode the index of the node at the other end.
  std::size_t to = 0;
  unsigned hi = 0, lo = 0;
  // Unparsable link ids, unknown or unconnected targets and undecodable packets are dropped before
  // they are counted.
  if (std::sscanf(link_id.c_str(), "c:02:00:00:00:%02X:%02X", &hi, &lo) != 2) return;
  to = (std::size_t{hi} << 8) | lo;
  if (to >= nodes_.size() || !connected(from, to)) return;
  auto p = decode_packet(bytes);
  if (!p) return;
  // Kinds 8 and above are counted in slot 0.
  std::size_t kind = p->kind < 8 ? p->kind : 0;
  ++packets_sent[kind];
  bytes_sent[kind] += bytes.size();
  // The drop rule sees each counted packet before random loss, so the counters include packets
  // that it or loss then drops.
  if (drop_if && drop_if(from, to, *p)) return;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (faults.loss > 0 && unit(rng_) < faults.loss) return;
  bool twice = faults.duplicate > 0 && unit(rng_) < faults.duplicate;
  // The duplicate draws its own delay, so the two copies may arrive in either order; order_ gives
  // each queued copy its own sequence number.
  if (twice) in_flight_.push(InFlight{now_ + delay(), order_++, from, to, bytes});
  in_flight_.push(InFlight{now_ + delay(), order_++, from, to, std::move(bytes)});
}

// Handles node i's actions in order; a transmit queues packets, and a CloseLink drains both ends
// again through disconnect.
void MeshHarness::drain(std::size_t i) {
  auto actions = nodes_[i].router.take_actions();
  for (auto& a : actions) {
    if (auto* s = std::get_if<RouterAction::SendTo>(&a.value)) {
      transmit(i, s->link_id, std::move(s->packet));
    } else if (auto* d = std::get_if<RouterAction::Deliver>(&a.value)) {
      // Deliveries are stamped with the current virtual time.
      nodes_[i].deliveries.push_back(Delivery{d->origin, std::move(d->payload), d->hops, now_});
    } else if (std::holds_alternative<RouterAction::Peer>(a.value)) {
      ++nodes_[i].peer_actions;
    } else if (auto* c = std::get_if<RouterAction::CloseLink>(&a.value)) {
      unsigned hi = 0, lo = 0;
      if (std::sscanf(c->link_id.c_str(), "c:02:00:00:00:%02X:%02X", &hi, &lo) == 2)
        disconnect(i, (std::size_t{hi} << 8) | lo);
    }
  }
}

void MeshHarness::drain_all() {
  for (std::size_t i = 0; i < nodes_.size(); ++i) drain(i);
}

// Each round jumps to the earliest queued packet or router timer, stops if that lies past the
// target, and otherwise delivers every packet now due and then runs every router's due timers,
// draining after each.
void MeshHarness::advance(std::uint64_t ms) {
  const std::uint64_t target = now_ + ms;
  for (;;) {
    std::optional<std::uint64_t> next;
    if (!in_flight_.empty()) next = in_flight_.top().at;
    for (const auto& n : nodes_) {
      auto due = n.router.next_timer_due();
      if (due && (!next || *due < *next)) next = due;
    }
    if (!next || *next > target) break;
    // max keeps time from going back when a timer was already overdue.
    now_ = std::max(now_, *next);
    for (auto& n : nodes_) n.router.advance_to(now_);
    while (!in_flight_.empty() && in_flight_.top().at <= now_) {
      InFlight f = in_flight_.top();
      in_flight_.pop();
      // A packet that fails to decode is skipped, but its receiver is still drained.
      if (auto p = decode_packet(f.bytes)) nodes_[f.to].router.handle_packet(link_id_of(f.from), *p);
      drain(f.to);
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      nodes_[i].router.run_due_timers();
      drain(i);
    }
  }
  // Time ends exactly at the target even when nothing fell due, and every router is moved there.
  now_ = target;
  for (auto& n : nodes_) n.router.advance_to(now_);
}

// Checks done before each step of at most step_ms and returns false once limit_ms has passed
// without it; limit 1000 and step 300 check at 0, 300, 600, 900 and 1000.
bool MeshHarness::run_until(const std::function<bool()>& done, std::uint64_t limit_ms, std::uint64_t step_ms) {
  const std::uint64_t end = now_ + limit_ms;
  while (!done()) {
    if (now_ >= end) return false;
    advance(std::min(step_ms, end - now_));
  }
  return true;
}

bool MeshHarness::send(std::size_t from, std::size_t to, ByteView payload, bool flood) {
  Router& r = nodes_[from].router;
  const std::uint64_t dest = nodes_[to].identity.id;
  bool sent_routed = false;
  if (const Route* route = r.usable_route(dest)) {
    // TTL allows two hops of slack over the route, capped at 10: a 3-hop route gets 5, a 9-hop
    // route 10.
    auto ttl = static_cast<std::uint8_t>(std::min(route->hops + 2, 10));
    r.queue_send(route->link_id,
                 encode_packet(PacketKind::Routed, ttl, 0, dest, r.own_id, next_message_id(r.generator), payload));
    sent_routed = true;
  } else if (flood) {
    std::uint32_t mid = next_message_id(r.generator);
    // The message id is marked seen at the sender before the flood is queued on every link.
    r.mark_seen(mid);
    auto bytes = encode_packet(PacketKind::Flooded, 8, 0, dest, r.own_id, mid, payload);
    for (std::size_t i = 0; i < r.links.size(); ++i) r.queue_send(r.links[i].link_id, bytes);
  }
  drain(from);
  // True only for a routed send; a flood, or no send at all, gives false.
  return sent_routed;
}

bool MeshHarness::reaches(std::size_t from, std::size_t to, std::uint8_t max_hops) const {
  const Router& r = nodes_[from].router;
  auto route = r.routes.find(nodes_[to].identity.id);
  // Needs both a route within max_hops and the destination's card.
  return route != r.routes.end() && route->second.hops <= max_hops && r.cards.count(nodes_[to].identity.id);
}

bool MeshHarness::all_reach_all() const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    for (std::size_t j = 0; j < nodes_.size(); ++j)
      if (i != j && !reaches(i, j)) return false;
  return true;
}

}  // namespace sorvane
