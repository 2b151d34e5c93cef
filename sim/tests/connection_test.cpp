// Connection tasks over the simulated air, with manual time: every way a link
// can end, and a stop that ends it silently.
#include <gtest/gtest.h>

#include "sorvane/ble/connection.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/waits.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

class ConnectionTest : public ::testing::Test, public SimDesk {
 public:
  ConnectionTest() {
    phone = mesh_peripheral("phone", -61, 0x01020304, 1);
    phone_events = phone->take_events();
    auto [tx, rx] = make_channel<LinkEvent>();
    events_tx = std::move(tx);
    events = std::move(rx);
  }
  ~ConnectionTest() override {
    stop_tx.reset();
    events_tx.reset();
    adapter.reset();
    manager.reset();
    phone.reset();
    pool.join();
  }

  std::shared_ptr<BlePeripheral> find_phone() {
    auto stream = run(pool, adapter->events()).value();
    EXPECT_TRUE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
    auto heard = run(pool, wait_for<ServiceDataAdvertisement>(stream, [&](const auto& e) {
      return e.address == phone->address();
    }));
    EXPECT_TRUE(heard);
    return run(pool, adapter->peripheral(phone->address())).value();
  }

  void start(SimPeripheralFaults faults = {}) {
    phone->set_faults(faults);
    auto p = find_phone();
    auto [tx, rx] = make_channel<Unit>();
    stop_tx = std::move(tx);
    spawn_connection(pool.get_executor(), "c:phone", p, events_tx, std::move(rx), timebase);
  }

  // The next link event. While none comes, manual time moves on to the
  // deadline the task waits for, when that is due within `step`: never while
  // the task is busy with the phone, so a slow machine does not add time the
  // task did not wait. Each look gives up after 30 ms without taking
  // anything, so no event is lost to the time limit.
  std::optional<LinkEvent> next_event(Millis step = 0ms, int rounds = 100) {
    for (int i = 0; i < rounds; ++i) {
      std::optional<LinkEvent> ev;
      auto status = run(pool, next_until(events, ev, std::chrono::steady_clock::now() + 30ms));
      if (status != RecvStatus::Empty) return ev;
      if (step > 0ms) tb.advance_to_next_deadline(step);
    }
    return std::nullopt;
  }

  const char* closed_reason(Millis step = 0ms) {
    auto ev = next_event(step);
    if (!ev) return "(nothing)";
    if (auto* c = std::get_if<LinkEvent::Closed>(&ev->value)) return c->reason;
    return "(another event)";
  }

  LinkEvent::Up expect_up(Millis step = 0ms) {
    auto ev = next_event(step);
    EXPECT_TRUE(ev && std::holds_alternative<LinkEvent::Up>(ev->value));
    if (!ev || !std::holds_alternative<LinkEvent::Up>(ev->value)) return {};
    return std::get<LinkEvent::Up>(std::move(ev->value));
  }

  // Nothing but signal readings arrives while time runs on for a while.
  void expect_silence() {
    for (int i = 0; i < 5; ++i) {
      auto ev = next_event(0ms, 2);
      while (ev && std::holds_alternative<LinkEvent::Rssi>(ev->value)) ev = next_event(0ms, 2);
      if (ev) {
        auto* closed = std::get_if<LinkEvent::Closed>(&ev->value);
        ADD_FAILURE() << "unexpected event " << ev->value.index() << " " << (closed ? closed->reason : "");
      }
      tb.advance(3s);
    }
  }

  std::shared_ptr<ManualTimebase> timebase = std::make_shared<ManualTimebase>();
  ManualTimebase& tb = *timebase;
  std::shared_ptr<SimPeripheral> phone;
  Receiver<PeripheralEvent> phone_events;
  Sender<LinkEvent> events_tx;
  Receiver<LinkEvent> events;
  Sender<Unit> stop_tx;
};

SimPeripheralFaults with(void (*f)(SimPeripheralFaults&)) {
  SimPeripheralFaults faults;
  f(faults);
  return faults;
}

TEST_F(ConnectionTest, SetUpFailuresCloseWithTheirReason) {
  struct Case {
    const char* reason;
    SimPeripheralFaults faults;
    Millis step;  // manual time moved on while waiting
  };
  const Case cases[] = {
      {kConnectFailed, with([](auto& f) { f.connect = SimPeripheralFaults::Connect::Refuse; }), 0ms},
      {kConnectTimedOut, with([](auto& f) { f.connect = SimPeripheralFaults::Connect::Hang; }), kConnectLimit},
      {kDiscoveryFailed, with([](auto& f) { f.discovery_fails_at = 1; }), 0ms},
      {kNoService, with([](auto& f) { f.characteristics_from = 0; }), 250ms},
      {kSubscribeFailed, with([](auto& f) { f.refuse_subscribe = true; }), 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const Instant before = tb.now();
    start(c.faults);
    EXPECT_STREQ(closed_reason(c.step), c.reason);
    // The task disconnected before it reported; the phone hears of it a moment later.
    for (int i = 0; i < 200 && phone->connected_centrals() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(phone->connected_centrals(), 0u);
    if (c.reason == kConnectTimedOut) {
      EXPECT_GE(tb.now() - before, kConnectLimit);
      EXPECT_LT(tb.now() - before, kConnectLimit + 2s);
    }
    if (c.reason == kNoService) {
      // Twelve discoveries, each followed by a 250 ms pause.
      EXPECT_GE(tb.now() - before, 12 * kDiscoveryPause);
    }
  }
}

TEST_F(ConnectionTest, NotificationsThatCannotBeOpenedEndTheSetUp) {
  adapter->set_notifications_fail(phone->address(), true);
  start();
  EXPECT_STREQ(closed_reason(), kNotificationsUnavailable);
}

TEST_F(ConnectionTest, CharacteristicFoundOnThirdDiscovery) {
  const Instant before = tb.now();
  start(with([](auto& f) { f.characteristics_from = 3; }));
  auto up = expect_up(kDiscoveryPause);
  EXPECT_EQ(up.device_id, "c:phone");
  EXPECT_GE(tb.now() - before, 2 * kDiscoveryPause);
  EXPECT_LT(tb.now() - before, 3 * kDiscoveryPause);
  EXPECT_EQ(up.mtu, 185u);
}

TEST_F(ConnectionTest, FramesBothWaysAndSignalEveryFiveSeconds) {
  start();
  auto up = expect_up();
  auto first = next_event();
  ASSERT_TRUE(first && std::holds_alternative<LinkEvent::Rssi>(first->value));
  EXPECT_EQ(std::get<LinkEvent::Rssi>(first->value).rssi, -61);

  // Frames written in order reach the phone in order.
  for (std::uint8_t i = 0; i < 5; ++i) up.writer.send(Bytes{0, i});
  for (std::uint8_t i = 0; i < 5; ++i) {
    auto w = run(pool, wait_for<CentralWrote>(phone_events, any_event));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->value, (Bytes{0, i}));
  }
  // Notifications of the mesh characteristic become frames; another characteristic's do not.
  ASSERT_EQ(phone->connected_centrals(), 1u);
  std::optional<CentralId> central;
  for (int i = 0; i < 100 && !central; ++i) {
    for (CentralId id = 0; id < 16 && !central; ++id) {
      if (phone->notify(id, kMeshCharacteristicUuid, Bytes{0, 9})) central = id;
    }
  }
  ASSERT_TRUE(central);
  auto frame = next_event();
  ASSERT_TRUE(frame && std::holds_alternative<LinkEvent::Frame>(frame->value));
  EXPECT_EQ(std::get<LinkEvent::Frame>(frame->value).bytes, (Bytes{0, 9}));
  phone->notify(*central, *parse_uuid("0000180d-0000-1000-8000-00805f9b34fb"), Bytes{0, 8});
  EXPECT_FALSE(next_event());  // nothing more until time moves
  tb.advance(kRssiPeriod);
  auto second = next_event();
  ASSERT_TRUE(second && std::holds_alternative<LinkEvent::Rssi>(second->value));
}

TEST_F(ConnectionTest, RunningLinkEndings) {
  struct Case {
    const char* reason;
    void (*end)(ConnectionTest&, LinkEvent::Up&);
  };
  const Case cases[] = {
      {kNotificationsEnded, [](ConnectionTest& t, LinkEvent::Up&) { t.adapter->end_notifications(t.phone->address()); }},
      {kWriteFailed,
       [](ConnectionTest& t, LinkEvent::Up& up) {
         t.adapter->set_writes_fail(t.phone->address(), true);
         up.writer.send(Bytes{0, 1});
       }},
      {kClosed, [](ConnectionTest&, LinkEvent::Up& up) { up.writer.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    adapter->set_writes_fail(phone->address(), false);
    start();
    auto up = expect_up();
    c.end(*this, up);
    const char* reason = nullptr;
    for (int i = 0; i < 5 && reason == nullptr; ++i) {
      auto ev = next_event();
      ASSERT_TRUE(ev);
      if (auto* closed = std::get_if<LinkEvent::Closed>(&ev->value)) reason = closed->reason;
    }
    EXPECT_STREQ(reason, c.reason);
  }
}

TEST_F(ConnectionTest, StopEndsWithoutClosedInEveryPhase) {
  // While the connect hangs.
  start(with([](auto& f) { f.connect = SimPeripheralFaults::Connect::Hang; }));
  stop_tx.send(Unit{});
  expect_silence();

  // While discovery keeps missing.
  start(with([](auto& f) { f.characteristics_from = 0; }));
  stop_tx.reset();  // a dropped sending end counts as a stop
  expect_silence();

  // While running (the writer kept, so only the stop can end it): the phone sees the central go.
  start();
  auto up = expect_up();
  stop_tx.send(Unit{});
  auto gone = run(pool, wait_for<CentralGone>(phone_events, any_event));
  EXPECT_TRUE(gone);
  expect_silence();
}

}  // namespace
}  // namespace sorvane
