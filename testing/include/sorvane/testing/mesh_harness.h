#pragma once
// An in-memory mesh for router tests and benchmarks: N routers wired by links,
// packets carried between them as real encoded bytes, a simulated clock, and
// faults (loss, delay, duplication, a drop filter) drawn from a seeded generator.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sorvane/core/identity.h"
#include "sorvane/core/packet.h"
#include "sorvane/core/router.h"
#include "sorvane/testing/identities.h"

namespace sorvane {

struct Edge {
  std::size_t a = 0;
  std::size_t b = 0;
  std::int32_t rssi = -60;
};

std::vector<Edge> line_edges(std::size_t n);
std::vector<Edge> ring_edges(std::size_t n);
std::vector<Edge> star_edges(std::size_t n);  // node 0 in the middle
std::vector<Edge> grid_edges(std::size_t width, std::size_t height);
// Points in the unit square joined when closer than the radius; the signal
// strength falls from -50 dBm at distance 0 to -90 dBm at the radius. Draws
// again (from the same seed's sequence) until the graph is connected.
std::vector<Edge> random_geometric_edges(std::size_t n, double radius, std::uint64_t seed);

struct Delivery {
  std::uint64_t origin = 0;
  Bytes payload;
  std::uint8_t hops = 0;
  std::uint64_t at = 0;
};

struct FaultModel {
  double loss = 0.0;       // chance a transmission is lost
  double duplicate = 0.0;  // chance a transmission arrives twice
  std::uint64_t min_delay_ms = 1;
  std::uint64_t max_delay_ms = 1;
};

class MeshHarness {
 public:
  explicit MeshHarness(std::size_t n, std::uint64_t seed = 1);

  std::size_t size() const { return nodes_.size(); }
  Router& router(std::size_t i) { return nodes_[i].router; }
  const Router& router(std::size_t i) const { return nodes_[i].router; }
  std::uint64_t id(std::size_t i) const { return nodes_[i].identity.id; }
  const TestIdentity& identity(std::size_t i) const { return nodes_[i].identity; }
  // The device id under which the other routers know node i's link.
  static std::string link_id_of(std::size_t i);
  std::optional<std::size_t> index_of(std::uint64_t peer) const;

  void connect(std::size_t a, std::size_t b, std::int32_t rssi = -60);
  void connect(const std::vector<Edge>& edges);
  void disconnect(std::size_t a, std::size_t b);
  bool connected(std::size_t a, std::size_t b) const;

  // Runs the simulated clock forward, delivering packets and running timers in time order.
  void advance(std::uint64_t ms);
  // Advances in steps of `step_ms` until the predicate holds; false if `limit_ms` passes first.
  bool run_until(const std::function<bool()>& done, std::uint64_t limit_ms, std::uint64_t step_ms = 100);
  std::uint64_t now() const { return now_; }

  // What the radio task does for a send command: routed when a route of at most
  // 8 hops exists over a live link (answers true), else flooded when allowed.
  bool send(std::size_t from, std::size_t to, ByteView payload, bool flood);

  const std::vector<Delivery>& deliveries(std::size_t i) const { return nodes_[i].deliveries; }
  std::size_t peer_actions(std::size_t i) const { return nodes_[i].peer_actions; }
  bool reaches(std::size_t from, std::size_t to, std::uint8_t max_hops = kMaxRouteHops) const;
  bool all_reach_all() const;

  FaultModel faults;
  // Return true to lose this transmission (from, to, decoded packet).
  std::function<bool(std::size_t, std::size_t, const Packet&)> drop_if;
  // Sent packets and bytes per packet kind (index 1..6), counted before any loss.
  std::uint64_t packets_sent[8] = {};
  std::uint64_t bytes_sent[8] = {};

 private:
  struct Node {
    TestIdentity identity;
    Router router;
    std::vector<Delivery> deliveries;
    std::size_t peer_actions = 0;
  };
  struct InFlight {
    std::uint64_t at;
    std::uint64_t order;
    std::size_t from;
    std::size_t to;
    Bytes bytes;
    bool operator>(const InFlight& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  void transmit(std::size_t from, const std::string& link_id, Bytes bytes);
  void drain(std::size_t i);
  void drain_all();
  std::uint64_t delay();

  std::vector<Node> nodes_;
  std::set<std::pair<std::size_t, std::size_t>> edges_;
  std::priority_queue<InFlight, std::vector<InFlight>, std::greater<>> in_flight_;
  std::uint64_t order_ = 0;
  std::uint64_t now_ = 0;
  std::mt19937_64 rng_;
};

}  // namespace sorvane
