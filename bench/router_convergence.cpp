// links: sorvane_testing
// Route convergence on 50-node random geometric graphs (unit square, radius
// 0.25, signal from -50 dBm close by to -90 dBm at the radius): all links come
// up at time 0, and the simulated time until every node holds a route of at
// most 8 hops and the card of every other node is reported with the bytes of
// Routes packets (and of all packets) sent until then. Then the mesh runs 5
// simulated minutes of steady state: wall time per simulated minute and the
// advertisement bytes per node per minute. Graphs wider than 8 hops are
// skipped. The second block does the same at 10% packet loss.
#include <chrono>
#include <cstdio>
#include <deque>

#include "sorvane/testing/mesh_harness.h"

using namespace sorvane;

namespace {

struct Result {
  double converge_s = 0;
  std::uint64_t route_bytes = 0, all_bytes = 0;
  double wall_ms_per_min = 0;
  double steady_route_bytes_per_node_min = 0;
  std::size_t links = 0;
  std::size_t diameter = 0;
};

std::uint64_t total(const std::uint64_t (&a)[8]) {
  std::uint64_t s = 0;
  for (auto v : a) s += v;
  return s;
}

// Longest shortest path; routes reach 8 hops at most, so wider graphs cannot converge.
std::size_t diameter(std::size_t n, const std::vector<Edge>& edges) {
  std::vector<std::vector<std::size_t>> adj(n);
  for (const auto& e : edges) {
    adj[e.a].push_back(e.b);
    adj[e.b].push_back(e.a);
  }
  std::size_t best = 0;
  for (std::size_t s = 0; s < n; ++s) {
    std::vector<std::size_t> dist(n, SIZE_MAX);
    std::deque<std::size_t> q{s};
    dist[s] = 0;
    while (!q.empty()) {
      auto u = q.front();
      q.pop_front();
      for (auto v : adj[u])
        if (dist[v] == SIZE_MAX) {
          dist[v] = dist[u] + 1;
          best = std::max(best, dist[v]);
          q.push_back(v);
        }
    }
  }
  return best;
}

Result run(std::uint64_t seed, double loss) {
  const std::size_t n = 50;
  auto edges = random_geometric_edges(n, 0.25, seed);
  MeshHarness m(n, seed);
  m.faults.loss = loss;
  m.faults.min_delay_ms = 5;
  m.faults.max_delay_ms = 30;
  m.connect(edges);
  Result r;
  r.links = edges.size();
  r.diameter = diameter(n, edges);
  if (!m.run_until([&] { return m.all_reach_all(); }, 1'800'000, 50)) {
    std::printf("seed %llu did not converge in 30 minutes\n", static_cast<unsigned long long>(seed));
    return r;
  }
  r.converge_s = static_cast<double>(m.now()) / 1000.0;
  r.route_bytes = m.bytes_sent[static_cast<int>(PacketKind::Routes)];
  r.all_bytes = total(m.bytes_sent);
  const std::uint64_t before = m.bytes_sent[static_cast<int>(PacketKind::Routes)];
  auto t0 = std::chrono::steady_clock::now();
  m.advance(5 * 60'000);
  auto t1 = std::chrono::steady_clock::now();
  r.wall_ms_per_min = std::chrono::duration<double, std::milli>(t1 - t0).count() / 5.0;
  r.steady_route_bytes_per_node_min =
      static_cast<double>(m.bytes_sent[static_cast<int>(PacketKind::Routes)] - before) / 5.0 / n;
  return r;
}

}  // namespace

int main() {
  std::printf("%-6s %-5s %6s %4s %12s %14s %14s %16s %22s\n", "loss", "seed", "links", "diam", "converge_s", "routes_bytes",
              "all_bytes", "wall_ms/sim_min", "steady_route_B/node/min");
  for (double loss : {0.0, 0.10}) {
    // Graphs wider than 8 hops are skipped: no route may be longer.
    for (std::uint64_t seed = 1, done = 0; done < 5; ++seed) {
      if (diameter(50, random_geometric_edges(50, 0.25, seed)) > kMaxRouteHops) continue;
      ++done;
      Result r = run(seed, loss);
      std::printf("%-6.2f %-5llu %6zu %4zu %12.2f %14llu %14llu %16.1f %22.0f\n", loss,
                  static_cast<unsigned long long>(seed), r.links, r.diameter, r.converge_s,
                  static_cast<unsigned long long>(r.route_bytes), static_cast<unsigned long long>(r.all_bytes),
                  r.wall_ms_per_min, r.steady_route_bytes_per_node_min);
    }
  }
  return 0;
}
