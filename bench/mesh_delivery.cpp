// links: sorvane_testing_app
// Chat delivery between 20 complete applications (AppMesh) over the radio
// stand-in: a random geometric mesh (every pair within 8 hops reaches each
// other, with its hop count), 10% of deliveries lost. 1,000 texts between
// random pairs, 100 simulated ms apart, each stored as the send command
// stores it and handed over by transmit_message; then the manual clock moves
// on in 2-second steps (the tick, and every 15th step the sweep that resends
// what has no acknowledgement after a minute) until every text is delivered
// or 30 simulated minutes pass. Reports the delivered ratio (aim: 1), texts
// announced more than once (aim: 0; a row is stored once by its id), the median and slowest
// simulated delivery time (arrival at the receiver minus the send) and the
// wall time.
//   build/release/bench/bench_mesh_delivery [seed]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <thread>

#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/store/store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/mesh_harness.h"

using namespace sorvane;

namespace {

constexpr std::size_t kNodes = 20;
constexpr std::size_t kTexts = 1'000;
constexpr std::uint8_t kMaxHops = 8;

// Hop counts of every pair by breadth-first search over the edges.
std::vector<std::vector<int>> hop_counts(std::size_t n, const std::vector<Edge>& edges) {
  std::vector<std::vector<std::size_t>> next(n);
  for (const auto& e : edges) {
    next[e.a].push_back(e.b);
    next[e.b].push_back(e.a);
  }
  std::vector<std::vector<int>> hops(n, std::vector<int>(n, -1));
  for (std::size_t s = 0; s < n; ++s) {
    std::queue<std::size_t> q;
    q.push(s);
    hops[s][s] = 0;
    while (!q.empty()) {
      auto u = q.front();
      q.pop();
      for (auto v : next[u])
        if (hops[s][v] < 0) {
          hops[s][v] = hops[s][u] + 1;
          q.push(v);
        }
    }
  }
  return hops;
}

struct Sent {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string id;
  std::int64_t at = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const auto wall_start = std::chrono::steady_clock::now();

  AppMesh::Options options;
  options.seed = seed;
  AppMesh mesh(kNodes, options);
  for (std::size_t i = 0; i < kNodes; ++i) mesh.name(i, "node" + std::to_string(i));
  const auto edges = random_geometric_edges(kNodes, 0.35, seed);
  const auto hops = hop_counts(kNodes, edges);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t a = 0; a < kNodes; ++a)
    for (std::size_t b = a + 1; b < kNodes; ++b)
      if (hops[a][b] > 0 && hops[a][b] <= kMaxHops) {
        mesh.link(a, b, {static_cast<std::uint8_t>(hops[a][b])});
        pairs.emplace_back(a, b);
        pairs.emplace_back(b, a);
      }
  auto knows = [&](std::size_t a, std::size_t b) {
    return mesh.reaches(a, b) && get_peer(*db_lock(mesh[a]), mesh.id_text(b)).has_value();
  };
  if (!AppMesh::eventually(
          [&] {
            for (auto [a, b] : pairs)
              if (!knows(a, b)) return false;
            return true;
          },
          std::chrono::seconds(60))) {
    std::fprintf(stderr, "the nodes did not hear each other\n");
    return 1;
  }
  mesh.radio().set_loss(0.10);

  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, pairs.size() - 1);
  std::vector<Sent> sent;
  for (std::size_t i = 0; i < kTexts; ++i) {
    auto [a, b] = pairs[pick(rng)];
    Message row;
    row.id = new_message_id();
    row.convo = mesh.id_text(b);
    row.sender = mesh.id_text(a);
    row.kind = "text";
    row.body = "text " + std::to_string(i);
    row.ts = mesh.time().wall_ms();
    row.mine = true;
    row.status = kStatusQueued;
    if (!insert_message(*db_lock(mesh[a]), row)) return 1;
    sent.push_back({a, b, row.id, row.ts});
    mesh.run(transmit_message(mesh[a], row.convo, row, 0));
    mesh.advance(Millis(100));
  }

  auto acknowledged = [&] {
    std::size_t n = 0;
    for (const auto& s : sent)
      if (auto r = get_message(*db_lock(mesh[s.from]), s.id); r && r->status >= kStatusDelivered) ++n;
    return n;
  };
  const std::int64_t sim_start = mesh.time().wall_ms();
  std::size_t acked = 0;
  for (int step = 0; step < 900 && (acked = acknowledged()) < kTexts; ++step) {
    mesh.advance(Millis(2'000));
    // Lets the nodes take what the step woke; a sweep step sends the most.
    std::this_thread::sleep_for(std::chrono::milliseconds(step % 15 == 14 ? 200 : 5));
  }
  AppMesh::eventually([&] { return acknowledged() == kTexts; }, std::chrono::seconds(2));
  acked = acknowledged();

  std::size_t delivered = 0;
  std::vector<std::int64_t> times;
  std::map<std::size_t, std::size_t> stored_per_node;
  for (const auto& s : sent) {
    auto r = get_message(*db_lock(mesh[s.to]), s.id);
    if (!r) continue;
    ++delivered;
    ++stored_per_node[s.to];
    times.push_back(r->ts - s.at);
  }
  // Every text has a body of its own, so a body announced twice is a text announced twice.
  std::size_t notifications = 0;
  std::size_t extra = 0;
  for (std::size_t i = 0; i < kNodes; ++i) {
    std::set<std::string> bodies;
    for (const auto& n : mesh.ui(i).notifications()) {
      ++notifications;
      if (!bodies.insert(n.body).second) ++extra;
    }
    if (bodies.size() > stored_per_node[i]) extra += bodies.size() - stored_per_node[i];
  }
  std::sort(times.begin(), times.end());
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  std::printf("mesh: %zu nodes, %zu links within %d hops, 10%% of deliveries lost, seed %llu\n", kNodes,
              pairs.size() / 2, kMaxHops, static_cast<unsigned long long>(seed));
  std::printf("texts: %zu sent, %zu delivered (ratio %.4f), %zu acknowledged\n", kTexts, delivered,
              static_cast<double>(delivered) / kTexts, acked);
  std::printf("notifications: %zu, announced twice or without a stored row: %zu\n", notifications, extra);
  if (!times.empty())
    std::printf("simulated delivery time: median %lld ms, 90th percentile %lld ms, slowest %lld ms\n",
                static_cast<long long>(times[times.size() / 2]),
                static_cast<long long>(times[times.size() * 9 / 10]), static_cast<long long>(times.back()));
  std::printf("simulated time after the last send: %lld s; wall time %.1f s\n",
              static_cast<long long>((mesh.time().wall_ms() - sim_start) / 1000), wall_s);
  return delivered == kTexts && extra == 0 ? 0 : 2;
}
