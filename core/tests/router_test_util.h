#pragma once
// Small helpers shared by the router suites: a router with its own card,
// neighbours bound by real Hello cards, and readers for the actions it leaves.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sorvane/core/router.h"
#include "sorvane/testing/mesh_harness.h"

namespace sorvane {

inline std::vector<Packet> sent_packets(const std::vector<RouterAction>& actions, const std::string& link_id,
                                        std::optional<PacketKind> kind = std::nullopt) {
  std::vector<Packet> out;
  for (const auto& a : actions) {
    auto* s = std::get_if<RouterAction::SendTo>(&a.value);
    if (!s || s->link_id != link_id) continue;
    auto p = decode_packet(s->packet);
    if (!p) continue;
    if (kind && p->kind != static_cast<std::uint8_t>(*kind)) continue;
    out.push_back(*p);
  }
  return out;
}

template <class T>
std::size_t count_actions(const std::vector<RouterAction>& actions) {
  std::size_t n = 0;
  for (const auto& a : actions) n += std::holds_alternative<T>(a.value) ? 1 : 0;
  return n;
}

inline std::vector<RouteRecord> decode_records(const Packet& p) {
  std::vector<RouteRecord> out;
  if (p.payload.size() < 3) return out;
  std::size_t n = get_u16(p.payload.data() + 1);
  for (std::size_t i = 0; i < n && 3 + 13 * (i + 1) <= p.payload.size(); ++i) {
    const std::uint8_t* q = p.payload.data() + 3 + 13 * i;
    out.push_back(RouteRecord{get_u64(q), get_u16(q + 8), q[10], get_u16(q + 11)});
  }
  return out;
}

inline std::size_t triggered_timers(const Router& r) {
  std::size_t n = 0;
  for (const auto& t : r.timers) n += std::holds_alternative<RouterTimer::Triggered>(t.kind) ? 1 : 0;
  return n;
}

// Identities are costly to make (key generation and a signature): keep them per process.
inline const TestIdentity& test_peer(std::uint64_t seed) {
  static std::map<std::uint64_t, TestIdentity> made;
  auto it = made.find(seed);
  if (it == made.end()) it = made.emplace(seed, make_test_identity(seed)).first;
  return it->second;
}

class RouterFixture : public ::testing::Test {
 protected:
  const TestIdentity& me = test_peer(1);
  Router r{me.id, seed_generator(42)};

  void give_own_card() {
    r.set_own_card(as_bytes(me.card), 1, false);
    r.take_actions();
  }
  // A link bound by the neighbour's Hello; the actions of both steps are dropped.
  void bind(const std::string& link_id, const TestIdentity& peer, std::int32_t rssi = -60) {
    r.add_link(link_id, rssi);
    r.handle_hello(link_id, as_bytes(peer.card));
    r.take_actions();
  }
  void feed_routes(const std::string& link_id, bool full, const std::vector<RouteRecord>& records) {
    r.handle_routes(link_id, encode_routes_payload(full, records));
  }
};

}  // namespace sorvane
