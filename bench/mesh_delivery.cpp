// links: sorvane_testing_app
// Chat delivery between complete applications (AppMesh) over a relayed mesh,
// for 20 and for 50 of them. The radio stand-in relays: only neighbours are
// linked (a random geometric graph in the unit square, joined), and a text
// for anyone further travels the shortest chain of neighbours hop by hop,
// every hop's transmission lost on its own draw (10%), the acknowledgement
// too. 1,000 texts between random pairs, 100 simulated ms apart, each stored
// as the send command stores it, sealed and handed over by transmit_message;
// the receivers open and store them and acknowledge. The manual clock moves
// only once every node is idle (AppMesh::settle: nothing queued or running,
// every task waiting for the clock or a message), so however slow or loaded
// the machine, simulated time never runs ahead of the nodes: between texts,
// then in 2-second steps (the tick; every 30 s the sweep resends what has no
// acknowledgement after a minute) until every text is acknowledged or two
// simulated hours pass. Reports the delivered and acknowledged ratios,
// texts stored or announced more than once (aim: none), the simulated
// delivery time (the receiver's arrival minus the send: median and 99th
// percentile), the simulated time until acknowledged (to the step), and the
// wall time. The summary is printed (and flushed) before the mesh stops. The relaying stands in for the link layer's routers (their own
// delivery is bench_router_delivery's); what is measured here is the
// application's path over them. Aim: every text acknowledged.
//   build/release/bench/bench_mesh_delivery [nodes ...] [--seed N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <string>

#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/store/store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/mesh_harness.h"

using namespace sorvane;

namespace {

constexpr std::size_t kTexts = 1'000;
constexpr std::uint8_t kRelayHops = 16;
constexpr double kLossPerHop = 0.10;

// Hop counts from every node by breadth-first search over the edges.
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
  std::string body;
  std::int64_t at = 0;
  int hops = 0;
  std::int64_t acked_at = -1;
};

std::int64_t percentile(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The mean radius that joins n random points into a mesh of several hops:
// neighbours only near each other, about eight of them each.
double radius_for(std::size_t n) { return std::sqrt(8.0 / (3.14159 * static_cast<double>(n))); }

int run(std::size_t nodes, std::uint64_t seed) {
  const auto wall_start = std::chrono::steady_clock::now();
  AppMesh::Options options;
  options.seed = seed;
  AppMesh mesh(nodes, options);
  mesh.radio().set_relaying(kRelayHops);
  for (std::size_t i = 0; i < nodes; ++i) mesh.name(i, "node" + std::to_string(i));
  const auto edges = random_geometric_edges(nodes, radius_for(nodes), seed);
  for (const auto& e : edges) mesh.link(e.a, e.b, {.hops = 1, .rssi = e.rssi});
  const auto hops = hop_counts(nodes, edges);
  int diameter = 0;
  for (const auto& row : hops)
    for (int h : row) diameter = std::max(diameter, h);
  if (diameter > kRelayHops) {
    std::fprintf(stderr, "the mesh is wider than the relaying reaches\n");
    return 1;
  }
  auto knows = [&](std::size_t a, std::size_t b) {
    return mesh.reaches(a, b) && get_peer(*db_lock(mesh[a]), mesh.id_text(b)).has_value();
  };
  if (!AppMesh::eventually(
          [&] {
            for (std::size_t a = 0; a < nodes; ++a)
              for (std::size_t b = 0; b < nodes; ++b)
                if (a != b && !knows(a, b)) return false;
            return true;
          },
          std::chrono::seconds(120))) {
    std::fprintf(stderr, "the nodes did not hear each other\n");
    return 1;
  }
  const double setup_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  mesh.radio().set_loss(kLossPerHop);

  const auto sending_start = std::chrono::steady_clock::now();
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, nodes - 1);
  std::vector<Sent> sent;
  sent.reserve(kTexts);
  std::map<int, std::size_t> by_hops;
  // Which texts are acknowledged, noting when each is first seen so (to the
  // 2 s of simulated time between looks).
  // (Texts join the list as they are sent.)
  std::vector<std::size_t> waiting;
  const std::int64_t sent_start_ms = mesh.time().wall_ms();
  auto note_acknowledged = [&] {
    const std::int64_t now = mesh.time().wall_ms();
    std::erase_if(waiting, [&](std::size_t i) {
      auto r = get_message(*db_lock(mesh[sent[i].from]), sent[i].id);
      if (!r || r->status < kStatusDelivered) return false;
      sent[i].acked_at = now;
      return true;
    });
    return waiting.size();
  };
  // Waits until every node is idle; on a machine so loaded that a minute of
  // real time passes first, says so (time must not move on a busy node).
  std::size_t settles = 0;
  bool stuck = false;
  auto settled = [&] {
    ++settles;
    if (mesh.settle(std::chrono::seconds(60))) return true;
    std::fprintf(stderr, "the nodes were still busy after a minute of real time (simulated %lld s after the start)\n",
                 static_cast<long long>((mesh.time().wall_ms() - sent_start_ms) / 1000));
    std::fflush(stderr);
    return false;
  };
  for (std::size_t i = 0; i < kTexts; ++i) {
    std::size_t a = pick(rng), b = pick(rng);
    while (b == a) b = pick(rng);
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
    sent.push_back({a, b, row.id, row.body, row.ts, hops[a][b], -1});
    ++by_hops[hops[a][b]];
    waiting.push_back(i);
    mesh.run(transmit_message(mesh[a], row.convo, row, 0));
    if (!settled()) {
      stuck = true;
      break;
    }
    if (i % 20 == 19) note_acknowledged();
    mesh.advance(Millis(100));
  }

  if (!stuck && !settled()) stuck = true;
  note_acknowledged();
  const std::int64_t sim_start = mesh.time().wall_ms();
  for (int step = 0; step < 3'600 && !waiting.empty() && !stuck; ++step) {
    mesh.advance(Millis(2'000));
    // Whatever the step woke (a sweep step sends the most) is done before
    // anything is read or time moves again.
    if (!settled()) stuck = true;
    note_acknowledged();
  }
  const std::size_t acked = sent.size() - waiting.size();
  std::size_t delivered = 0, stored_twice = 0;
  std::vector<std::int64_t> delivery, acknowledgement;
  std::map<std::size_t, std::set<std::string>> stored_bodies;
  for (const auto& s : sent) {
    auto r = get_message(*db_lock(mesh[s.to]), s.id);
    if (s.acked_at >= 0) acknowledgement.push_back(s.acked_at - s.at);
    if (!r) continue;
    ++delivered;
    stored_bodies[s.to].insert(s.body);
    delivery.push_back(r->ts - s.at);
    // The receiver's rows of that text, by its body (unique per text).
    std::int64_t rows = 0;
    {
      auto db = db_lock(mesh[s.to]);
      Stmt q = db->prepare("SELECT COUNT(*) FROM messages WHERE convo=?1 AND body=?2");
      if (q && q.bind_text(1, mesh.id_text(s.from)) && q.bind_text(2, s.body) && q.step() == Stmt::Step::Row)
        rows = q.column_int(0);
    }
    if (rows > 1) ++stored_twice;
  }
  // Every text has a body of its own: a body announced twice, or announced
  // with no stored row, is a duplicate notification.
  std::size_t notifications = 0, announced_twice = 0;
  for (std::size_t i = 0; i < nodes; ++i) {
    std::set<std::string> bodies;
    for (const auto& n : mesh.ui(i).notifications()) {
      ++notifications;
      if (!bodies.insert(n.body).second) ++announced_twice;
    }
    for (const auto& b : bodies)
      if (!stored_bodies[i].contains(b)) ++announced_twice;
  }
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sending_start).count();

  std::printf("mesh: %zu applications, %zu neighbour links, up to %d hops apart, %.0f%% lost per hop and "
              "transmission, seed %llu\n",
              nodes, edges.size(), diameter, kLossPerHop * 100, static_cast<unsigned long long>(seed));
  std::printf("  texts by hops:");
  for (auto [h, n] : by_hops) std::printf(" %d:%zu", h, n);
  std::printf("\n  texts: %zu sent, %zu delivered (%.4f), %zu acknowledged (%.4f)%s\n", sent.size(), delivered,
              static_cast<double>(delivered) / kTexts, acked, static_cast<double>(acked) / kTexts,
              stuck ? " (stopped early: the nodes did not come to rest)" : "");
  std::printf("  duplicates: %zu texts stored twice, %zu notifications of %zu announced twice or without a row\n",
              stored_twice, announced_twice, notifications);
  std::printf("  simulated delivery: median %lld ms, 99th percentile %lld ms, slowest %lld ms\n",
              static_cast<long long>(percentile(delivery, 0.5)), static_cast<long long>(percentile(delivery, 0.99)),
              static_cast<long long>(percentile(delivery, 1.0)));
  std::printf("  simulated acknowledgement (to the 2 s step): median %lld ms, 99th percentile %lld ms\n",
              static_cast<long long>(percentile(acknowledgement, 0.5)),
              static_cast<long long>(percentile(acknowledgement, 0.99)));
  std::printf("  simulated time after the last send: %lld s; wall time %.1f s (and %.1f s to meet), %zu waits for "
              "the nodes to be idle\n",
              static_cast<long long>((mesh.time().wall_ms() - sim_start) / 1000), wall_s, setup_s, settles);
  // Out before the mesh stops: a stop that goes wrong must not take the summary with it.
  std::fflush(stdout);
  if (stuck) return 3;
  return acked == kTexts && stored_twice == 0 && announced_twice == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {20, 50};
  int status = 0;
  for (std::size_t n : sizes) status = std::max(status, run(n, seed));
  return status;
}
