/*
 * Tests how one router relays packets: delivery of routed and flooded packets addressed to itself,
 * forwarding along a learned route with TTL and hop bookkeeping, and falling back to a jittered
 * flood when the route points back or its link is gone. It also covers flood suppression after
 * duplicate copies and the bounded memory of seen message ids. A fixture binds three links with
 * different signal strengths and provides helpers that build packets and read deliveries and
 * rebroadcast timers. The RelayMesh suites then run the same logic across harness meshes,
 * including one with loss, duplication and delay.
 */
#include <gtest/gtest.h>

#include "router_test_util.h"

namespace sorvane {
namespace {

constexpr std::uint64_t kFar = 0xF00D;

// The neighbours on a, b and c are bound with signal strengths -80, -65 and -50, which set the
// rebroadcast jitter band tested below.
class Relay : public RouterFixture {
 protected:
  void SetUp() override {
    give_own_card();
    bind("a", test_peer(2), -80);
    bind("b", test_peer(3), -65);
    bind("c", test_peer(4), -50);
    r.take_actions();
  }
  // Encodes and then decodes the packet, so its fields pass through the same wire layout the
  // router parses. The origin defaults to 0xAAAA.
  Packet packet(PacketKind kind, std::uint8_t ttl, std::uint8_t hops, std::uint64_t dest, std::uint32_t id,
                std::uint64_t origin = 0xAAAA) {
    return *decode_packet(encode_packet(kind, ttl, hops, dest, origin, id, to_bytes("payload")));
  }
  std::vector<RouterAction::Deliver> deliveries(const std::vector<RouterAction>& actions) {
    std::vector<RouterAction::Deliver> out;
    for (const auto& a : actions)
      if (auto* d = std::get_if<RouterAction::Deliver>(&a.value)) out.push_back(*d);
    return out;
  }
  std::vector<RouterTimer::Rebroadcast> rebroadcasts() {
    std::vector<RouterTimer::Rebroadcast> out;
    for (const auto& t : r.timers)
      if (auto* rb = std::get_if<RouterTimer::Rebroadcast>(&t.kind)) out.push_back(*rb);
    return out;
  }
  // Returns the due time of the pending rebroadcast timer for a message id, or 0 when there is
  // none.
  std::uint64_t rebroadcast_due(std::uint32_t id) {
    for (const auto& t : r.timers)
      if (auto* rb = std::get_if<RouterTimer::Rebroadcast>(&t.kind); rb && rb->message_id == id) return t.due;
    return 0;
  }
};

TEST_F(Relay, DeliveryOnceWithHopCount) {
  struct Case { PacketKind kind; std::uint8_t hops; std::uint8_t reported; };
  std::uint32_t id = 100;
  // The reported hop count is one more than the count received, saturating at 255: both 254 and
  // 255 report 255.
  for (auto c : {Case{PacketKind::Routed, 0, 1}, Case{PacketKind::Routed, 3, 4}, Case{PacketKind::Flooded, 254, 255},
                 Case{PacketKind::Flooded, 255, 255}, Case{PacketKind::Routed, 255, 255}}) {
    ++id;
    r.handle_packet("a", packet(c.kind, 1, c.hops, me.id, id));
    // The second copy has a larger TTL and arrives over another link, but it must be dropped as
    // seen and not delivered again.
    r.handle_packet("b", packet(c.kind, 5, c.hops, me.id, id));  // the same message again
    auto actions = r.take_actions();
    auto d = deliveries(actions);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].hops, c.reported);
    EXPECT_EQ(d[0].origin, 0xAAAAu);
    EXPECT_EQ(as_text(d[0].payload), "payload");
    // Only the Deliver action appears, because a packet for this node is neither relayed nor
    // counted as a flood duplicate.
    EXPECT_EQ(actions.size(), 1u);  // nothing relayed, nothing counted
    EXPECT_TRUE(r.duplicate_counts.empty());
  }
}

TEST_F(Relay, RoutedFollowsTheRoute) {
  feed_routes("c", false, {{kFar, 1, 2, 1}});
  r.take_actions();
  struct Case { std::uint8_t ttl; bool forwarded; };
  std::uint32_t id = 200;
  // With TTL 1 the last transmission is spent, so the packet is only marked seen; TTL 2 is still
  // forwarded, leaving TTL 1.
  for (auto c : {Case{10, true}, Case{2, true}, Case{1, false}}) {
    r.handle_packet("a", packet(PacketKind::Routed, c.ttl, 255, kFar, ++id));
    auto actions = r.take_actions();
    auto out = sent_packets(actions, "c");
    ASSERT_EQ(out.size(), c.forwarded ? 1u : 0u) << int(c.ttl);
    EXPECT_TRUE(r.is_seen(id));
    if (!c.forwarded) {
      EXPECT_TRUE(actions.empty());
      continue;
    }
    // The forwarded copy keeps kind 5, the origin, the destination and the message id; only TTL
    // and hops change.
    EXPECT_EQ(out[0].kind, 5);
    EXPECT_EQ(out[0].ttl, c.ttl - 1);
    EXPECT_EQ(out[0].hops, 0);  // 255 + 1 wraps
    EXPECT_EQ(out[0].destination, kFar);
    EXPECT_EQ(out[0].origin, 0xAAAAu);
    EXPECT_EQ(out[0].message_id, id);
    EXPECT_EQ(as_text(out[0].payload), "payload");
  }
}

// The route to kFar leads back over a, the link the packet came in on. Forwarding it there would
// bounce it, so the router schedules a flood instead.
TEST_F(Relay, RoutedFloodsWhenTheRoutePointsBack) {
  feed_routes("a", false, {{kFar, 1, 2, 1}});
  r.take_actions();
  r.now = 1'000;
  r.handle_packet("a", packet(PacketKind::Routed, 9, 3, kFar, 300));
  // Nothing is sent at once; the flood waits on a Rebroadcast timer.
  EXPECT_TRUE(r.take_actions().empty());
  ASSERT_EQ(rebroadcasts().size(), 1u);
  EXPECT_TRUE(r.is_seen(300));
  EXPECT_EQ(r.seen_fifo.back(), 300u);
  // The id must appear exactly once in the FIFO even though both the routed attempt and the flood
  // touched it.
  EXPECT_EQ(std::count(r.seen_fifo.begin(), r.seen_fifo.end(), 300u), 1);
  r.advance_to(2'000);
  r.run_due_timers();
  auto actions = r.take_actions();
  EXPECT_TRUE(sent_packets(actions, "a", PacketKind::Flooded).empty());
  for (const char* link : {"b", "c"}) {
    auto out = sent_packets(actions, link, PacketKind::Flooded);
    ASSERT_EQ(out.size(), 1u) << link;
    EXPECT_EQ(out[0].kind, 6);
    EXPECT_EQ(out[0].ttl, 3);  // capped at 4, then one transmission used
    // The hop count goes from 3 to 4 on relaying.
    EXPECT_EQ(out[0].hops, 4);
  }
  // A route whose link is gone also falls back to flooding.
  feed_routes("b", false, {{kFar + 1, 1, 1, 1}});
  // Erasing the entry directly leaves the route to kFar + 1 pointing at a link that no longer
  // exists; index 1 is b in binding order.
  r.links.erase(r.links.begin() + 1);  // "b" vanishes without remove_link
  r.handle_packet("c", packet(PacketKind::Routed, 3, 0, kFar + 1, 301));
  ASSERT_EQ(rebroadcasts().size(), 1u);
  // Byte 2 of the encoded packet holds the TTL.
  EXPECT_EQ(rebroadcasts()[0].packet[2], 2);  // ttl 3 -> 2
}

TEST_F(Relay, FloodsAreSuppressedAfterThreeMoreCopies) {
  struct Case { int copies; bool rebroadcast; };
  std::uint32_t id = 400;
  // Copies alternate a, b, a, b. With one to three copies the rebroadcast still goes out; with
  // four or more it is cancelled. The flood is never sent back to a, the first sender, but b
  // receives it whenever it goes out, even after b sent copies of its own.
  for (auto c : {Case{1, true}, Case{3, true}, Case{4, false}, Case{6, false}}) {
    ++id;
    for (int i = 0; i < c.copies; ++i) r.handle_packet(i % 2 ? "b" : "a", packet(PacketKind::Flooded, 8, 1, kFar, id));
    r.advance_to(r.now + 1'000);
    r.run_due_timers();
    auto actions = r.take_actions();
    const auto flood = PacketKind::Flooded;
    EXPECT_EQ(sent_packets(actions, "c", flood).size(), c.rebroadcast ? 1u : 0u) << c.copies << " copies";
    EXPECT_TRUE(sent_packets(actions, "a", flood).empty());
    EXPECT_EQ(sent_packets(actions, "b", flood).size(), c.rebroadcast ? 1u : 0u);
    // The counts are gone once the timer has fired or been cancelled.
    EXPECT_TRUE(r.duplicate_counts.empty());
  }
}

// A flooded packet whose destination has a route is converted to a routed packet on that route's
// link instead of being rebroadcast: TTL 8 becomes 7 and hops 2 become 3. The second copy, over b,
// is only marked seen.
TEST_F(Relay, FloodsWithARouteTurnRoutedAndAreNotCounted) {
  feed_routes("c", false, {{kFar, 1, 1, 1}});
  r.take_actions();
  r.handle_packet("a", packet(PacketKind::Flooded, 8, 2, kFar, 500));
  r.handle_packet("b", packet(PacketKind::Flooded, 8, 2, kFar, 500));
  auto out = sent_packets(r.take_actions(), "c");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, 5);
  EXPECT_EQ(out[0].ttl, 7);
  EXPECT_EQ(out[0].hops, 3);
  EXPECT_TRUE(r.duplicate_counts.empty());
  EXPECT_TRUE(rebroadcasts().empty());
  // Last transmission used up: marked seen, nothing more.
  r.handle_packet("a", packet(PacketKind::Flooded, 1, 2, kFar + 5, 501));
  EXPECT_TRUE(r.is_seen(501));
  EXPECT_TRUE(r.take_actions().empty());
  EXPECT_TRUE(rebroadcasts().empty());
}

// The wait before a rebroadcast is 10 + f x (a draw of the router's generator
// modulo 190) ms, f set by the signal strength of the link the copy came over.
TEST_F(Relay, JitterBandsFollowTheIncomingSignal) {
  struct Case { const char* link; std::uint64_t max_delay; };
  // The upper bound follows the signal strength of the incoming link. For c the factor is 1,
  // giving 10 + 189 = 199 ms; a weaker link gets a narrower band. The link that isn't bound lands
  // in the same band as b.
  for (auto c : {Case{"a", 66}, Case{"b", 123}, Case{"c", 199}, Case{"nowhere", 123}}) {
    std::uint64_t lo = 1'000, hi = 0;
    // 3000 floods per link are run so that both ends of the band turn up.
    for (std::uint32_t i = 0; i < 3'000; ++i) {
      std::uint32_t id = 10'000 + i;
      if (std::string(c.link) == "nowhere")
        r.relay_flooded(c.link, packet(PacketKind::Flooded, 8, 0, kFar, id));
      else
        r.handle_packet(c.link, packet(PacketKind::Flooded, 8, 0, kFar, id));
      std::uint64_t d = rebroadcast_due(id) - r.now;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
      // Timers, duplicate counts and seen ids are cleared so that each iteration is a fresh flood.
      r.timers.clear();
      r.duplicate_counts.clear();
      r.seen_set.clear();
      r.seen_fifo.clear();
    }
    EXPECT_EQ(lo, 10u) << c.link;
    EXPECT_EQ(hi, c.max_delay) << c.link;
  }
  // One draw of the shared generator per flood, so ids and jitter come from one sequence.
  std::uint64_t state = r.generator;
  std::uint64_t draw = next_random(state) % 190;
  r.handle_packet("c", packet(PacketKind::Flooded, 8, 0, kFar, 77));
  EXPECT_EQ(rebroadcast_due(77), r.now + 10 + draw);
  EXPECT_EQ(r.generator, state);
}

TEST_F(Relay, SeenIdsKeepTheNewest4000) {
  // Ids 1 to 4001 overflow the 4000-slot window, so id 1 is evicted and id 2 becomes the oldest.
  // Marking 2 again does not move it to the back.
  for (std::uint32_t id = 1; id <= 4'001; ++id) r.mark_seen(id);
  r.mark_seen(2);  // already there: its place stays
  EXPECT_EQ(r.seen_fifo.size(), 4'000u);
  EXPECT_EQ(r.seen_set.size(), 4'000u);
  EXPECT_FALSE(r.is_seen(1));
  EXPECT_EQ(r.seen_fifo.front(), 2u);
  // A very late copy of the forgotten id is handled as new.
  r.handle_packet("a", packet(PacketKind::Routed, 3, 0, me.id, 1));
  EXPECT_EQ(deliveries(r.take_actions()).size(), 1u);
}

// Over a converged line and ring, a routed send reaches only its target, exactly once, with hops
// equal to the path length, and no Flooded packet is ever sent.
TEST(RelayMesh, RoutedPayloadArrivesOnceWithThePathsHops) {
  for (auto [name, edges, n, to, hops] :
       {std::tuple{"line", line_edges(5), std::size_t{5}, std::size_t{4}, 4},
        std::tuple{"ring", ring_edges(5), std::size_t{5}, std::size_t{2}, 2}}) {
    MeshHarness m(n, 11);
    m.connect(edges);
    ASSERT_TRUE(m.run_until([&] { return m.all_reach_all(); }, 60'000)) << name;
    // send returns true here, where a route to the target exists; in the flood test, with no
    // route, it returns false.
    ASSERT_TRUE(m.send(0, to, to_bytes("hi"), true)) << name;
    m.advance(2'000);
    ASSERT_EQ(m.deliveries(to).size(), 1u) << name;
    EXPECT_EQ(m.deliveries(to)[0].hops, hops) << name;
    EXPECT_EQ(m.deliveries(to)[0].origin, m.id(0)) << name;
    EXPECT_EQ(as_text(m.deliveries(to)[0].payload), "hi");
    for (std::size_t i = 0; i < n; ++i) {
      if (i != to) {
        EXPECT_TRUE(m.deliveries(i).empty()) << name << " node " << i;
      }
    }
    EXPECT_EQ(m.packets_sent[static_cast<int>(PacketKind::Flooded)], 0u);
  }
}

// Node 0 sends through node 1, and node 1's route leads back to node 0. The packet therefore falls
// back to flooding, and node 2 still gets one copy over two hops.
TEST(RelayMesh, RouteLoopFallsBackToAFlood) {
  // Ring 0-1-2-3: node 1's route to 2 is bent back to node 0, as in a stale table.
  MeshHarness m(4, 5);
  m.connect(ring_edges(4));
  ASSERT_TRUE(m.run_until([&] { return m.all_reach_all(); }, 60'000));
  m.advance(3'000);
  auto& r0 = m.router(0).routes.at(m.id(2));
  r0.link_id = MeshHarness::link_id_of(1);
  auto& r1 = m.router(1).routes.at(m.id(2));
  r1.link_id = MeshHarness::link_id_of(0);
  r1.hops = 3;
  ASSERT_TRUE(m.send(0, 2, to_bytes("loop"), false));
  m.advance(1'000);
  ASSERT_EQ(m.deliveries(2).size(), 1u);
  EXPECT_EQ(m.deliveries(2)[0].hops, 2);
  EXPECT_GE(m.packets_sent[static_cast<int>(PacketKind::Flooded)], 1u);
}

TEST(RelayMesh, FloodsReachAnUnroutedPeerOnce) {
  // No advertisement ever gets through: only neighbours know each other.
  MeshHarness m(16, 9);
  m.drop_if = [](std::size_t, std::size_t, const Packet& p) {
    return p.kind == static_cast<std::uint8_t>(PacketKind::Routes);
  };
  m.connect(grid_edges(4, 4));
  m.advance(1'000);
  ASSERT_FALSE(m.reaches(0, 15));
  EXPECT_FALSE(m.send(0, 15, to_bytes("far"), true));
  m.advance(5'000);
  ASSERT_EQ(m.deliveries(15).size(), 1u);
  // Six hops is the grid distance from corner 0 to corner 15 of a 4 by 4 grid.
  EXPECT_EQ(m.deliveries(15)[0].hops, 6);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_TRUE(m.deliveries(i).empty());
  // Not every copy was sent on: 16 nodes, most rebroadcasts held back by duplicates or routes.
  EXPECT_LT(m.packets_sent[static_cast<int>(PacketKind::Flooded)], 16u * 4);
}

// On a 5 by 5 grid with 10% loss, 5% duplication and 2 to 40 ms delay, 200 random sends must never
// deliver the same payload twice, and more than half must arrive.
TEST(RelayMesh, LossyGridDeliversAtMostOnce) {
  MeshHarness m(25, 21);
  m.faults.loss = 0.10;
  m.faults.duplicate = 0.05;
  m.faults.min_delay_ms = 2;
  m.faults.max_delay_ms = 40;
  m.connect(grid_edges(5, 5));
  ASSERT_TRUE(m.run_until([&] { return m.all_reach_all(); }, 900'000));
  std::mt19937_64 pick(3);
  const int sends = 200;
  std::map<std::string, int> copies;
  for (int i = 0; i < sends; ++i) {
    std::size_t from = pick() % 25, to = pick() % 25;
    // A pick that lands on the sender is shifted to the next node.
    if (from == to) to = (to + 1) % 25;
    m.send(from, to, to_bytes("m" + std::to_string(i)), true);
    m.advance(200);
  }
  m.advance(5'000);
  std::size_t delivered = 0;
  for (std::size_t i = 0; i < 25; ++i)
    for (const auto& d : m.deliveries(i)) {
      ++delivered;
      EXPECT_EQ(++copies[std::string(as_text(d.payload))], 1) << "delivered twice";
    }
  EXPECT_GT(delivered, sends / 2u);
}

}  // namespace
}  // namespace sorvane
