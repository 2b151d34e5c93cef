/*
 * Drives a router through the link lifecycle. add_link and set_own_card lead to Hello packets.
 * handle_hello verifies a neighbour's card and binds the link with a one-hop route, and a second
 * link to the same peer is resolved by closing one of them. remove_link reroutes or withdraws
 * routes. Each step's effects are read back from take_actions and from the router's public tables
 * and timer list, which advance_to and run_due_timers move forward.
 */
#include <gtest/gtest.h>

#include "router_test_util.h"

namespace sorvane {
namespace {

using Links = RouterFixture;

TEST_F(Links, HelloWaitsForTheOwnCard) {
  r.add_link("a", -60);
  // With no own card there is nothing to greet with, so nothing is sent.
  EXPECT_TRUE(sent_packets(r.take_actions(), "a").empty());

  r.set_own_card(as_bytes(me.card), 7, false);
  auto actions = r.take_actions();
  auto hellos = sent_packets(actions, "a", PacketKind::Hello);
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].ttl, 1);
  EXPECT_EQ(hellos[0].hops, 0);
  EXPECT_EQ(hellos[0].destination, 0u);
  EXPECT_EQ(hellos[0].origin, me.id);
  EXPECT_EQ(as_text(hellos[0].payload), me.card);
  EXPECT_EQ(r.own_card_version, 7);
  // The own public key is taken from the card passed to set_own_card.
  ASSERT_TRUE(r.own_key);
  EXPECT_EQ(*r.own_key, me.keys->pub());

  // A link that comes up afterwards is greeted at once, with a fresh id.
  r.add_link("b", -60);
  auto again = sent_packets(r.take_actions(), "b", PacketKind::Hello);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].message_id, hellos[0].message_id);
}

TEST_F(Links, HelloBindsTheLinkAndSendsTheFullTable) {
  give_own_card();
  const auto& n = test_peer(2);
  r.add_link("a", -60);
  r.take_actions();
  r.now = 500;
  r.handle_hello("a", as_bytes(n.card));
  auto actions = r.take_actions();

  EXPECT_EQ(r.find_link("a")->peer, n.id);
  ASSERT_TRUE(r.routes.count(n.id));
  // The neighbour gets a one-hop route over the link, stamped with the current time.
  EXPECT_EQ(r.routes[n.id].hops, 1);
  EXPECT_EQ(r.routes[n.id].link_id, "a");
  EXPECT_EQ(r.routes[n.id].last_heard, 500u);
  EXPECT_EQ(count_actions<RouterAction::Peer>(actions), 1u);
  EXPECT_EQ(count_actions<RouterAction::ReachableChanged>(actions), 1u);
  EXPECT_TRUE(r.dirty.count(n.id));
  auto tables = sent_packets(actions, "a", PacketKind::Routes);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].payload[0], 1);  // full
  auto recs = decode_records(tables[0]);
  ASSERT_EQ(recs.size(), 1u);  // only our own record: the neighbour's route runs over this link
  EXPECT_EQ(recs[0].peer, me.id);
  EXPECT_EQ(recs[0].hops, 0);
}

TEST_F(Links, OwnAndForgedCardsAreRefused) {
  give_own_card();
  r.add_link("a", -60);
  r.take_actions();
  std::string tampered = test_peer(2).card;
  // Flipping one bit of the card text must break its signature check.
  tampered[3] ^= 1;
  for (const std::string& card : {me.card, tampered, std::string("not a card")}) {
    r.handle_hello("a", as_bytes(card));
    auto actions = r.take_actions();
    EXPECT_EQ(count_actions<RouterAction::Peer>(actions), 0u);
    EXPECT_FALSE(r.find_link("a")->peer);
  }
  // None of the three refused cards leaves a route behind.
  EXPECT_EQ(r.routes.size(), 0u);
}

// Two links to the same peer: which survives depends on how recently the
// older one was heard, and on the dialling direction and the ids.
TEST_F(Links, DuplicateLinkRule) {
  give_own_card();
  struct Case {
    std::uint64_t quiet_ms;  // now - older link's last received
    std::uint8_t old_direction;
    bool lower_dials_new;  // own id < peer id and the old link was opened by the peer
    bool new_survives;
  };
  const TestIdentity* above = nullptr;  // a peer whose id is above ours
  const TestIdentity* below = nullptr;
  // Walks test peers from seed 3 until one id above ours and one below are found, since the rule
  // depends on id order.
  for (std::uint64_t seed = 3; !above || !below; ++seed) {
    const auto& p = test_peer(seed);
    (p.id > me.id ? above : below) = &p;
  }
  // A quiet time of up to 15000 keeps the old link, and 15001 or more lets the new one replace it;
  // with a freshly heard old link, only the case with a peer id above ours and direction 0 lets
  // the new one survive.
  for (auto c : {Case{10'000, 1, false, false}, Case{15'000, 1, false, false}, Case{15'001, 1, false, true},
                 Case{16'000, 1, false, true}, Case{0, 0, true, true}, Case{0, 0, false, false}}) {
    SCOPED_TRACE(testing::Message() << "quiet " << c.quiet_ms << " old direction " << int(c.old_direction)
                                    << " lower " << c.lower_dials_new);
    // A fresh router for each case, so one case's links and routes cannot leak into the next.
    Router x(me.id, seed_generator(7));
    x.set_own_card(as_bytes(me.card), 1, false);
    const TestIdentity& p = c.lower_dials_new ? *above : *below;
    x.add_link("old", -60);
    x.handle_hello("old", as_bytes(p.card));
    // Direction and last_received are set by hand after binding, so the case, not the hello,
    // decides them.
    x.find_link("old")->direction = c.old_direction;
    x.find_link("old")->last_received = 1'000;
    x.now = 1'000 + c.quiet_ms;
    x.add_link("new", -60);
    x.take_actions();
    x.handle_hello("new", as_bytes(p.card));
    auto actions = x.take_actions();
    EXPECT_EQ(count_actions<RouterAction::Peer>(actions), 1u);
    ASSERT_EQ(count_actions<RouterAction::CloseLink>(actions), 1u);
    std::string closed;
    for (const auto& a : actions)
      if (auto* cl = std::get_if<RouterAction::CloseLink>(&a.value)) closed = cl->link_id;
    if (c.new_survives) {
      EXPECT_EQ(closed, "old");
      EXPECT_EQ(x.find_link("old"), nullptr);
      EXPECT_EQ(x.find_link("new")->peer, p.id);
      EXPECT_EQ(x.routes[p.id].link_id, "new");
      EXPECT_EQ(x.routes[p.id].hops, 1);
    } else {
      EXPECT_EQ(closed, "new");
      EXPECT_FALSE(x.find_link("new")->peer);
      EXPECT_EQ(x.routes[p.id].link_id, "old");
      // The closed new link is sent no route table.
      EXPECT_TRUE(sent_packets(actions, "new", PacketKind::Routes).empty());
    }
  }
}

TEST_F(Links, RemovingALinkMovesOrWithdrawsItsRoutes) {
  give_own_card();
  bind("a", test_peer(2));
  bind("b", test_peer(3));
  const std::uint64_t p1 = 0x1001, p2 = 0x1002, p3 = 0x1003;
  feed_routes("a", true, {{p1, 5, 1, 1}, {p2, 5, 1, 1}, {p3, 5, 1, 1}});
  feed_routes("b", true, {{p2, 5, 2, 1}});
  r.take_actions();
  // Keeps only the periodic timers and clears the pending flag and the dirty set, so the effects
  // checked next come from the removal alone.
  r.timers.erase(std::remove_if(r.timers.begin(), r.timers.end(),
                                [](const RouterTimer& t) { return !std::holds_alternative<RouterTimer::Periodic>(t.kind); }),
                 r.timers.end());
  r.triggered_pending = false;
  r.dirty.clear();
  ASSERT_EQ(r.routes[p2].link_id, "a");
  // p2 goes over a because 1+1 hops beats 2+1 over b.
  ASSERT_EQ(r.routes[p2].hops, 2);

  r.now = 9'000;
  r.remove_link("a");
  auto actions = r.take_actions();
  EXPECT_EQ(r.routes[p2].link_id, "b");
  // p2 moves to b at its hop count there, takes the current time and keeps its sequence number,
  // and it is not marked dirty.
  EXPECT_EQ(r.routes[p2].hops, 3);
  EXPECT_EQ(r.routes[p2].last_heard, 9'000u);
  EXPECT_EQ(r.routes[p2].seq, 5);
  EXPECT_FALSE(r.dirty.count(p2));
  for (auto p : {p1, p3}) {
    // Peers that only a carried are withdrawn and marked dirty for the next advertisement.
    EXPECT_EQ(r.routes[p].hops, kWithdrawnHops);
    EXPECT_TRUE(r.dirty.count(p));
  }
  EXPECT_EQ(r.routes[test_peer(2).id].hops, kWithdrawnHops);  // the neighbour itself
  EXPECT_TRUE(r.dirty.count(test_peer(2).id));
  EXPECT_EQ(count_actions<RouterAction::ReachableChanged>(actions), 1u);
  ASSERT_EQ(triggered_timers(r), 1u);
  for (const auto& t : r.timers) {
    if (std::holds_alternative<RouterTimer::Triggered>(t.kind)) {
      // The triggered advertisement is due 1000 after the removal at 9000.
      EXPECT_EQ(t.due, 10'000u);
    }
  }
  r.remove_link("a");  // gone already: nothing more happens
  EXPECT_TRUE(r.take_actions().empty());
}

TEST_F(Links, MarkReachableChangedQueuesOnce) {
  r.dirty.insert(5);
  // The second call does not queue another ReachableChanged.
  r.mark_reachable_changed();
  r.mark_reachable_changed();
  auto actions = r.take_actions();
  EXPECT_EQ(count_actions<RouterAction::ReachableChanged>(actions), 1u);
  EXPECT_EQ(triggered_timers(r), 1u);
  // With nothing dirty, no triggered advertisement is scheduled.
  Router quiet(me.id, seed_generator(1));
  quiet.mark_reachable_changed();
  EXPECT_EQ(triggered_timers(quiet), 0u);
  EXPECT_TRUE(quiet.changed);
}

TEST_F(Links, ReachablePeersNeedsAUsableRouteAndACard) {
  give_own_card();
  const auto& n = test_peer(2);
  bind("a", n);
  // Withdrawn and 9-hop routes are left out though they have cards, and 0x2003 has no card, which
  // leaves the neighbour and 0x2004.
  r.routes[0x2001] = Route{"a", 0, 0, 0, kWithdrawnHops};
  r.routes[0x2002] = Route{"a", 0, 0, 0, 9};
  r.routes[0x2003] = Route{"a", 0, 0, 0, 8};  // no card
  r.routes[0x2004] = Route{"a", 0, 0, 0, 8};
  for (std::uint64_t p : {0x2001, 0x2002, 0x2004}) r.cards[p] = CachedCard{1, to_bytes("card")};
  r.ghosts.insert(0x2004);
  auto reach = r.reachable_peers();
  ASSERT_EQ(reach.size(), 2u);
  EXPECT_EQ(reach.at(n.id).hops, 1);
  EXPECT_EQ(as_text(reach.at(n.id).card), n.card);
  EXPECT_EQ(reach.at(0x2004).hops, 8);  // ghosts are listed too
}

// Due timers are taken first in list order and removed by moving the last
// entry into their place, so the order they run in is fixed.
TEST_F(Links, DueTimersRunInListOrderWithSwapRemoval) {
  r.add_link("a", -60);
  r.add_link("b", -60);
  r.timers.clear();
  // List order A(5) B(7) D(100) C(3); each timer sends one byte naming it.
  for (auto [due, id] : {std::pair{5u, 11u}, {7u, 22u}, {100u, 44u}, {3u, 33u}}) {
    r.duplicate_counts[id] = DuplicateCount{};
    r.timers.push_back(RouterTimer{due, RouterTimer::Rebroadcast{"b", Bytes{std::uint8_t(id)}, id}});
  }
  r.take_actions();
  // At time 10, A, B and C are due and D is not.
  r.advance_to(10);
  // The scan goes like this: A at place 0 runs and C moves in; C runs and D moves in; D waits; B
  // at place 1 runs, leaving D alone in the list.
  r.run_due_timers();
  std::vector<int> order;
  for (const auto& a : r.take_actions())
    if (auto* s = std::get_if<RouterAction::SendTo>(&a.value)) order.push_back(s->packet[0]);
  // A runs, C moves into its place and is first due; then B. D stays.
  EXPECT_EQ(order, (std::vector<int>{11, 33, 22}));
  ASSERT_EQ(r.timers.size(), 1u);
  EXPECT_EQ(r.timers[0].due, 100u);
  EXPECT_EQ(r.next_timer_due(), 100u);
  r.advance_to(5);  // time never goes back
  EXPECT_EQ(r.now, 10u);
}

TEST_F(Links, PacketsOnUnknownLinksAreIgnoredAndLastReceivedIsStamped) {
  give_own_card();
  r.add_link("a", -60);
  r.take_actions();
  r.now = 4'000;
  auto hello = *decode_packet(encode_packet(PacketKind::Hello, 1, 0, 0, test_peer(2).id, 1,
                                            as_bytes(test_peer(2).card)));
  // A packet on a link name the router does not hold is dropped without effect.
  r.handle_packet("ghost-link", hello);
  EXPECT_TRUE(r.take_actions().empty());
  auto unknown = *decode_packet(encode_packet(7, 1, 0, 0, 9, 1, {}));
  r.handle_packet("a", unknown);
  // An unknown kind still stamps the link's last_received with the current time, but it causes no
  // action.
  EXPECT_EQ(r.find_link("a")->last_received, 4'000u);
  EXPECT_TRUE(r.take_actions().empty());
  r.handle_packet("a", hello);
  EXPECT_EQ(r.find_link("a")->peer, test_peer(2).id);
}

}  // namespace
}  // namespace sorvane
