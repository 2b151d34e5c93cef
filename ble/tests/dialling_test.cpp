/*
 * Checks the dialling rules and the link table helpers. These cover day numbers and daily tags,
 * the service-data bytes and tag lookup against the set of known peers, and the bound on that set.
 * They also cover when `should_dial` dials or swaps out a link, backoff by close reason, and the
 * time-outs for links and for devices. The helpers build a `Router` at `kOwn` whose links carry
 * only an id, a peer, a creation time and the peer's reported neighbours.
 */
#include <gtest/gtest.h>

#include "sorvane/ble/dialling.h"
#include "sorvane/ble/link_table.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// The router's own id, which `should_dial` must refuse to dial.
constexpr std::uint64_t kOwn = 0x1000;

// `neighbours_neighbours` holds the peers this link's peer reports, and it is what
// `link_redundancy` counts against the other links.
Link bound_link(const std::string& id, std::uint64_t peer, std::uint64_t created,
                std::set<std::uint64_t> neighbours = {}) {
  Link l;
  l.link_id = id;
  l.peer = peer;
  l.created = created;
  l.neighbours_neighbours = std::move(neighbours);
  return l;
}

// Links go to peers 0x2000, 0x2001 and so on, all created at 0, so at the default `now` each link
// is 100,000 ms old.
Router router_with_links(std::size_t n, std::uint64_t now = 100'000) {
  Router r(kOwn, seed_generator(1));
  for (std::size_t i = 0; i < n; ++i) r.links.push_back(bound_link("c:" + std::to_string(i), 0x2000 + i, 0));
  r.now = now;
  return r;
}

// Every route goes through c:0, and only the hop count varies between cases; 255 stands for a
// withdrawn route.
void add_route(Router& r, std::uint64_t peer, std::uint8_t hops) {
  Route route;
  route.link_id = "c:0";
  route.hops = hops;
  r.routes[peer] = route;
}

TEST(DailyTag, FixedPeerAndDay) {
  // 2026-12-13 00:00 UTC is day 20,800; one millisecond earlier is still day 20,799.
  EXPECT_EQ(day_of(1'797'120'000'000LL), 20'800u);
  EXPECT_EQ(day_of(1'797'120'000'000LL - 1), 20'799u);
  // Negative times clamp to day 0 instead of going below it.
  EXPECT_EQ(day_of(-5), 0u);
  // SHA-256(01 23 45 67 89 ab cd ef || 00 00 00 00 00 00 4f d3) begins e3 3a 21 db (Python's hashlib).
  EXPECT_EQ(daily_tag(0x0123456789abcdefULL, 20'435), 0xe33a21dbu);
  // A different day gives a different tag for the same peer, so tags rotate daily.
  EXPECT_NE(daily_tag(0x0123456789abcdefULL, 20'436), 0xe33a21dbu);
}

TEST(DailyTag, ServiceDataParsing) {
  // The layout is a version byte 2, a big-endian 4-byte tag and a link count; trailing bytes such
  // as the 99 are ignored.
  auto sd = parse_service_data(Bytes{2, 0x12, 0x34, 0x56, 0x78, 3, 99});
  ASSERT_TRUE(sd);
  EXPECT_EQ(sd->tag, 0x12345678u);
  EXPECT_EQ(sd->links, 3);
  // A missing link-count byte and a version other than 2 are both rejected.
  EXPECT_FALSE(parse_service_data(Bytes{2, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_FALSE(parse_service_data(Bytes{1, 0x12, 0x34, 0x56, 0x78, 3}));
  EXPECT_EQ(encode_service_data(0x12345678, 3), (Bytes{2, 0x12, 0x34, 0x56, 0x78, 3}));
}

TEST(DailyTag, TableRebuildsOnNewDayAndWhenStale) {
  // The table caches tags for a single day. `resolve_tag` rebuilds it from the known ids only when
  // the day asked for differs from `t.day`, or when `t.day` is `kStaleTagDay`.
  TagTable t;
  KnownIds known;
  known.name({7}, true);
  known.hear(8);
  EXPECT_EQ(resolve_tag(t, known, 100, daily_tag(7, 100)), 7u);
  EXPECT_EQ(resolve_tag(t, known, 100, daily_tag(8, 100)), 8u);
  EXPECT_EQ(t.day, 100u);
  // A peer learnt later is not found until the table is marked stale.
  EXPECT_TRUE(known.hear(9));
  // `hear` reports a new id but does not rebuild the table; the caller has to mark it stale.
  EXPECT_EQ(resolve_tag(t, known, 100, daily_tag(9, 100)), std::nullopt);
  t.day = kStaleTagDay;
  EXPECT_EQ(resolve_tag(t, known, 100, daily_tag(9, 100)), 9u);
  // Yesterday's tags stop resolving on the next day.
  EXPECT_EQ(resolve_tag(t, known, 101, daily_tag(7, 100)), std::nullopt);
  EXPECT_EQ(resolve_tag(t, known, 101, daily_tag(7, 101)), 7u);
  // A rebuild keeps only the ids held now.
  EXPECT_TRUE(known.name({}, true));
  t.day = kStaleTagDay;
  EXPECT_EQ(resolve_tag(t, known, 101, daily_tag(7, 101)), std::nullopt);
  EXPECT_EQ(resolve_tag(t, known, 101, daily_tag(8, 101)), 8u);
  TagTable empty;
  // With no known ids nothing resolves, not even tag 0.
  EXPECT_EQ(resolve_tag(empty, KnownIds{}, 5, 0), std::nullopt);
}

// A neighbour making up ids for ever: the heard ones stay at the router's
// bound, the latest kept; the named ones stay whatever comes, until a whole
// list from the application leaves them out.
TEST(KnownIds, HeardIdsStayWithinTheBoundAndNamedOnesUntilAWholeListDropsThem) {
  // `name(list, whole)` and `hear` return whether the held set changed. A whole list replaces the
  // named ids, a partial list adds to them, and hearing an id that is already named or heard
  // changes nothing.
  KnownIds known;
  const std::uint64_t kFlood = 1'000'000;
  EXPECT_TRUE(known.name({1, 2, 3}, true));
  EXPECT_FALSE(known.name({3, 2, 1}, true)) << "the same list changes nothing";
  EXPECT_TRUE(known.name({4}, false));
  EXPECT_FALSE(known.name({4}, false));
  EXPECT_FALSE(known.hear(2)) << "named already";
  // After 3k heard ids, where k is kMaxKnownPeers, only the last k are held: kFlood through
  // kFlood+2k-1 are evicted, oldest first. Named ids do not count against k.
  for (std::uint64_t n = 0; n < 3 * kMaxKnownPeers; ++n) EXPECT_TRUE(known.hear(kFlood + n)) << n;
  EXPECT_EQ(known.held(), 4 + kMaxKnownPeers);
  for (std::uint64_t id : {1, 2, 3, 4}) EXPECT_TRUE(known.contains(id)) << id;
  EXPECT_FALSE(known.contains(kFlood));
  EXPECT_FALSE(known.contains(kFlood + 2 * kMaxKnownPeers - 1));
  EXPECT_TRUE(known.contains(kFlood + 2 * kMaxKnownPeers));
  EXPECT_TRUE(known.contains(kFlood + 3 * kMaxKnownPeers - 1));
  EXPECT_FALSE(known.hear(kFlood + 3 * kMaxKnownPeers - 1)) << "heard already";

  // The application dropped 3 and 4 from its store: a whole list without them.
  EXPECT_TRUE(known.name({1, 2, kFlood}, true));
  EXPECT_FALSE(known.contains(3));
  EXPECT_FALSE(known.contains(4));
  EXPECT_TRUE(known.contains(kFlood));
  std::set<std::uint64_t> listed;
  std::size_t calls = 0;
  known.for_each([&](std::uint64_t id) {
    listed.insert(id);
    ++calls;
  });
  EXPECT_EQ(calls, listed.size()) << "each id once";
  EXPECT_EQ(listed.size(), 3 + kMaxKnownPeers);
}

// The cases pin each boundary: a signal of -88 dBm dials and -89 does not, and an advertiser with
// 4 links is accepted while one with 5 is not. The remaining cases vary our own link count against
// the hop count to the advertised peer.
TEST(ShouldDial, Thresholds) {
  struct Case {
    const char* what;
    std::size_t links;
    std::optional<std::uint8_t> route_hops;  // to the advertised peer; none: unknown peer
    std::int32_t rssi;
    std::uint64_t adv_links;
    bool dial;
  };
  const Case cases[] = {
      {"weak signal", 0, std::nullopt, -89, 0, false},
      {"weakest accepted", 0, std::nullopt, -88, 0, true},
      {"busy advertiser", 0, std::nullopt, -50, 5, false},
      {"four links advertised", 0, std::nullopt, -50, 4, true},
      {"two links, neighbour-of-neighbour", 2, 2, -50, 0, true},
      {"three links, 2 hops", 3, 2, -50, 0, true},
      {"three links, 1 hop", 3, 1, -50, 0, false},
      {"three links, unknown peer", 3, std::nullopt, -50, 0, true},
      {"four links, withdrawn route", 4, 255, -50, 0, true},
      {"five links, 2 hops", 5, 2, -50, 0, false},
      {"five links, no redundancy", 5, 3, -50, 0, false},
  };
  for (const auto& c : cases) {
    // Links created at 0 with `now` at 100,000 are all old enough to be swapped.
    Router r = router_with_links(c.links);
    std::optional<std::uint64_t> peer;
    if (c.route_hops) {
      peer = 0x9999;
      add_route(r, *peer, *c.route_hops);
    }
    EXPECT_EQ(should_dial(r, peer, c.rssi, c.adv_links).dial, c.dial) << c.what;
  }
}

TEST(ShouldDial, NeverOwnIdOrExistingNeighbour) {
  Router r = router_with_links(1);
  // Even at a strong signal with a single link, the own id and the peer of c:0 are refused, while
  // a new peer is dialled.
  EXPECT_FALSE(should_dial(r, kOwn, -40, 0).dial);
  EXPECT_FALSE(should_dial(r, 0x2000, -40, 0).dial);
  EXPECT_TRUE(should_dial(r, 0x3000, -40, 0).dial);
}

TEST(ShouldDial, SwapsTheLaterMostRedundantOldLink) {
  // With five links and the peer three hops away, dialling is possible only by dropping one link.
  Router r(kOwn, seed_generator(1));
  r.now = 200'000;
  // Peers of c:1 and c:3 are each reported by two other neighbours; c:4 is too young.
  r.links.push_back(bound_link("c:0", 10, 0, {11, 13}));
  r.links.push_back(bound_link("c:1", 11, 0, {13}));
  r.links.push_back(bound_link("c:2", 12, 0, {11, 13, 14}));
  r.links.push_back(bound_link("c:3", 13, 0, {}));
  r.links.push_back(bound_link("c:4", 14, r.now - 60'000, {}));
  add_route(r, 0x9999, 3);

  // At least 30,000 ms must pass since the last swap; at 29,999 ms the call refuses and leaves
  // `last_swap` untouched.
  r.last_swap = r.now - 29'999;
  EXPECT_FALSE(should_dial(r, 0x9999, -50, 0).dial);
  EXPECT_EQ(r.last_swap, r.now - 29'999);

  r.last_swap = r.now - 30'000;
  // At exactly 30,000 ms it swaps and stamps `last_swap` with `now`.
  auto d = should_dial(r, 0x9999, -50, 0);
  EXPECT_TRUE(d.dial);
  // c:1 has redundancy 2 (c:0 and c:2), c:3 has 3 (c:0, c:1, c:2); c:4 (redundancy 1) is 60,000 ms old: not more.
  EXPECT_EQ(d.drop, "c:3");
  EXPECT_EQ(r.last_swap, r.now);

  // Redundancy counts the other links whose reported neighbours include this link's peer: peer 11
  // appears in c:0 and c:2, giving 2, and peer 14 only in c:2, giving 1.
  EXPECT_EQ(link_redundancy(r.links, r.links[1]), 2u);
  EXPECT_EQ(link_redundancy(r.links, r.links[4]), 1u);
}

TEST(ShouldDial, TieGoesToTheLaterLink) {
  Router r(kOwn, seed_generator(1));
  r.now = 200'000;
  r.links.push_back(bound_link("c:0", 10, 0, {11}));
  r.links.push_back(bound_link("c:1", 11, 0, {10}));
  r.links.push_back(bound_link("c:2", 12, 0, {}));
  r.links.push_back(bound_link("c:3", 13, 0, {}));
  r.links.push_back(bound_link("c:4", 14, 0, {}));
  // c:0 and c:1 each have redundancy 1 and the rest have 0. With no peer, dialling needs a swap,
  // and the tie drops c:1, the later of the two in `links`.
  auto d = should_dial(r, std::nullopt, -50, 0);
  EXPECT_TRUE(d.dial);
  EXPECT_EQ(d.drop, "c:1");
}

TEST(LinkTable, BackoffByReason) {
  // A link that was up backs off 10 s whatever the reason. A failed dial backs off 5 s after a
  // failed connect, 60 s without the service, and 30 s after a timeout or failed discovery.
  struct Case { bool up; const char* reason; std::chrono::seconds backoff; };
  for (auto c : {Case{false, "connect failed", 5s}, Case{false, "no Sorvane service", 60s},
                 Case{false, "connect timed out", 30s}, Case{false, "discovery failed", 30s},
                 Case{true, "write failed", 10s}, Case{true, "connect failed", 10s}}) {
    EXPECT_EQ(closed_backoff(c.up, c.reason), c.backoff) << c.reason;
  }
}

TEST(LinkTable, TimeOutsAreStrict) {
  // `now` starts 10,000 s past the epoch so that every subtraction below stays after it.
  const Instant now = Instant{} + 10'000s;
  LinkTable t;
  auto rec = [](bool up, Instant since, Instant activity) {
    LinkRecord r;
    r.address = "AA";
    r.up = up;
    r.since = since;
    r.last_activity = activity;
    return r;
  };
  // An up link ends after more than 150 s without activity, and a dial ends more than 15 s after
  // `since`. Exactly at each limit the link is kept, and times after `now` never end it.
  t["c:up-kept"] = rec(true, now - 1000s, now - 150s);
  t["c:up-late"] = rec(true, now - 1000s, now - 150s - 1ms);
  t["c:dial-kept"] = rec(false, now - 15s, now - 15s);
  t["c:dial-late"] = rec(false, now - 15s - 1ms, now);
  t["c:future"] = rec(true, now + 5s, now + 5s);
  auto out = timed_out_links(t, now);
  ASSERT_EQ(out.size(), 2u);
  // Results come as (link id, address) pairs in link-id order.
  EXPECT_EQ(out[0].first, "c:dial-late");
  EXPECT_EQ(out[1].first, "c:up-late");
  EXPECT_EQ(out[1].second, "AA");
  // Elapsed time is truncated to whole seconds, so 12.7 s gives 12, and a time after `now` gives
  // 0.
  EXPECT_EQ(whole_seconds_since(now - 12'700ms, now), 12u);
  EXPECT_EQ(whole_seconds_since(now + 1s, now), 0u);
}

TEST(LinkTable, DevicesNotHeardForHalfAMinuteAreForgotten) {
  const Instant now = Instant{} + 10'000s;
  const BleAddress kept{1}, late{2}, future{3}, latest{4};
  // A device is dropped when more than 30 s have passed since it was heard. Its address is
  // returned and it is erased from `seen`; exactly 30 s keeps it.
  SeenDevices seen{{kept, now - 30s}, {late, now - 30s - 1ms}, {future, now + 5s}, {latest, now}};
  EXPECT_EQ(forget_quiet_devices(seen, now), std::vector<BleAddress>{late});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen.contains(kept) && seen.contains(future) && seen.contains(latest));
  // Heard again, a device counts from then on; a time later than now counts as none elapsed.
  seen[kept] = now + 1ms;
  EXPECT_EQ(forget_quiet_devices(seen, now + 30s), std::vector<BleAddress>{});
  EXPECT_EQ(forget_quiet_devices(seen, now + 30s + 1ms), std::vector<BleAddress>{latest});
  EXPECT_EQ(forget_quiet_devices(seen, now + 30s + 2ms), std::vector<BleAddress>{kept});
  EXPECT_EQ(forget_quiet_devices(seen, now + 35s), std::vector<BleAddress>{});
  // The device heard at now + 5 s survives up to now + 35 s and goes 1 ms later, leaving the map
  // empty.
  EXPECT_EQ(forget_quiet_devices(seen, now + 35s + 1ms), std::vector<BleAddress>{future});
  EXPECT_TRUE(seen.empty());
}

TEST(LinkTable, ReachableRecords) {
  // Peer 1 is both in `signal` and `visible`, peer 2 only in `signal`, and peer 3 only in
  // `visible`.
  std::map<std::uint64_t, std::int32_t> signal{{1, -55}, {2, -70}};
  std::set<std::uint64_t> visible{1, 3};
  // A signal is reported only for a peer that is both in `signal` and in `visible`; the last field
  // follows `visible` alone.
  EXPECT_EQ(reachable_record(1, 1, signal, visible), (ReachablePeer{1, 1, -55, true}));
  EXPECT_EQ(reachable_record(2, 2, signal, visible), (ReachablePeer{2, 2, std::nullopt, false}));
  EXPECT_EQ(reachable_record(3, 1, signal, visible), (ReachablePeer{3, 1, std::nullopt, true}));
  // Addresses print as six upper-case hex pairs joined by colons, in byte order.
  EXPECT_EQ(address_text({0x0a, 0xbc, 0, 1, 2, 0xff}), "0A:BC:00:01:02:FF");
}

}  // namespace
}  // namespace sorvane
