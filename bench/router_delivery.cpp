// links: sorvane_testing
// Delivery over a 10 x 5 grid of 50 routers with 10% of transmissions lost
// (5-30 ms per hop): once every pair at most 8 hops apart (the longest route
// the mesh keeps) reaches each other, 1,000 sends between random such pairs,
// 100 simulated ms apart, each routed when the sender has a route and
// flooded otherwise, as the radio task does. Reports the delivery ratio, the
// mean reported hops of what arrived, duplicates (must be 0) and the packets
// sent per delivery. Then the relay throughput of one router: decoded packets
// per wall-clock second for Routed packets forwarded along a route, and for
// Flooded packets turned into rebroadcast timers and sent.
#include <chrono>
#include <cstdio>
#include <map>

#include "sorvane/testing/mesh_harness.h"

using namespace sorvane;

namespace {

std::size_t grid_distance(std::size_t a, std::size_t b) {
  auto d = [](std::size_t x, std::size_t y) { return x > y ? x - y : y - x; };
  return d(a % 10, b % 10) + d(a / 10, b / 10);
}

void delivery(std::uint64_t seed) {
  MeshHarness m(50, seed);
  m.faults.loss = 0.10;
  m.faults.min_delay_ms = 5;
  m.faults.max_delay_ms = 30;
  m.connect(grid_edges(10, 5));
  auto converged = [&] {
    for (std::size_t a = 0; a < 50; ++a)
      for (std::size_t b = 0; b < 50; ++b)
        if (a != b && grid_distance(a, b) <= kMaxRouteHops && !m.reaches(a, b)) return false;
    return true;
  };
  if (!m.run_until(converged, 1'800'000, 100)) {
    std::printf("seed %llu: no convergence\n", static_cast<unsigned long long>(seed));
    return;
  }
  const double converged_s = static_cast<double>(m.now()) / 1000.0;
  std::uint64_t before = 0;
  for (int k = 5; k <= 6; ++k) before += m.packets_sent[k];
  std::mt19937_64 pick(seed);
  int routed = 0;
  const int sends = 1'000;
  for (int i = 0; i < sends; ++i) {
    std::size_t from = 0, to = 0;
    while (from == to || grid_distance(from, to) > kMaxRouteHops) {
      from = pick() % 50;
      to = pick() % 50;
    }
    Bytes payload = to_bytes("message " + std::to_string(i));
    routed += m.send(from, to, payload, true) ? 1 : 0;
    m.advance(100);
  }
  m.advance(10'000);
  std::map<std::string, int> copies;
  std::uint64_t hops = 0, delivered = 0, duplicates = 0;
  for (std::size_t i = 0; i < m.size(); ++i)
    for (const auto& d : m.deliveries(i)) {
      if (++copies[std::string(as_text(d.payload))] > 1) {
        ++duplicates;
        continue;
      }
      ++delivered;
      hops += d.hops;
    }
  std::uint64_t relay_packets = 0;
  for (int k = 5; k <= 6; ++k) relay_packets += m.packets_sent[k];
  relay_packets -= before;
  std::printf("seed %llu: converged at %.1f s; %d sends (%d routed): delivered %.1f%%, mean hops %.2f, "
              "duplicates %llu, %.2f transmissions per delivery\n",
              static_cast<unsigned long long>(seed), converged_s, sends, routed,
              100.0 * static_cast<double>(delivered) / sends,
              delivered ? static_cast<double>(hops) / static_cast<double>(delivered) : 0.0,
              static_cast<unsigned long long>(duplicates),
              delivered ? static_cast<double>(relay_packets) / static_cast<double>(delivered) : 0.0);
}

void relay_throughput(PacketKind kind) {
  const TestIdentity me = make_test_identity(1);
  Router r(me.id, seed_generator(9));
  r.set_own_card(as_bytes(me.card), 1, false);
  const char* links[] = {"c:A", "c:B", "c:C"};
  for (std::uint64_t i = 0; i < 3; ++i) {
    r.add_link(links[i], -60);
    r.handle_hello(links[i], as_bytes(make_test_identity(2 + i).card));
  }
  const std::uint64_t far = 0xF00D;
  r.handle_routes("c:C", encode_routes_payload(false, {{far, 1, 2, 1}}));
  // Flooded copies are addressed to a peer with no route so they are rebroadcast.
  const std::uint64_t dest = kind == PacketKind::Routed ? far : 0xBEEF;
  r.take_actions();
  Bytes bytes = encode_packet(kind, 8, 1, dest, 0xAAAA, 0, Bytes(200, 0x5A));
  const std::uint32_t n = 400'000;
  std::uint64_t sent = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (std::uint32_t i = 1; i <= n; ++i) {
    bytes[20] = static_cast<std::uint8_t>(i >> 24);
    bytes[21] = static_cast<std::uint8_t>(i >> 16);
    bytes[22] = static_cast<std::uint8_t>(i >> 8);
    bytes[23] = static_cast<std::uint8_t>(i);
    auto p = decode_packet(bytes);
    r.handle_packet("c:A", *p);
    if ((i & 63) == 0) {
      r.handle_routes("c:C", encode_routes_payload(false, {{far, 1, 2, 1}}));  // keep the route fresh
      r.advance_to(r.now + 200);
      r.run_due_timers();
    }
    sent += r.take_actions().size();
  }
  r.advance_to(r.now + 200);
  r.run_due_timers();
  sent += r.take_actions().size();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("relay %s: %.0f packets/s in, %llu actions out (224-byte packets, 3 links)\n",
              kind == PacketKind::Routed ? "Routed " : "Flooded", n / secs, static_cast<unsigned long long>(sent));
}

}  // namespace

int main() {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) delivery(seed);
  relay_throughput(PacketKind::Routed);
  relay_throughput(PacketKind::Flooded);
  return 0;
}
