/*
 * Tests one router's distance-vector route table: the wraparound sequence comparison, the Routes
 * payload layout, and how received records are accepted, replaced, withdrawn, expired and pruned.
 * A fixture binds neighbours on links a and b and then settles, clearing actions, dirty and
 * pending sets and triggered timers, so that each test sees only its own effects. Other cases
 * check the outgoing tables: full tables sorted by hops with split horizon, triggered ones with
 * poisoned reverse, 200-record packets, ghost peers left out, and the periodic interval doubling
 * and halving.
 */
#include <gtest/gtest.h>

#include "router_test_util.h"

namespace sorvane {
namespace {

class Routes : public RouterFixture {
 protected:
  void SetUp() override {
    give_own_card();
    bind("a", test_peer(2));
    bind("b", test_peer(3));
    settle();
  }
  // Forget what binding left behind, so each test sees only its own effects.
  void settle() {
    r.take_actions();
    r.dirty.clear();
    r.pending.clear();
    r.triggered_pending = false;
    r.timers.erase(std::remove_if(r.timers.begin(), r.timers.end(),
                                  [](const RouterTimer& t) {
                                    return std::holds_alternative<RouterTimer::Triggered>(t.kind);
                                  }),
                   r.timers.end());
  }
  // Caches a card at the given version; reachable_peers counts a routed peer only once a card like
  // this is present.
  void give_card(std::uint64_t peer, std::uint16_t version = 1) { r.cards[peer] = CachedCard{version, to_bytes("c")}; }
};

TEST(RouteRecords, SequenceNumbersWrapAround) {
  struct Case { std::uint16_t a, b; bool newer; };
  // a is newer when it lies up to 32767 ahead of b modulo 65536. Values exactly 32768 apart are
  // newer in neither direction, and equal values are not newer.
  for (auto c : {Case{1, 65535, true}, Case{65535, 1, false}, Case{0, 65535, true}, Case{5, 5, false},
                 Case{32767, 0, true}, Case{32768, 0, false}, Case{0, 32768, false}}) {
    EXPECT_EQ(u16_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
}

TEST(RouteRecords, PayloadLayout) {
  auto b = encode_routes_payload(true, {{0x0102030405060708ULL, 0x1122, 3, 0xA0B0}});
  // The layout is a full-flag byte, a u16 record count, then 13-byte records of a u64 peer, u16
  // seq, u8 hops and u16 card version, all big-endian.
  EXPECT_EQ(to_hex(b), "01" "0001" "0102030405060708" "1122" "03" "a0b0");
  // An empty, non-full payload is just the three header bytes.
  EXPECT_EQ(encode_routes_payload(false, {}), (Bytes{0, 0, 0}));
}

TEST_F(Routes, HopLimits) {
  // Received hops are incremented. 7 becomes 8 and is accepted; 8 becomes 9 and is over the limit,
  // so no route is made, though the link still records the 9.
  feed_routes("a", false, {{0x31, 1, 7, 1}, {0x32, 1, 8, 1}});
  ASSERT_TRUE(r.routes.count(0x31));
  EXPECT_EQ(r.routes[0x31].hops, 8);
  EXPECT_FALSE(r.routes.count(0x32));
  EXPECT_EQ(r.find_link("a")->learned.at(0x32), 9);
  give_card(0x31);
  EXPECT_TRUE(r.reachable_peers().count(0x31));
  // Eight hops is usable here but never offered in a full table.
  r.routes_by_hops("b");
  auto tables = sent_packets(r.take_actions(), "b", PacketKind::Routes);
  ASSERT_EQ(tables.size(), 1u);
  for (const auto& rec : decode_records(tables[0])) EXPECT_NE(rec.peer, 0x31u);
}

TEST_F(Routes, NewRouteIsDirtyAndItsCardIsRequested) {
  r.now = 2'000;
  // The record (seq 9, hops 2, card version 4) gives a route over a with 3 hops, stamped with the
  // current time.
  feed_routes("a", false, {{0x41, 9, 2, 4}});
  auto actions = r.take_actions();
  const Route& route = r.routes.at(0x41);
  EXPECT_EQ(route.link_id, "a");
  EXPECT_EQ(route.hops, 3);
  EXPECT_EQ(route.seq, 9);
  EXPECT_EQ(route.card_version, 4);
  EXPECT_EQ(route.last_heard, 2'000u);
  EXPECT_TRUE(r.dirty.count(0x41));
  EXPECT_EQ(count_actions<RouterAction::ReachableChanged>(actions), 1u);
  EXPECT_EQ(triggered_timers(r), 1u);
  auto requests = sent_packets(actions, "a", PacketKind::CardRequest);
  ASSERT_EQ(requests.size(), 1u);
  // The card request payload is the peer id as 8 big-endian bytes.
  EXPECT_EQ(requests[0].payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x41}));
}

TEST_F(Routes, OwnRecordUpdatesTheNeighboursSequence) {
  const auto n = test_peer(2).id;
  // A record with hops 0 is the neighbour's own entry. It refreshes the sequence number of the
  // neighbour route, which stays at 1 hop. A record naming this router is neither stored nor
  // learned.
  feed_routes("a", false, {{n, 77, 0, 1}, {me.id, 1, 1, 1}});
  EXPECT_EQ(r.routes[n].seq, 77);
  EXPECT_EQ(r.routes[n].hops, 1);
  EXPECT_FALSE(r.routes.count(me.id));
  EXPECT_TRUE(r.find_link("a")->learned.empty());
}

TEST_F(Routes, WithdrawalOfTheRouteThroughTheSameLink) {
  feed_routes("a", false, {{0x51, 1, 2, 1}, {0x52, 1, 2, 1}});
  settle();
  // 254 counts as a withdrawal just as 255 does.
  for (auto [peer, hops] : {std::pair<std::uint64_t, std::uint8_t>{0x51, 255}, {0x52, 254}}) {
    feed_routes("a", false, {{peer, 2, hops, 1}});
    EXPECT_EQ(r.routes[peer].hops, kWithdrawnHops);
    EXPECT_EQ(r.routes[peer].link_id, "a");
    EXPECT_TRUE(r.dirty.count(peer));
    // For either withdrawal value, the link's learned value is stored as 255.
    EXPECT_EQ(r.find_link("a")->learned.at(peer), 255);
  }
  // The two withdrawals produce one ReachableChanged action and one triggered timer, not one of
  // each per withdrawal.
  EXPECT_EQ(count_actions<RouterAction::ReachableChanged>(r.take_actions()), 1u);
  EXPECT_EQ(triggered_timers(r), 1u);
}

TEST_F(Routes, WithdrawalFallsBackToAnotherLinksPath) {
  feed_routes("a", false, {{0x53, 1, 1, 1}});
  feed_routes("b", false, {{0x53, 1, 4, 1}});
  settle();
  ASSERT_EQ(r.routes[0x53].link_id, "a");
  // After the withdrawal over a, the router falls back to b's remembered 4 plus one hop, giving 5,
  // and takes the newer seq 2.
  feed_routes("a", false, {{0x53, 2, 255, 1}});
  EXPECT_EQ(r.routes[0x53].link_id, "b");
  EXPECT_EQ(r.routes[0x53].hops, 5);
  EXPECT_EQ(r.routes[0x53].seq, 2);
}

TEST_F(Routes, WithdrawalFromAnotherLinkIsAnsweredWithOurRoute) {
  feed_routes("b", false, {{0x61, 1, 1, 1}});
  give_card(0x61);
  settle();
  // a withdraws a peer this router reaches through b. The route is kept and queued for a in
  // pending rather than marked dirty, so only a is answered.
  feed_routes("a", false, {{0x61, 3, 255, 1}});
  EXPECT_EQ(r.routes[0x61].link_id, "b");
  EXPECT_EQ(r.routes[0x61].hops, 2);
  EXPECT_EQ(r.routes[0x61].seq, 1);
  EXPECT_TRUE(r.pending["a"].count(0x61));
  EXPECT_TRUE(r.dirty.empty());
  EXPECT_EQ(triggered_timers(r), 1u);
  r.take_actions();
  // The triggered timer fires at 1000 ms.
  r.now = 1'000;
  r.run_due_timers();
  auto actions = r.take_actions();
  auto to_a = sent_packets(actions, "a", PacketKind::Routes);
  ASSERT_EQ(to_a.size(), 1u);
  EXPECT_EQ(to_a[0].payload[0], 0);  // not a full table
  auto recs = decode_records(to_a[0]);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].peer, 0x61u);
  EXPECT_EQ(recs[0].hops, 2);
  EXPECT_TRUE(sent_packets(actions, "b", PacketKind::Routes).empty());
}

TEST_F(Routes, LongerPathWithNewerSequenceWaitsForSilence) {
  r.now = 1'000;
  feed_routes("b", false, {{0x71, 10, 1, 1}});
  struct Case { std::uint64_t at; std::uint16_t seq; std::string link; std::uint8_t hops; };
  // The route from b was last heard at 1000. At 100 s and at 121 s (exactly 120 s later) a newer
  // seq over the longer path is refused. At 121.001 s an equal seq is still refused, while a newer
  // one takes over with 4 hops.
  for (auto c : {Case{100'000, 11, "b", 2}, Case{121'000, 11, "b", 2}, Case{121'001, 10, "b", 2},
                 Case{121'001, 11, "a", 4}}) {
    r.now = c.at;
    feed_routes("a", false, {{0x71, c.seq, 3, 1}});
    EXPECT_EQ(r.routes[0x71].link_id, c.link) << c.at;
    EXPECT_EQ(r.routes[0x71].hops, c.hops) << c.at;
  }
  // A shorter path replaces at once, whatever its sequence number.
  feed_routes("b", false, {{0x71, 1, 0, 1}});
  EXPECT_EQ(r.routes[0x71].link_id, "b");
  EXPECT_EQ(r.routes[0x71].hops, 1);
}

TEST_F(Routes, AnEqualPathOverAnotherLinkChangesNothing) {
  r.now = 1'000;
  feed_routes("a", false, {{0x75, 10, 2, 1}});
  give_card(0x75);
  settle();
  // changed is cleared so the checks below can see whether the router sets it again.
  r.changed = false;
  const Route before = r.routes.at(0x75);
  // The same hop count over b, with the same and with a newer sequence number
  // (heard before the current route has gone quiet).
  for (std::uint16_t seq : {std::uint16_t{10}, std::uint16_t{11}}) {
    r.now += 1'000;
    feed_routes("b", false, {{0x75, seq, 2, 1}});
    const Route& now = r.routes.at(0x75);
    EXPECT_EQ(now.link_id, "a") << seq;
    EXPECT_EQ(now.hops, before.hops) << seq;
    EXPECT_EQ(now.seq, before.seq) << seq;
    EXPECT_EQ(now.last_heard, before.last_heard) << seq;
    auto actions = r.take_actions();
    EXPECT_EQ(count_actions<RouterAction::ReachableChanged>(actions), 0u) << seq;
    EXPECT_TRUE(r.dirty.empty()) << seq;
    EXPECT_TRUE(r.pending.empty()) << seq;
    EXPECT_EQ(triggered_timers(r), 0u) << seq << ": no new advertisement";
    EXPECT_FALSE(r.changed) << seq << ": the advertisement interval is not shortened";
    EXPECT_EQ(r.find_link("b")->learned.at(0x75), 3) << "what b offers is still learned";
  }
  // One hop fewer over b does take over.
  feed_routes("b", false, {{0x75, 10, 1, 1}});
  EXPECT_EQ(r.routes.at(0x75).link_id, "b");
  EXPECT_EQ(r.routes.at(0x75).hops, 2);
}

TEST_F(Routes, FullFlagForgetsWhatTheNeighbourNoLongerLists) {
  feed_routes("a", false, {{0x81, 1, 1, 1}, {0x82, 1, 2, 1}});
  feed_routes("b", false, {{0x81, 1, 3, 1}});
  // 0x81, listed by a at one hop, is recorded among a's neighbours' neighbours.
  EXPECT_TRUE(r.find_link("a")->neighbours_neighbours.count(0x81));
  // A full table from a that leaves out 0x81 makes the router forget a's entries for it in both
  // sets.
  feed_routes("a", true, {{0x82, 1, 2, 1}});
  EXPECT_FALSE(r.find_link("a")->learned.count(0x81));
  EXPECT_FALSE(r.find_link("a")->neighbours_neighbours.count(0x81));
  // The replacement then comes from b: its 3 plus one hop is 4.
  EXPECT_EQ(r.replacement_route(0x81, "x"), (std::pair<std::string, std::uint8_t>{"b", 4}));
}

TEST_F(Routes, ShortPayloadsAreDroppedTrailingBytesIgnored) {
  // 40 bytes: room for two records and 11 bytes more, not for three.
  auto payload = encode_routes_payload(false, {{0x91, 1, 1, 1}, {0x92, 1, 1, 1}});
  // Two records take 3 + 26 = 29 bytes; the 11 bytes of padding up to 40 are ignored.
  payload.resize(40, 0xEE);
  r.handle_routes("a", payload);
  EXPECT_TRUE(r.routes.count(0x91));
  EXPECT_TRUE(r.routes.count(0x92));
  r.take_actions();
  payload = encode_routes_payload(false, {{0x93, 1, 1, 1}, {0x94, 1, 1, 1}});
  payload.resize(40, 0xEE);
  // A count of 3 records needs 42 bytes, more than the 40 given, so the whole payload is dropped
  // and not just the third record.
  payload[2] = 3;
  r.handle_routes("a", payload);
  EXPECT_FALSE(r.routes.count(0x93));
  // Payloads shorter than the three-byte header produce no actions.
  r.handle_routes("a", Bytes{0, 0});
  r.handle_routes("a", Bytes{});
  EXPECT_TRUE(r.take_actions().empty());
}

TEST_F(Routes, FullTableSortedByHopsWithPoisonedReverseInTriggered) {
  feed_routes("b", false, {{0xA1, 1, 3, 1}, {0xA2, 1, 1, 1}, {0xA3, 1, 2, 1}});
  for (std::uint64_t p : {0xA1, 0xA2, 0xA3}) give_card(p, 6);
  settle();
  r.routes_by_hops("a");
  auto tables = sent_packets(r.take_actions(), "a", PacketKind::Routes);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].payload[0], 1);
  auto recs = decode_records(tables[0]);
  std::vector<std::pair<std::uint64_t, int>> got;
  for (const auto& rec : recs) got.emplace_back(rec.peer, rec.hops);
  // Own record first, then by hops; the neighbour on "a" is left out (split horizon).
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, int>>{
                     {me.id, 0}, {test_peer(3).id, 1}, {0xA2, 2}, {0xA3, 3}, {0xA1, 4}}));
  // recs[2] is 0xA2, carrying the card version 6 it was given.
  EXPECT_EQ(recs[2].card_version, 6);
  // The link keeps what it was told in send order, so the last entry is 0xA1, the longest path.
  EXPECT_EQ(r.find_link("a")->advertised.back(), 0xA1u);

  // In a triggered advertisement a route is told back to its own link as withdrawn.
  r.advertise_routes("b", {0xA2}, false, false);
  auto back = decode_records(sent_packets(r.take_actions(), "b", PacketKind::Routes).at(0));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].hops, 255);
  // A poisoned entry is not added to the link's advertised list.
  EXPECT_EQ(std::count(r.find_link("b")->advertised.begin(), r.find_link("b")->advertised.end(), 0xA2u), 0);
}

TEST_F(Routes, LargeTablesAreCutInto200RecordPackets) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < 450; ++i) {
    std::uint64_t p = 0x100000 + i;
    r.routes[p] = Route{"b", 0, 0, 1, 2};
    give_card(p);
    ids.push_back(p);
  }
  // 450 ids are split into packets of 200, 200 and 50 records.
  r.advertise_routes("a", ids, false, false);
  auto packets = sent_packets(r.take_actions(), "a", PacketKind::Routes);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(decode_records(packets[0]).size(), 200u);
  EXPECT_EQ(decode_records(packets[2]).size(), 50u);
  // advertised keeps only the newest 400 ids, so the first 50 are dropped and the front is
  // 0x100000 + 50.
  EXPECT_EQ(r.find_link("a")->advertised.size(), 400u);
  EXPECT_EQ(r.find_link("a")->advertised.front(), 0x100000u + 50);
  // A full table stops at the own record and 199 others, in one packet.
  r.routes_by_hops("a");
  auto full = sent_packets(r.take_actions(), "a", PacketKind::Routes);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(decode_records(full[0]).size(), 200u);
}

TEST_F(Routes, GhostsAreNotAdvertisedButTheirCardsAre) {
  const auto& ghost = test_peer(20);
  auto card_packet = [](const std::string& text) {
    return *decode_packet(encode_packet(PacketKind::Card, 1, 0, 0, 9, 9, as_bytes(text)));
  };
  feed_routes("b", false, {{ghost.id, 1, 1, 1}});
  r.handle_packet("b", card_packet(ghost.card));
  r.routes_by_hops("a");
  settle();
  // After the full table to a, a is the only link that was told of the peer; b is where its route
  // came from.
  ASSERT_EQ(r.links_advertised_to(ghost.id), std::vector<std::string>{"a"});
  // Turning ghost: the card goes at once to the links that were told of the
  // peer, and again with every full table, while the tables leave it out.
  r.handle_packet("b", card_packet(make_test_card(*ghost.keys, 2, true)));
  auto actions = r.take_actions();
  ASSERT_EQ(sent_packets(actions, "a", PacketKind::Card).size(), 1u);
  // The card is not sent back over b, the link it came in on.
  EXPECT_TRUE(sent_packets(actions, "b", PacketKind::Card).empty());
  EXPECT_TRUE(r.ghosts.count(ghost.id));
  r.routes_by_hops("a");
  actions = r.take_actions();
  ASSERT_EQ(sent_packets(actions, "a", PacketKind::Card).size(), 1u);
  for (const auto& rec : decode_records(sent_packets(actions, "a", PacketKind::Routes).at(0)))
    EXPECT_NE(rec.peer, ghost.id);
  // Back to visible: no unasked card.
  r.handle_packet("b", card_packet(make_test_card(*ghost.keys, 3, false)));
  EXPECT_TRUE(sent_packets(r.take_actions(), "a", PacketKind::Card).empty());
  EXPECT_FALSE(r.ghosts.count(ghost.id));
}

TEST_F(Routes, AdvertisementIntervalDoublesWhenQuietAndHalvesOnChange) {
  // A fresh router with no links, so only its periodic timer runs.
  Router x(me.id, seed_generator(3));
  std::vector<std::uint64_t> dues;
  auto next_periodic = [&] {
    for (const auto& t : x.timers)
      if (std::holds_alternative<RouterTimer::Periodic>(t.kind)) return t.due;
    return std::uint64_t{0};
  };
  dues.push_back(next_periodic());
  for (int i = 0; i < 4; ++i) {
    x.advance_to(next_periodic());
    x.run_due_timers();
    dues.push_back(next_periodic());
  }
  // Changed starts set, so the first period stays 15 s; then 30, 60, 60.
  EXPECT_EQ(dues, (std::vector<std::uint64_t>{15'000, 30'000, 60'000, 120'000, 180'000}));
  // Each periodic run bumps own_seq, so four runs give 4.
  EXPECT_EQ(x.own_seq, 4);
  std::vector<std::uint32_t> intervals;
  for (int i = 0; i < 3; ++i) {
    // Marking a change before each run halves the interval, from 60 s to 30 s and then to 15 s,
    // where it stays.
    x.mark_reachable_changed();
    x.advance_to(next_periodic());
    x.run_due_timers();
    intervals.push_back(x.advert_interval);
  }
  EXPECT_EQ(intervals, (std::vector<std::uint32_t>{30'000, 15'000, 15'000}));
}

TEST_F(Routes, SilentRoutesExpireAndWithdrawnOnesArePruned) {
  r.now = 1'000;
  feed_routes("a", false, {{0xC1, 1, 1, 1}});
  settle();
  // 200 s after the route was last heard it is still live; one millisecond more and the periodic
  // run withdraws it and marks it dirty.
  r.now = 201'000;
  r.run_periodic_advertisement();
  EXPECT_NE(r.routes[0xC1].hops, kWithdrawnHops);  // exactly 200 s: still alive
  r.now = 201'001;
  r.run_periodic_advertisement();
  EXPECT_EQ(r.routes[0xC1].hops, kWithdrawnHops);
  EXPECT_TRUE(r.dirty.count(0xC1));
  // Neighbours bound to a link never expire.
  EXPECT_EQ(r.routes[test_peer(2).id].hops, 1);
  // A withdrawn route stays while dirty; once advertised it goes when older than 4 s.
  r.prune_routes();
  EXPECT_TRUE(r.routes.count(0xC1));
  // The triggered run advertises 0xC1 and clears its dirty mark, so the next prune may remove it.
  // 0xC2 is withdrawn at 201001 and advertised in the same way.
  r.run_triggered_advertisement();
  feed_routes("a", false, {{0xC2, 1, 1, 1}});
  feed_routes("a", false, {{0xC2, 2, 255, 1}});
  r.run_triggered_advertisement();
  r.prune_routes();
  EXPECT_FALSE(r.routes.count(0xC1));
  EXPECT_TRUE(r.routes.count(0xC2));
  // 4000 ms after its withdrawal 0xC2 is kept; one millisecond later it is pruned.
  r.now = 205'001;
  r.prune_routes();
  EXPECT_TRUE(r.routes.count(0xC2));
  r.now = 205'002;
  r.prune_routes();
  EXPECT_FALSE(r.routes.count(0xC2));
}

}  // namespace
}  // namespace sorvane
