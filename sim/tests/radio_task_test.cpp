// The radio task, step by step on its own strand with manual time: commands,
// link events, dropping links and the ticks. Whole adapter runs through
// start_ble are the radio-run suite (ble/tests/suites/), run over every air.
#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include "sorvane/ble/frames.h"
#include "sorvane/ble/log_names.h"
#include "sorvane/ble/radio_task.h"
#include "sorvane/core/packet.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/mesh_harness.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/waits.h"
#include "sorvane/testing/slack.h"

namespace sorvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint64_t kOwn = 0xA0A0A0A0A0A0A0A0ULL;

class RadioTaskTest : public ::testing::Test {
 public:
  RadioTaskTest() {
    auto [cmd_tx, cmd_rx] = make_channel<BleCommand>();
    auto [ev_tx, ev_rx] = make_channel<BleEvent>();
    handle = std::move(cmd_tx);
    events = std::move(ev_rx);
    task = std::make_unique<RadioTask>(RadioState(kOwn, seed_generator(42), tb.now(), std::move(ev_tx), std::move(cmd_rx)),
                                       nullptr, pool.get_executor(), timebase);
  }
  ~RadioTaskTest() override {
    task.reset();
    pool.join();
  }

  // Runs a step of the task on its strand and waits for it.
  template <class T>
  T on_task(Task<T> t) {
    auto future = asio::co_spawn(strand, std::move(t), asio::use_future);
    if (future.wait_for(slack(10s)) != std::future_status::ready) throw std::runtime_error("the step did not finish");
    return future.get();
  }
  void on_task(std::function<void()> f) {
    on_task([&]() -> Task<int> {
      f();
      co_return 0;
    }());
  }

  std::vector<BleEvent> drain_events() {
    std::vector<BleEvent> out;
    std::optional<BleEvent> ev;
    while (events.try_receive(ev) == RecvStatus::Value) out.push_back(std::move(*ev));
    return out;
  }

  // A record as the dialling step leaves it, optionally brought up with a router link.
  Receiver<Unit> add_record(const std::string& id, bool up, std::size_t mtu = 185) {
    auto [stop_tx, stop_rx] = make_channel<Unit>();
    LinkRecord rec;
    rec.address = id.substr(2);
    rec.stop = std::move(stop_tx);
    rec.since = rec.last_activity = tb.now();
    rec.rssi = -50;
    task->state().links.emplace(id, std::move(rec));
    if (up) {
      auto [w, r] = make_channel<Bytes>();
      writers.push_back(std::move(r));
      task->handle_link_event(LinkEvent{LinkEvent::Up{id, std::move(w), mtu}});
    }
    return std::move(stop_rx);
  }

  asio::thread_pool pool{2};
  asio::strand<asio::thread_pool::executor_type> strand = asio::make_strand(pool);
  std::shared_ptr<ManualTimebase> timebase = std::make_shared<ManualTimebase>();
  ManualTimebase& tb = *timebase;
  BleHandle handle;
  BleEvents events;
  std::unique_ptr<RadioTask> task;
  std::vector<Receiver<Bytes>> writers;
};

Packet sent_packet(const RouterAction& a) {
  auto p = decode_packet(std::get<RouterAction::SendTo>(a.value).packet);
  EXPECT_TRUE(p);
  return p.value_or(Packet{});
}

TEST_F(RadioTaskTest, SendUsesARouteOfAtMostEightHops) {
  struct Case {
    std::uint8_t hops;
    bool flood;
    bool answer;
    std::uint8_t kind;  // 0: nothing queued
    std::uint8_t ttl;
  };
  const Case cases[] = {
      {3, false, true, 5, 5},   {8, false, true, 5, 10}, {1, true, true, 5, 3},
      {9, false, false, 0, 0},  {255, true, false, 6, 8}, {255, false, false, 0, 0},
  };
  add_record("c:L1", true);
  add_record("c:L2", true);
  auto& router = task->state().router;
  router.take_actions();  // the links' own traffic
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.hops));
    Route route;
    route.link_id = "c:L1";
    route.hops = c.hops;
    router.routes[0x5555] = route;
    auto [reply_tx, reply_rx] = make_channel<SendAnswer>();
    on_task(task->handle_command(BleCommand{BleCommand::Send{Bytes{1, 2, 3}, 0x5555, c.flood, reply_tx}}));
    std::optional<SendAnswer> answer;
    ASSERT_EQ(reply_rx.try_receive(answer), RecvStatus::Value);
    EXPECT_EQ(*answer, c.answer ? SendAnswer::Sent : SendAnswer::NotSent);
    auto actions = router.take_actions();
    if (c.kind == 0) {
      EXPECT_TRUE(actions.empty());
      continue;
    }
    ASSERT_EQ(actions.size(), c.kind == 6 ? 2u : 1u);  // a flood goes to every link
    auto p = sent_packet(actions[0]);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.ttl, c.ttl);
    EXPECT_EQ(p.hops, 0);
    EXPECT_EQ(p.destination, 0x5555u);
    EXPECT_EQ(p.origin, kOwn);
    EXPECT_EQ(p.payload, (Bytes{1, 2, 3}));
    if (c.kind == 6) {
      EXPECT_TRUE(router.is_seen(p.message_id));
    }
  }
}

TEST_F(RadioTaskTest, SendAnswersTooLongForAPacketItsLinkCannotFrame) {
  // A packet travels in at most 255 fragments and is at most 32,768 bytes
  // long: 3,315 bytes (255 x 13) at MTU 23, 32,768 at MTU 185.
  struct Case {
    std::size_t mtu;
    std::size_t packet;
    bool sent;
  };
  const Case cases[] = {{185, 32'768, true}, {185, 32'769, false}, {23, 3'315, true}, {23, 3'316, false}};
  auto& router = task->state().router;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mtu) + " " + std::to_string(c.packet));
    const std::string link = "c:M" + std::to_string(c.mtu) + "-" + std::to_string(c.packet);
    add_record(link, true, c.mtu);
    Receiver<Bytes>& frames = writers.back();
    Route route;
    route.link_id = link;
    route.hops = 1;
    router.routes[0x5555] = route;
    router.take_actions();

    Bytes payload(c.packet - kPacketHeaderLen);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
    LogCapture log(kBleLog);
    auto [reply_tx, reply_rx] = make_channel<SendAnswer>();
    on_task(task->handle_command(BleCommand{BleCommand::Send{payload, 0x5555, false, reply_tx}}));
    std::optional<SendAnswer> answer;
    ASSERT_EQ(reply_rx.try_receive(answer), RecvStatus::Value);
    // Not "no route": the sender is told that this link will never take it.
    EXPECT_EQ(*answer, c.sent ? SendAnswer::Sent : SendAnswer::TooLong);

    on_task([&] { task->drain_actions(); });
    if (c.sent) {
      // "Sent" means the whole packet went out in frames the far end joins again.
      PartialTable partials;
      std::optional<Bytes> whole;
      std::optional<Bytes> frame;
      while (!whole && frames.try_receive(frame) == RecvStatus::Value) whole = reassemble_frame(partials, *frame, tb.now());
      ASSERT_TRUE(whole);
      auto packet = decode_packet(*whole);
      ASSERT_TRUE(packet);
      EXPECT_EQ(packet->payload, payload);
      EXPECT_TRUE(log.entries().empty());
    } else {
      EXPECT_EQ(frames.size(), 0u);
      const auto entries = log.entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].level, spdlog::level::warn);
      const std::size_t limit = c.mtu == 23 ? 3'315 : 32'768;
      EXPECT_EQ(entries[0].text, "payload for 0000000000005555 not sent: its packet of " + std::to_string(c.packet) +
                                     " bytes is over the " + std::to_string(limit) + "-byte limit of link " + link);
    }
    task->drop_link(link);
  }

  // A flood goes out on the links that can frame it, and says which could not.
  add_record("c:wide", true, 185);
  add_record("c:narrow", true, 23);
  router.take_actions();
  LogCapture log(kBleLog);
  auto [reply_tx, reply_rx] = make_channel<SendAnswer>();
  on_task(task->handle_command(BleCommand{BleCommand::Send{Bytes(3'316 - kPacketHeaderLen, 1), 0x9999, true, reply_tx}}));
  auto actions = router.take_actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<RouterAction::SendTo>(actions[0].value).link_id, "c:wide");
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text,
            "flood for 0000000000009999: its packet of 3316 bytes is over the 3315-byte limit of 1 of 2 links; "
            "not sent on those");
}

TEST_F(RadioTaskTest, SendOverAGoneLinkFloodsOrDrops) {
  Route route;
  route.link_id = "c:gone";
  route.hops = 2;
  task->state().router.routes[0x7777] = route;
  for (bool flood : {true, false}) {
    auto [reply_tx, reply_rx] = make_channel<SendAnswer>();
    on_task(task->handle_command(BleCommand{BleCommand::Send{Bytes{9}, 0x7777, flood, reply_tx}}));
    std::optional<SendAnswer> answer;
    ASSERT_EQ(reply_rx.try_receive(answer), RecvStatus::Value);
    EXPECT_EQ(*answer, SendAnswer::NotSent);
    EXPECT_TRUE(task->state().router.take_actions().empty());  // no link: nothing queued, even flooded
  }
}

TEST_F(RadioTaskTest, LinkUpSetsChunkSizeOnlyForKnownDevices) {
  struct Case { std::size_t mtu, chunk; };
  for (auto c : {Case{23, 20}, Case{185, 182}, Case{517, 512}, Case{10, 20}, Case{2, 20}}) {
    const std::string id = "c:M" + std::to_string(c.mtu);
    add_record(id, true, c.mtu);
    EXPECT_EQ(task->state().links.at(id).chunk_size, c.chunk) << c.mtu;
    EXPECT_TRUE(task->state().links.at(id).up);
    EXPECT_NE(task->state().router.find_link(id), nullptr);
  }
  // An Up for a device without a record makes no router link, and its writer is released.
  auto [w, r] = make_channel<Bytes>();
  task->handle_link_event(LinkEvent{LinkEvent::Up{"c:stranger", std::move(w), 185}});
  EXPECT_EQ(task->state().router.find_link("c:stranger"), nullptr);
  std::optional<Bytes> none;
  EXPECT_EQ(r.try_receive(none), RecvStatus::Closed);
}

TEST_F(RadioTaskTest, ClosedBacksOffByReasonAndDrops) {
  struct Case { const char* reason; bool up; std::chrono::seconds backoff; };
  const Case cases[] = {{kNoService, false, 60s}, {kWriteFailed, true, 10s}, {kConnectTimedOut, false, 30s},
                        {kConnectFailed, false, 5s}};
  for (const auto& c : cases) {
    const std::string id = std::string("c:") + c.reason;
    add_record(id, c.up);
    task->handle_link_event(LinkEvent{LinkEvent::Closed{id, c.reason}});
    EXPECT_EQ(task->state().backoff.at(id.substr(2)), tb.now() + c.backoff) << c.reason;
    EXPECT_EQ(task->state().links.count(id), 0u);
    EXPECT_EQ(task->state().router.find_link(id), nullptr);
  }
}

TEST_F(RadioTaskTest, DropLinkStopsTheTaskAndForgetsTheDial) {
  auto stop_dialling = add_record("c:D", false);
  auto stop_up = add_record("c:U", true);
  task->state().dial_in_flight = "c:D";

  task->drop_link("c:other");  // unknown: the dial in flight stays
  EXPECT_EQ(task->state().dial_in_flight, "c:D");

  task->drop_link("c:D");
  EXPECT_FALSE(task->state().dial_in_flight);
  std::optional<Unit> signal;
  EXPECT_EQ(stop_dialling.try_receive(signal), RecvStatus::Value);

  task->drop_link("c:U");
  EXPECT_EQ(task->state().router.find_link("c:U"), nullptr);
  EXPECT_EQ(stop_up.try_receive(signal), RecvStatus::Value);
  task->drop_link("c:U");  // a second time changes nothing
  EXPECT_TRUE(task->state().links.empty());
}

TEST_F(RadioTaskTest, FramesReachTheRouterOnlyOverItsLinks) {
  add_record("c:pre", false);
  add_record("c:up", true);
  auto& router = task->state().router;
  tb.advance(5s);
  task->router_tick();
  // Kind 7 is dropped by the dispatcher, but the link still counts it as heard.
  Bytes frame{0};
  auto packet = encode_packet(7, 1, 0, 0, 1, 1, {});
  frame.insert(frame.end(), packet.begin(), packet.end());
  task->handle_link_event(LinkEvent{LinkEvent::Frame{"c:up", frame}});
  task->handle_link_event(LinkEvent{LinkEvent::Frame{"c:pre", frame}});
  task->handle_link_event(LinkEvent{LinkEvent::Frame{"c:nobody", frame}});
  EXPECT_EQ(router.find_link("c:up")->last_received, router.now);
  EXPECT_EQ(task->state().links.at("c:up").frames_in, 1u);
  EXPECT_EQ(task->state().links.at("c:pre").frames_in, 1u);
  EXPECT_EQ(router.find_link("c:pre"), nullptr);
}

TEST_F(RadioTaskTest, SweepTimesOutBacksOffAndHousekeeps) {
  add_record("c:hang", false);
  add_record("c:quiet", true);
  auto& s = task->state();
  for (int i = 0; i < 513; ++i) {
    s.seen.emplace(BleAddress{1, 2, 3, 4, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}, tb.now());
  }
  ASSERT_EQ(s.seen.size(), 513u);
  s.backoff["OLD"] = tb.now();

  tb.advance(15s);
  on_task(task->sweep_tick());
  EXPECT_EQ(s.links.size(), 2u);  // 15 s is not more than 15 s
  EXPECT_EQ(s.backoff.count("OLD"), 0u);
  EXPECT_TRUE(s.seen.empty());

  tb.advance(1ms);
  on_task(task->sweep_tick());
  EXPECT_EQ(s.links.count("c:hang"), 0u);
  EXPECT_EQ(s.backoff.at("hang"), tb.now() + 30s);
  s.links.at("c:quiet").last_activity = tb.now();  // a frame just came
  tb.advance(150s);
  on_task(task->sweep_tick());
  EXPECT_EQ(s.links.count("c:quiet"), 1u);  // exactly 150 s quiet: kept
  tb.advance(1ms);
  on_task(task->sweep_tick());
  EXPECT_EQ(s.links.count("c:quiet"), 0u);
  EXPECT_EQ(s.backoff.count("hang"), 0u);  // its 30 s have passed
}

TEST_F(RadioTaskTest, ReportOnlyWhenChangedAndAlsoWhenEmpty) {
  task->report_tick();
  EXPECT_TRUE(drain_events().empty());
  task->state().changed = true;
  task->report_tick();
  task->report_tick();
  auto evs = drain_events();
  ASSERT_EQ(evs.size(), 1u);
  auto* r = std::get_if<BleEvent::Reachable>(&evs[0].value);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->peers.empty());
}

TEST_F(RadioTaskTest, ANeighbourIsReportedWithItsSignalAndGhostsAreInvisible) {
  auto peer = make_test_identity(7, 1, /*ghost=*/true);
  add_record("c:N", true);
  auto& router = task->state().router;
  router.handle_hello("c:N", as_bytes(peer.card));
  task->drain_actions();
  task->handle_link_event(LinkEvent{LinkEvent::Rssi{"c:N", -71}});
  task->report_tick();
  auto evs = drain_events();
  // The card came in as a Peer event, then the reachable list.
  ASSERT_GE(evs.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<BleEvent::Peer>(evs[0].value));
  EXPECT_EQ(std::get<BleEvent::Peer>(evs[0].value).identity.id, peer.id);
  EXPECT_TRUE(task->state().known_peers.contains(peer.id));
  EXPECT_EQ(task->state().tags.day, kStaleTagDay);
  auto& list = std::get<BleEvent::Reachable>(evs.back().value).peers;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (ReachablePeer{peer.id, 1, -71, false}));
}

// A neighbour sending the cards of made-up ids for ever: the radio keeps no
// more of them than the router's bound, and every person the application
// named, until its whole list leaves one out.
TEST_F(RadioTaskTest, KnownIdsKeepTheApplicationsPeopleAndABoundOfHeardOnes) {
  auto& s = task->state();
  on_task(task->handle_command(BleCommand{BleCommand::KnownPeers{{0xA1, 0xA2}, true}}));
  const std::uint64_t first = 0x1000000;
  const std::size_t flood = kMaxKnownPeers + 500;
  for (std::size_t n = 0; n < flood; ++n) {
    Identity made_up;
    made_up.id = first + n;
    s.router.actions.push_back(RouterAction{RouterAction::Peer{std::move(made_up), Bytes{1}}});
  }
  on_task([&] { task->drain_actions(); });
  std::size_t cards = 0;
  for (const auto& ev : drain_events()) cards += std::holds_alternative<BleEvent::Peer>(ev.value) ? 1 : 0;
  EXPECT_EQ(cards, flood) << "every card still goes to the application";
  EXPECT_EQ(s.known_peers.held(), 2 + kMaxKnownPeers);
  EXPECT_TRUE(s.known_peers.contains(0xA1));
  EXPECT_TRUE(s.known_peers.contains(0xA2));
  EXPECT_TRUE(s.known_peers.contains(first + flood - 1));
  EXPECT_FALSE(s.known_peers.contains(first));

  // The application's store dropped 0xA1: its next whole list says so, and the
  // tags are made again from what is held now.
  s.tags.day = 100;
  on_task(task->handle_command(BleCommand{BleCommand::KnownPeers{{0xA2}, true}}));
  EXPECT_FALSE(s.known_peers.contains(0xA1));
  EXPECT_TRUE(s.known_peers.contains(0xA2));
  EXPECT_EQ(s.tags.day, kStaleTagDay);
  EXPECT_EQ(resolve_tag(s.tags, s.known_peers, 100, daily_tag(0xA1, 100)), std::nullopt);
  EXPECT_EQ(resolve_tag(s.tags, s.known_peers, 100, daily_tag(0xA2, 100)), 0xA2u);
  EXPECT_LE(s.tags.tags.size(), 1 + kMaxKnownPeers);
  // One named later (the board's author) is added to them.
  on_task(task->handle_command(BleCommand{BleCommand::KnownPeers{{0xA3}}}));
  EXPECT_TRUE(s.known_peers.contains(0xA2));
  EXPECT_TRUE(s.known_peers.contains(0xA3));
}

TEST_F(RadioTaskTest, RequestAnswersFalseWhenTheTaskIsGoneOrSilent) {
  auto [tx, rx] = make_channel<BleCommand>();
  rx.close();  // the radio task has ended
  EXPECT_FALSE(run(pool, ble_request(tx, Bytes{1}, 1, false)));

  // A task that drops the command unanswered.
  auto [tx2, rx2] = make_channel<BleCommand>();
  auto answer = asio::co_spawn(pool, ble_request(tx2, Bytes{1}, 1, false), asio::use_future);
  std::optional<BleCommand> cmd;
  for (int i = 0; i < 200 && rx2.try_receive(cmd) != RecvStatus::Value; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(cmd);
  cmd.reset();
  ASSERT_EQ(answer.wait_for(slack(5s)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

// ---- a whole adapter run over the simulated air only ----

class RadioRunTest : public ::testing::Test, public SimDesk {
 public:
  ~RadioRunTest() override {
    handle.reset();
    adapter.reset();
    manager.reset();
    pool.join();
  }

  void start() {
    auto [h, e] = start_ble(pool.get_executor(), manager, kOwn, timebase);
    handle = std::move(h);
    events = std::move(e);
  }

  // The next status text, moving manual time on by `step` while none comes.
  std::string next_status(Millis step = 0ms, int rounds = 50) {
    for (int i = 0; i < rounds; ++i) {
      std::optional<BleEvent> ev;
      while (events.try_receive(ev) == RecvStatus::Value) {
        if (auto* s = std::get_if<BleEvent::Status>(&ev->value)) return s->text;
        ev.reset();
      }
      std::this_thread::sleep_for(20ms);
      if (step > 0ms) tb.advance(step);
    }
    return "(none)";
  }

  std::shared_ptr<ManualTimebase> timebase = std::make_shared<ManualTimebase>();
  ManualTimebase& tb = *timebase;
  BleHandle handle;
  BleEvents events;
};

TEST_F(RadioRunTest, OnlyADeviceTheSystemHoldsIsDialledWithoutAReading) {
  // Heard without a reading, as a phone the desktop's system already holds a
  // connection to (sorvane-phone --rssi none): the dialling rule takes it.
  auto held = mesh_peripheral("held", std::nullopt, 0x0badcafe, 0);
  // A reading lost from a device the system does not hold: never dialled.
  auto lost = mesh_peripheral("lost", kSimDefaultRssi, 0x0badf00d, 0);
  adapter->set_rssi_hidden(lost->address(), true);
  start();
  EXPECT_EQ(next_status(), kStatusScanning);
  set_card_command(handle, make_test_identity(1).card, 1, false);
  for (int i = 0; i < 300 && held->connected_centrals() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    if (i % 10 == 0) tb.advance(300ms);
  }
  EXPECT_EQ(held->connected_centrals(), 1u);
  // Several dialling rounds later the other one is still left alone.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(10ms);
    tb.advance(500ms);
  }
  EXPECT_EQ(lost->connected_centrals(), 0u);
  held->close();
  lost->close();
}

}  // namespace
}  // namespace sorvane
