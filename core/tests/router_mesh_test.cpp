/*
 * Runs several routers through a simulated mesh harness and checks that routing converges on the
 * shortest hop counts over lines, rings, stars and grids. It also checks that cutting a link
 * withdraws the routes behind it in one delayed triggered advertisement, and that a ring heals
 * around a cut. Each test builds a harness, connects edges and runs simulated time until every
 * node reaches every other, then asserts on the route tables.
 */
#include <gtest/gtest.h>

#include "router_test_util.h"

namespace sorvane {
namespace {

TEST(Mesh, LineOfThreeConverges) {
  MeshHarness m(3);
  m.connect(line_edges(3));
  // Neighbours bind at once; the far end is learned from the full tables sent on binding.
  ASSERT_TRUE(m.run_until([&] { return m.all_reach_all(); }, 5'000, 10));
  EXPECT_EQ(m.router(0).routes.at(m.id(2)).hops, 2);
  EXPECT_EQ(m.router(0).routes.at(m.id(2)).link_id, MeshHarness::link_id_of(1));
  EXPECT_EQ(m.router(2).routes.at(m.id(0)).hops, 2);
  // reachable_peers lists the other two nodes with their cached cards, and the card for node 2
  // must match the one node 2 published.
  auto reach = m.router(0).reachable_peers();
  ASSERT_EQ(reach.size(), 2u);
  EXPECT_EQ(as_text(reach.at(m.id(2)).card), m.identity(2).card);
}

TEST(Mesh, TopologiesConvergeWithShortestHops) {
  struct Case { const char* name; std::size_t n; std::vector<Edge> edges; std::size_t from, to; int hops; };
  // Each case gives the topology, node count, edges, source, target and expected shortest hop
  // count; in the ring, 0 to 4 is one hop because the ring closes.
  for (const auto& c : {Case{"ring", 5, ring_edges(5), 0, 2, 2}, Case{"ring", 5, ring_edges(5), 0, 4, 1},
                        Case{"star", 6, star_edges(6), 1, 5, 2}, Case{"grid", 9, grid_edges(3, 3), 0, 8, 4},
                        Case{"line", 6, line_edges(6), 0, 5, 5}}) {
    MeshHarness m(c.n, 7);
    m.connect(c.edges);
    ASSERT_TRUE(m.run_until([&] { return m.all_reach_all(); }, 60'000)) << c.name;
    EXPECT_EQ(m.router(c.from).routes.at(m.id(c.to)).hops, c.hops) << c.name;
  }
}

// Cutting B-C in A-B-C-D: B withdraws C and D and tells A exactly once, one
// second later, in a single triggered advertisement.
TEST(Mesh, LinkRemovalTriggersOneAdvertisementASecondLater) {
  MeshHarness m(4);
  m.connect(line_edges(4));
  ASSERT_TRUE(m.run_until([&] { return m.all_reach_all(); }, 5'000, 10));
  m.advance(2'000);  // let the binding round's own triggered advertisements pass
  struct Seen { std::uint64_t at; std::size_t from, to; Packet p; };
  std::vector<Seen> seen;
  // The hook only records Routes packets with their send time and link ends, then returns false,
  // so nothing is dropped.
  m.drop_if = [&](std::size_t from, std::size_t to, const Packet& p) {
    if (p.kind == static_cast<std::uint8_t>(PacketKind::Routes)) seen.push_back({m.now(), from, to, p});
    return false;
  };
  const std::uint64_t cut = m.now();
  m.disconnect(1, 2);
  // The withdrawal shows in B's own table at once; only the advertisement waits.
  EXPECT_EQ(m.router(1).routes.at(m.id(2)).hops, kWithdrawnHops);
  EXPECT_EQ(m.router(1).routes.at(m.id(3)).hops, kWithdrawnHops);
  ASSERT_EQ(triggered_timers(m.router(1)), 1u);
  // At 999 ms after the cut nothing from B may have gone out; one more millisecond makes the
  // triggered timer due.
  m.advance(999);
  for (const auto& s : seen) EXPECT_NE(s.from, 1u) << "B advertised before the second was up";
  m.advance(1);
  std::vector<Seen> from_b;
  for (const auto& s : seen)
    if (s.from == 1) from_b.push_back(s);
  ASSERT_EQ(from_b.size(), 1u);
  EXPECT_EQ(from_b[0].at, cut + 1'000);
  EXPECT_EQ(from_b[0].to, 0u);
  // The first payload byte is the full flag, and zero marks a triggered, partial table.
  EXPECT_EQ(from_b[0].p.payload[0], 0);
  std::set<std::uint64_t> withdrawn;
  for (const auto& rec : decode_records(from_b[0].p))
    if (rec.hops == 255) withdrawn.insert(rec.peer);
  EXPECT_EQ(withdrawn, (std::set<std::uint64_t>{m.id(2), m.id(3)}));
  m.advance(10);
  EXPECT_EQ(m.router(0).routes.at(m.id(3)).hops, kWithdrawnHops);
  // A still reaches its neighbour B directly but no longer reaches D beyond the cut.
  EXPECT_TRUE(m.router(0).reachable_peers().count(m.id(1)));
  EXPECT_FALSE(m.router(0).reachable_peers().count(m.id(3)));
}

// Losing the only path then gaining another: the ring heals over the far side.
TEST(Mesh, RingReroutesAroundACut) {
  MeshHarness m(5, 3);
  m.connect(ring_edges(5));
  ASSERT_TRUE(m.run_until([&] { return m.all_reach_all(); }, 60'000));
  ASSERT_EQ(m.router(0).routes.at(m.id(1)).hops, 1);
  m.disconnect(0, 1);
  // With the direct 0-1 edge gone, both ends must relearn each other over the four edges of the
  // far side.
  ASSERT_TRUE(m.run_until([&] { return m.reaches(0, 1) && m.reaches(1, 0); }, 120'000));
  EXPECT_EQ(m.router(0).routes.at(m.id(1)).hops, 4);
  EXPECT_EQ(m.router(0).routes.at(m.id(1)).link_id, MeshHarness::link_id_of(4));
}

}  // namespace
}  // namespace sorvane
