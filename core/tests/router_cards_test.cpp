/*
 * Exercises the router's card cache through a fixture whose router holds its own card and is bound
 * to neighbours on links a and b. Cards arrive through handle_packet or handle_hello, are
 * verified, compared by version and cached in r.cards, and raise Peer and ReachableChanged actions
 * that take_actions collects. Route adverts from feed_routes decide which peers' cards may be
 * cached and which are requested. Requests go out in batches and are rate-limited per peer.
 */
#include <gtest/gtest.h>

#include "router_test_util.h"
#include "sorvane/core/base64.h"

namespace sorvane {
namespace {

Packet card_packet(const std::string& text) {
  return *decode_packet(encode_packet(PacketKind::Card, 1, 0, 0, 0xFEED, 3, as_bytes(text)));
}

// The payload is a run of 8-byte peer ids.
Packet request_packet(const Bytes& payload) {
  return *decode_packet(encode_packet(PacketKind::CardRequest, 1, 0, 0, 0xFEED, 4, payload));
}

class RouterCards : public RouterFixture {
 protected:
  void SetUp() override {
    give_own_card();
    bind("a", test_peer(2));
    bind("b", test_peer(3));
    // Drains the actions produced by binding, so each test sees only its own.
    r.take_actions();
  }
};

TEST_F(RouterCards, NewerVersionsReplaceWithWrapAround) {
  const auto& p = test_peer(30);
  // The peer must first be advertised over a link, or its card would be dropped as a stranger's.
  feed_routes("a", false, {{p.id, 1, 1, 1}});
  r.take_actions();
  struct Case { std::uint16_t version; std::uint16_t cached_after; bool changes; };
  // Versions compare with wrap-around: after 65535, 0 counts as newer, and 3 is newer than 0;
  // re-sending 65535 or sending 65534 leaves the cache and the dirty set alone.
  for (auto c : {Case{65535, 65535, true}, Case{65535, 65535, false}, Case{65534, 65535, false},
                 Case{0, 0, true}, Case{3, 3, true}}) {
    // dirty is cleared each round so it shows only this card's effect.
    r.dirty.clear();
    r.handle_packet("a", card_packet(make_test_card(*p.keys, c.version, false)));
    auto actions = r.take_actions();
    // Every verified card reaches the application, newer or not.
    EXPECT_EQ(count_actions<RouterAction::Peer>(actions), 1u) << c.version;
    EXPECT_EQ(r.cards.at(p.id).card_version, c.cached_after) << c.version;
    EXPECT_EQ(r.dirty.count(p.id), c.changes ? 1u : 0u) << c.version;
    EXPECT_EQ(count_actions<RouterAction::ReachableChanged>(actions), c.changes ? 1u : 0u) << c.version;
  }
  EXPECT_EQ(as_text(r.cards.at(p.id).card), make_test_card(*p.keys, 3, false));
}

TEST_F(RouterCards, CardsClaimingUsAreDropped) {
  // Our own card, even at a newer version, and a card re-using our X25519 key under another signing key.
  const auto& other = test_peer(31);
  // Card body carrying our own public key but signed with another peer's key, so its signature
  // still verifies.
  std::string body = "{\"v\":2,\"cv\":9,\"k\":\"" + base64_encode(ByteView(me.keys->pub().data(), 32)) +
                     "\",\"p\":\"" + base64_encode(other.keys->spki()) + "\"}";
  std::string stolen_key = sign_card(*other.keys, body);
  ASSERT_TRUE(verify_card(stolen_key));
  for (const std::string& card : {make_test_card(*me.keys, 50, false), stolen_key}) {
    r.handle_packet("a", card_packet(card));
    r.handle_hello("b", as_bytes(card));
    auto actions = r.take_actions();
    EXPECT_EQ(count_actions<RouterAction::Peer>(actions), 0u);
    // Both the packet path and the hello path must stay silent for either card.
    EXPECT_TRUE(actions.empty());
  }
  // The cached own card keeps version 1, and link b stays bound to its first neighbour.
  EXPECT_EQ(r.cards.at(me.id).card_version, 1);
  EXPECT_EQ(r.find_link("b")->peer, test_peer(3).id);
}

TEST_F(RouterCards, RequestsAreAnsweredForAtMost64CachedIds) {
  std::vector<std::uint64_t> known = {me.id, test_peer(2).id, test_peer(3).id};
  r.ghosts.insert(test_peer(3).id);  // ghosts' cards are still handed out
  struct Case { std::size_t ids; std::size_t extra_bytes; std::size_t answers; };
  // Only the first 64 ids of a request are read: with 100 ids the known ones past place 64 go
  // unanswered, so 3 cards come back; trailing bytes short of a whole id are ignored, as in 1 id
  // plus 4 bytes, or 7 bytes alone.
  for (auto c : {Case{100, 0, 64}, Case{1, 4, 1}, Case{0, 7, 0}, Case{3, 0, 3}}) {
    Bytes payload;
    for (std::size_t i = 0; i < c.ids; ++i) {
      // Known ids at the front and again past the 64th place; unknown ones between.
      std::uint64_t id = (i < 3 || i >= 64) ? known[i % 3] : 0xAB00 + i;
      put_u64(payload, id);
    }
    for (std::size_t i = 0; i < c.extra_bytes; ++i) payload.push_back(0);
    r.handle_packet("a", request_packet(payload));
    auto cards = sent_packets(r.take_actions(), "a", PacketKind::Card);
    // The capped case answers only the three cached ids among the first 64.
    ASSERT_EQ(cards.size(), c.answers == 64 ? 3u : c.answers) << c.ids << " ids";
    for (std::size_t i = 0; i < cards.size(); ++i) {
      EXPECT_EQ(cards[i].ttl, 1);
      EXPECT_EQ(cards[i].origin, me.id);
      // Answers come in the order asked: our own card, then neighbour 2, then neighbour 3.
      EXPECT_EQ(cards[i].payload, r.cards.at(known[i]).card);
    }
  }
}

TEST_F(RouterCards, SeventyWantedIdsGoOutAs64And6) {
  std::vector<RouteRecord> recs;
  // Seventy peers with no cached card, so each one is wanted.
  for (std::uint64_t i = 0; i < 70; ++i) recs.push_back({0xC000 + i, 1, 2, 1});
  r.now = 50'000;
  feed_routes("a", false, recs);
  auto requests = sent_packets(r.take_actions(), "a", PacketKind::CardRequest);
  // Ids go 8 bytes each and at most 64 per request, so 70 splits into 64 and 6.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].payload.size(), 64u * 8);
  EXPECT_EQ(requests[1].payload.size(), 6u * 8);
  std::set<std::uint64_t> asked;
  for (const auto& q : requests)
    for (std::size_t i = 0; i < q.payload.size(); i += 8) asked.insert(get_u64(q.payload.data() + i));
  EXPECT_EQ(asked.size(), 70u);
  // Each asked id is stamped with the time of asking, and the link's wanted set is emptied once
  // the requests are sent.
  EXPECT_EQ(r.card_requested_at.at(0xC000), 50'000u);
  EXPECT_FALSE(r.wanted.count("a"));
}

TEST_F(RouterCards, ReRequestsWaitTenSeconds) {
  const std::uint64_t p = 0xD1;
  r.now = 100'000;
  feed_routes("a", false, {{p, 1, 1, 1}});
  ASSERT_EQ(sent_packets(r.take_actions(), "a", PacketKind::CardRequest).size(), 1u);
  struct Case { std::uint64_t after; bool asked; };
  std::uint64_t last = 100'000;
  // Offsets count from the last request: 5000 and 9999 wait, 10000 asks again and restarts the
  // interval, so 1 after that waits.
  for (auto c : {Case{5'000, false}, Case{9'999, false}, Case{10'000, true}, Case{1, false}}) {
    r.now = last + c.after;
    feed_routes("a", false, {{p, 1, 1, 1}});
    auto asked = !sent_packets(r.take_actions(), "a", PacketKind::CardRequest).empty();
    EXPECT_EQ(asked, c.asked) << c.after;
    if (asked) last = r.now;
  }
  // A cached card of the advertised version is never asked for again.
  r.cards[p] = CachedCard{1, to_bytes("c")};
  r.now += 60'000;
  feed_routes("a", false, {{p, 1, 1, 1}});
  EXPECT_TRUE(sent_packets(r.take_actions(), "a", PacketKind::CardRequest).empty());
  // Advertised version 2 outranks the cached 1, so the card is asked for; 60000 later the wait has
  // long passed.
  feed_routes("a", false, {{p, 1, 1, 2}});
  EXPECT_EQ(sent_packets(r.take_actions(), "a", PacketKind::CardRequest).size(), 1u);
}

TEST_F(RouterCards, ArrivalClearsTheRequestAndWantedSetsDieWithTheirLink) {
  const auto& p = test_peer(32);
  r.now = 10;
  feed_routes("a", false, {{p.id, 1, 1, 1}});
  r.take_actions();
  ASSERT_TRUE(r.card_requested_at.count(p.id));
  r.handle_packet("a", card_packet(p.card));
  // The card's arrival drops the pending request, and the peer, now with both a route and a card,
  // becomes reachable.
  EXPECT_FALSE(r.card_requested_at.count(p.id));
  EXPECT_TRUE(r.reachable_peers().count(p.id));
  r.want_card("b", 0xE1, 1);
  ASSERT_TRUE(r.wanted.count("b"));
  // Removing a link drops what was wanted over it, so take_wanted_cards then yields nothing.
  r.remove_link("b");
  EXPECT_FALSE(r.wanted.count("b"));
  EXPECT_FALSE(r.take_wanted_cards("b"));
}

TEST_F(RouterCards, GhostCardGoesToEveryLinkToldOfThePeer) {
  const auto& p = test_peer(33);
  bind("c", test_peer(4));
  feed_routes("c", false, {{p.id, 1, 1, 1}});
  r.handle_packet("c", card_packet(p.card));
  // routes_by_hops on a and b records that the peer was advertised to those links.
  r.routes_by_hops("a");
  r.routes_by_hops("b");
  auto actions = r.take_actions();
  EXPECT_TRUE(sent_packets(actions, "a", PacketKind::Card).empty());  // a visible card goes nowhere unasked
  EXPECT_EQ(r.links_advertised_to(p.id), (std::vector<std::string>{"a", "b"}));
  // The card made with the flag set is pushed to every link told of the peer, a and b, but not
  // back to c, where it came from.
  r.handle_packet("c", card_packet(make_test_card(*p.keys, 2, true)));
  actions = r.take_actions();
  for (const char* link : {"a", "b"}) {
    auto cards = sent_packets(actions, link, PacketKind::Card);
    ASSERT_EQ(cards.size(), 1u) << link;
    EXPECT_EQ(as_text(cards[0].payload), make_test_card(*p.keys, 2, true));
  }
  EXPECT_TRUE(sent_packets(actions, "c", PacketKind::Card).empty());
}

// Bounds against a neighbour minting identities.
TEST_F(RouterCards, CardsOfStrangersAreDropped) {
  const auto& stranger = test_peer(34);
  r.handle_packet("a", card_packet(stranger.card));
  EXPECT_EQ(count_actions<RouterAction::Peer>(r.take_actions()), 0u);
  EXPECT_FALSE(r.cards.count(stranger.id));
  // Once a neighbour has told us of the peer, even beyond reach, its card is taken.
  feed_routes("a", false, {{stranger.id, 1, 8, 1}});
  EXPECT_FALSE(r.routes.count(stranger.id));
  r.handle_packet("a", card_packet(stranger.card));
  EXPECT_EQ(count_actions<RouterAction::Peer>(r.take_actions()), 1u);
  EXPECT_TRUE(r.cards.count(stranger.id));
}

TEST_F(RouterCards, CacheIsBoundedAndOnlyUnreachableCardsMakeRoom) {
  const std::size_t held = r.cards.size() - 1;  // the two neighbours; our own card does not count
  // Fills the cache to kMaxKnownPeers cards besides our own, stored in order so that 0x10'0000 is
  // the oldest.
  for (std::uint64_t i = 0; i < kMaxKnownPeers - held; ++i) r.store_card(0x10'0000 + i, 1, to_bytes("x"), false);
  ASSERT_EQ(r.cards.size(), kMaxKnownPeers + 1);
  // Full: the oldest card of a peer we cannot reach gives way (the neighbours stay).
  r.store_card(0x20'0000, 1, to_bytes("y"), false);
  EXPECT_EQ(r.cards.size(), kMaxKnownPeers + 1);
  EXPECT_TRUE(r.cards.count(0x20'0000));
  EXPECT_FALSE(r.cards.count(0x10'0000));
  EXPECT_TRUE(r.cards.count(test_peer(2).id));
  // With every cached peer reachable, a new card is not kept.
  for (const auto& [peer, card] : r.cards)
    if (!r.routes.count(peer) && peer != me.id) r.routes[peer] = Route{"a", 0, 0, 1, 3};
  r.store_card(0x30'0000, 1, to_bytes("z"), false);
  EXPECT_FALSE(r.cards.count(0x30'0000));
  EXPECT_EQ(r.cards.size(), kMaxKnownPeers + 1);
  // Newer versions of cached peers are still taken.
  r.store_card(0x20'0000, 2, to_bytes("y2"), false);
  EXPECT_EQ(r.cards.at(0x20'0000).card_version, 2);
}

TEST_F(RouterCards, RouteTableAndLearnedMapsAreBounded) {
  // 25 batches of 200 distinct peers, 5000 in all, arrive over one link.
  for (std::uint64_t batch = 0; batch < 25; ++batch) {
    std::vector<RouteRecord> recs;
    for (std::uint64_t i = 0; i < 200; ++i) recs.push_back({0x40'0000 + batch * 200 + i, 1, 1, 1});
    feed_routes("a", false, recs);
    r.take_actions();
  }
  EXPECT_LE(r.routes.size(), kMaxKnownPeers);
  EXPECT_LE(r.find_link("a")->learned.size(), kMaxKnownPeers);
  EXPECT_LE(r.find_link("a")->neighbours_neighbours.size(), kMaxKnownPeers);
  // Known routes keep being updated when the table is full.
  feed_routes("a", false, {{0x40'0000, 7, 2, 1}});
  // Advertised hops 2 plus one for the link gives 3, and the update lands even after the flood.
  EXPECT_EQ(r.routes.at(0x40'0000).hops, 3);
}

}  // namespace
}  // namespace sorvane
