// The fixture of messaging tests: complete applications joined by the radio
// stand-in exchange cards, see each other come and go, and get payloads as
// the link layer would hand them over.
#include "sorvane/testing/app_mesh.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <thread>

#include "messenger_test_util.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/sending.h"

namespace sorvane {
namespace {

using namespace app_test;

TEST(AppMesh, CardsFlowBothWaysAndACutLinkLeaves) {
  // The link options give both ends a direct neighbour at one hop with a signal of -58. Cards only
  // flow once each node has a name.
  AppMesh mesh(2);
  const auto started = std::chrono::steady_clock::now();
  mesh.name(0, "Ann");
  mesh.name(1, "Ben");
  mesh.link(0, 1, {.hops = 1, .rssi = -58});

  // eventually polls until the condition holds or gives up. Both directions are needed because
  // each side must receive and store the other's card.
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.reaches(0, 1) && mesh.reaches(1, 0); }));
  // For each direction, the stored row carries the other's name. Its card bytes verify to the
  // other's id, and the live reachability entry repeats the link's hops and signal.
  for (auto [self, other, name] : {std::tuple{0, 1, "Ben"}, std::tuple{1, 0, "Ann"}}) {
    auto row = get_peer(*db_lock(mesh[self]), mesh.id_text(other));
    ASSERT_TRUE(row.has_value()) << self;
    EXPECT_EQ(row->name, name);
    auto id = verify_card(std::string(row->card.begin(), row->card.end()));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->id, mesh.id(other));
    auto seen = live_lock(mesh[self])->reachable.at(mesh.id_text(other));
    EXPECT_EQ(seen.hops, 1);
    EXPECT_EQ(seen.rssi, -58);
    EXPECT_TRUE(seen.visible);
  }

  // Cutting the link must drop reachability on both sides, and restoring it must bring both back.
  mesh.cut(0, 1);
  EXPECT_TRUE(AppMesh::eventually([&] { return !mesh.reaches(0, 1) && !mesh.reaches(1, 0); }));
  mesh.restore(0, 1);
  EXPECT_TRUE(AppMesh::eventually([&] { return mesh.reaches(0, 1) && mesh.reaches(1, 0); }));
  // The whole exchange, including the cut and restore, must finish within one second of real time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(AppMesh, AnUnnamedNodeIsOffTheAirAndAGhostIsNotVisible) {
  AppMesh mesh(3);
  mesh.name(0, "Ann");
  // Node 1 is linked but never named, so it sends no card. Node 2 is three hops out and given no
  // signal value.
  mesh.link(0, 1);
  mesh.link(0, 2, {.hops = 3});
  // Node 2 gets a name through save_profile instead of mesh.name, with visible turned off. That is
  // enough for it to send a card that node 0 stores as not visible.
  CardFields ghost = live_lock(mesh[2])->me;
  ghost.name = "Cy";
  ghost.visible = false;
  save_profile(mesh[2], ghost);
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.reaches(0, 2); }));
  auto seen = live_lock(mesh[0])->reachable.at(mesh.id_text(2));
  EXPECT_FALSE(seen.visible);
  EXPECT_EQ(seen.hops, 3);
  EXPECT_FALSE(seen.rssi.has_value()) << "a signal only for a direct neighbour";
  EXPECT_FALSE(mesh.reaches(0, 1)) << "node 1 has no name, so no card";
  // The unnamed node 1 is unreachable from node 0, and it reaches nobody either.
  EXPECT_TRUE(live_lock(mesh[1])->reachable.empty());
}

TEST(AppMesh, SendsAnswerAsTheLinkLayerAndDeliverWithOriginAndHops) {
  std::vector<std::shared_ptr<RecordingMessaging>> messaging;
  // recording fills messaging with one RecordingMessaging per node, indexed like the nodes. Each
  // one records the payloads the link layer hands up at that node.
  AppMesh mesh(3, recording(messaging));
  for (std::size_t i = 0; i < 3; ++i) mesh.name(i, "node");
  mesh.link(0, 1, {.hops = 2});
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.reaches(0, 1); }));

  // Runs ble_request to completion on the mesh and returns the link layer's answer: true when the
  // send went out along a route, false when none exists.
  auto send = [&](std::size_t from, std::uint64_t to, std::string text, bool flood) {
    bool answer = false;
    mesh.run([&]() -> Task<void> { answer = co_await ble_request(mesh[from].ble, to_bytes(text), to, flood); }());
    return answer;
  };
  EXPECT_TRUE(send(0, mesh.id(1), "hello", false));
  // Node 2 has no link at all, so even a flood answers false and node 2 records nothing.
  EXPECT_FALSE(send(0, mesh.id(2), "nobody on the way", true)) << "a flood finds nobody a route does not";
  ASSERT_TRUE(AppMesh::eventually([&] { return messaging[1]->payloads().size() == 1; }));
  auto got = messaging[1]->payloads()[0];
  EXPECT_EQ(got.payload, to_bytes("hello"));
  EXPECT_EQ(got.from, mesh.id(0));
  // Delivery reports the origin node and the hop count set on the link (2), not a count of actual
  // relays.
  EXPECT_EQ(got.hops, 2);
  EXPECT_TRUE(messaging[2]->payloads().empty());

  // With duplication at 1.0, one send arrives twice, taking node 0's count from 0 to 2.
  mesh.radio().set_duplicates(1.0);
  EXPECT_TRUE(send(1, mesh.id(0), "twice", false));
  EXPECT_TRUE(AppMesh::eventually([&] { return messaging[0]->payloads().size() == 2; }));
  mesh.radio().set_duplicates(0.0);
  // With loss at 1.0, the send is still answered true because a route exists. Only the later
  // "after" arriving as the third payload shows the "lost" one never arrived.
  mesh.radio().set_loss(1.0);
  EXPECT_TRUE(send(1, mesh.id(0), "lost", false)) << "sent along a route, lost in the air";
  mesh.radio().set_loss(0.0);
  EXPECT_TRUE(send(1, mesh.id(0), "after", false));
  ASSERT_TRUE(AppMesh::eventually([&] { return messaging[0]->payloads().size() == 3; }));
  EXPECT_EQ(messaging[0]->payloads()[2].payload, to_bytes("after"));
}

// settle() returns only once everything a step started is done: a text
// relayed over two hops is then stored by its receiver and acknowledged at
// its sender with no further wait, every time; and work still running keeps
// the mesh from being quiet.
TEST(AppMesh, SettleReturnsOnceEverythingTheLastStepStartedIsDone) {
  AppMesh mesh(3);
  // Relaying is turned on so that nodes 0 and 2, linked only through node 1, reach each other.
  mesh.radio().set_relaying(4);
  for (std::size_t i = 0; i < 3; ++i) mesh.name(i, "node" + std::to_string(i));
  mesh.link(0, 1);
  mesh.link(1, 2);
  // settle returns true only once every piece of work the last steps started has finished.
  ASSERT_TRUE(mesh.settle());
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = 0; b < 3; ++b) {
      if (a != b) {
        // Every ordered pair, including the two ends of the chain, must be reachable and have a
        // stored peer row before messages are sent.
        ASSERT_TRUE(mesh.reaches(a, b) && get_peer(*db_lock(mesh[a]), mesh.id_text(b))) << a << " " << b;
      }
    }
  }

  for (int i = 0; i < 30; ++i) {
    // Even rounds send from 0 to 2 and odd rounds from 2 to 0, so both directions of the two-hop
    // relay are exercised.
    const std::size_t from = i % 2 == 0 ? 0 : 2, to = 2 - from;
    Message row = text_message(new_message_id(), mesh.id_text(to), mesh.time().wall_ms(), true, kStatusQueued);
    row.sender = mesh.id_text(from);
    // The queued row is stored at the sender first. The check below reads that same row back and
    // expects its status to have become kStatusDelivered.
    ASSERT_TRUE(insert_message(*db_lock(mesh[from]), row));
    mesh.run(transmit_message(mesh[from], row.convo, row, 0));
    // Right after settle, the receiver must already hold the message and the sender must already
    // show it delivered, with no polling. That is what the 30 rounds repeat.
    ASSERT_TRUE(mesh.settle());
    EXPECT_TRUE(get_message(*db_lock(mesh[to]), row.id).has_value()) << i;
    auto sent = get_message(*db_lock(mesh[from]), row.id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->status, kStatusDelivered) << i;
    mesh.advance(Millis(700));
  }

  // The posted job spins on the mesh executor until released. quiet must stay false both while it
  // is only queued and once it runs, and settle succeeds after the release.
  std::atomic<bool> release{false}, running{false};
  boost::asio::post(mesh.executor(), [&] {
    running = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(mesh.quiet());
  ASSERT_TRUE(AppMesh::eventually([&] { return running.load(); }));
  EXPECT_FALSE(mesh.quiet());
  release = true;
  EXPECT_TRUE(mesh.settle());
}

// Relaying: only neighbours are linked; a chain of them carries a send hop
// by hop, every hop's transmission seen (and lost) on its own, and the chain
// breaks where a link is cut or a station in it is off the air.
TEST(AppMesh, RelayingCarriesSendsAlongChainsOfNeighbours) {
  std::vector<std::shared_ptr<RecordingMessaging>> messaging;
  // Five nodes, of which node 4 stays unnamed for now. The two routes from 0 to 3 are the chain
  // 0-1-2-3 and the pair 0-4-3, which needs node 4 on the air.
  AppMesh mesh(5, recording(messaging));
  mesh.radio().set_relaying(8);
  for (std::size_t i = 0; i < 4; ++i) mesh.name(i, "node");  // node 4 stays off the air
  mesh.link(0, 1, {.rssi = -51});
  mesh.link(1, 2);
  mesh.link(2, 3);
  mesh.link(0, 4);
  mesh.link(4, 3);
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.reaches(0, 3) && mesh.reaches(3, 0); }));
  auto seen = live_lock(mesh[0])->reachable;
  EXPECT_EQ(seen.at(mesh.id_text(1)).hops, 1);
  EXPECT_EQ(seen.at(mesh.id_text(1)).rssi, -51);
  EXPECT_EQ(seen.at(mesh.id_text(2)).hops, 2);
  EXPECT_EQ(seen.at(mesh.id_text(3)).hops, 3) << "not through node 4, which is off the air";
  EXPECT_FALSE(seen.at(mesh.id_text(3)).rssi.has_value());

  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hops;
  std::pair<std::uint64_t, std::uint64_t> lost_hop{};
  // The drop callback sees every hop's transmission separately and drops the one whose sender and
  // receiver match lost_hop. It records the hops under a mutex, and the filter lasts as long as
  // dropping.
  const auto dropping = mesh.radio().drop_in_scope([&](std::uint64_t from, std::uint64_t to, const Bytes&) {
    std::lock_guard lock(mu);
    hops.emplace_back(from, to);
    return std::pair{from, to} == lost_hop;
  });
  auto send = [&](std::size_t from, std::size_t to, std::string text) {
    bool answer = false;
    mesh.run([&]() -> Task<void> { answer = co_await ble_request(mesh[from].ble, to_bytes(text), mesh.id(to), false); }());
    return answer;
  };
  EXPECT_TRUE(send(0, 3, "along"));
  ASSERT_TRUE(AppMesh::eventually([&] { return messaging[3]->payloads().size() == 1; }));
  EXPECT_EQ(messaging[3]->payloads()[0].from, mesh.id(0));
  EXPECT_EQ(messaging[3]->payloads()[0].hops, 3);
  {
    std::lock_guard lock(mu);
    using P = std::pair<std::uint64_t, std::uint64_t>;
    // A single send from 0 to 3 crosses exactly three hops in chain order. Setting lost_hop
    // afterwards, under the same lock, drops only the middle hop from then on.
    EXPECT_EQ(hops, (std::vector<P>{{mesh.id(0), mesh.id(1)}, {mesh.id(1), mesh.id(2)}, {mesh.id(2), mesh.id(3)}}));
    lost_hop = {mesh.id(1), mesh.id(2)};
  }
  EXPECT_TRUE(send(0, 3, "lost on the middle hop")) << "answered as a route, lost on the way";
  // A later send to node 1 is awaited before checking node 3. Node 3 must still hold only the
  // first payload, because the middle-hop loss stopped the second.
  EXPECT_TRUE(send(0, 1, "first hop only"));
  ASSERT_TRUE(AppMesh::eventually([&] { return messaging[1]->payloads().size() == 1; }));
  EXPECT_EQ(messaging[3]->payloads().size(), 1u);

  // Cutting 1-2 loses both nodes beyond it. Naming node 4 then opens 0-4-3 at two hops, and node 2
  // at three hops via node 3.
  mesh.cut(1, 2);
  ASSERT_TRUE(AppMesh::eventually([&] { return !mesh.reaches(0, 3) && !mesh.reaches(0, 2); }));
  EXPECT_FALSE(send(0, 3, "no chain"));
  mesh.name(4, "relay");
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.reaches(0, 3); }));
  EXPECT_EQ(live_lock(mesh[0])->reachable.at(mesh.id_text(3)).hops, 2) << "through node 4 now";
  EXPECT_EQ(live_lock(mesh[0])->reachable.at(mesh.id_text(2)).hops, 3);
}

TEST(AppMesh, ABlockedPeerIsNotStoredOrReachable) {
  AppMesh mesh(2);
  mesh.name(0, "Ann");
  // Node 0 stores node 1 under the name "Blocked" and flags it blocked before node 1 has a name or
  // a link.
  ASSERT_TRUE(add_peer_if_new(*db_lock(mesh[0]), mesh.id_text(1), "Blocked", "e", 0, {}, {}, 1));
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[0]), mesh.id_text(1), PeerFlag::Blocked, 1));
  mesh.name(1, "Ben");
  mesh.link(0, 1);
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.reaches(1, 0); }));
  // The sleep gives node 0 time to take node 1's card before the negative checks. The card must
  // neither make node 1 reachable nor overwrite the stored name.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(mesh.reaches(0, 1));
  EXPECT_EQ(get_peer(*db_lock(mesh[0]), mesh.id_text(1))->name, "Blocked");
}

}  // namespace
}  // namespace sorvane
