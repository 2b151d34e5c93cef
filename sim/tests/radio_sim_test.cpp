// The simulated air inside one process: scanning, GATT, frames both ways and
// every injected fault the link layer has to survive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sorvane/testing/scoped_env.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/waits.h"

namespace sorvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Fixture for a central named "desk" on the simulated air. SimDesk supplies the pool, the
// temporary air, the manager and the adapter. The helpers below run the scan and link steps that
// every test repeats. The phones vector keeps each peripheral the test opens alive until teardown.
class SimAirTest : public ::testing::Test, public SimDesk {
 protected:
  SimAirTest() : SimDesk(247) {}
  // The central side is released first, then the peripherals. Only then does join wait for the
  // pool's outstanding work, so no queued step runs against members already destroyed.
  ~SimAirTest() override {
    adapter.reset();
    manager.reset();
    phones.clear();
    pool.join();
  }

  // Opens a mesh peripheral with a fixed id and trailing value. The scan test reads them back in
  // its service data as 0x12345678 and 1. The rssi defaults to -60, and a signal file entry for
  // the pair can override it.
  std::shared_ptr<SimPeripheral> phone(const std::string& name, SimSignal rssi = -60) {
    auto node = mesh_peripheral(name, rssi, 0x12345678, 1);
    phones.push_back(node);
    return node;
  }

  // The event stream is opened before the scan starts, so it is already listening when the first
  // reports arrive. The scan is filtered to the mesh service. Failures are recorded with EXPECT
  // rather than stopping the test.
  Receiver<CentralEvent> scan() {
    auto rx = run(pool, adapter->events());
    EXPECT_TRUE(rx.ok());
    EXPECT_TRUE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
    return std::move(rx).value();
  }

  // Scans until the node is heard, then looks its peripheral up.
  std::shared_ptr<BlePeripheral> find(Receiver<CentralEvent>& events, const BleAddress& address) {
    // wait_for skips every event that is not an advertisement from this address. The adapter looks
    // a peripheral up only once it has heard it, as the lookup of an unheard name in the scan test
    // shows.
    auto heard = run(pool, wait_for<ServiceDataAdvertisement>(events, [&](const auto& e) { return e.address == address; }));
    EXPECT_TRUE(heard.has_value());
    auto p = run(pool, adapter->peripheral(address));
    EXPECT_TRUE(p.ok());
    return p.value();
  }

  // Connects, discovers, opens notifications and subscribes, as a link does.
  Receiver<ValueNotification> link_up(BlePeripheral& p) {
    // The notification stream is taken before subscribing, so the first notification after the
    // subscribe has a receiver. The MTU settles during this sequence, as the link test checks.
    EXPECT_TRUE(run(pool, p.connect()).ok());
    EXPECT_TRUE(run(pool, p.discover_services()).ok());
    auto n = run(pool, p.notifications());
    EXPECT_TRUE(n.ok());
    EXPECT_TRUE(run(pool, p.subscribe(kMeshCharacteristic)).ok());
    return std::move(n).value();
  }

  // Every peripheral opened through phone(), held so none is closed by going out of scope
  // mid-test.
  std::vector<std::shared_ptr<SimPeripheral>> phones;
};

// Two mesh phones and one advertiser of another service share the air. The signal file then gives
// the desk and phone-a pair a reading of -89. It gives phone-b an entry without a strength,
// written with the names the other way round.
TEST_F(SimAirTest, ScanReportsMeshAdvertisersWithThePairsSignal) {
  auto a = phone("phone-a", -70);
  auto b = phone("phone-b", -70);
  SimPeripheralConfig other_config;
  other_config.name = "watch";
  // Opened directly rather than through phone(), so it advertises only what set_advertisement
  // gives it below.
  auto other = SimPeripheral::open(pool.get_executor(), tmp.air(), other_config).value();
  // It advertises a service other than kMeshServiceUuid and carries no service data, so the scan
  // filter should never pass it on.
  other->set_advertisement({*parse_uuid("0000180d-0000-1000-8000-00805f9b34fb")}, {});
  // The signal file wins over the strength a phone was opened with: phone-a is reported at -89,
  // not at its -70.
  tmp.air().set_signal("desk", "phone-a", SimSignal(-89));
  tmp.air().set_signal("phone-b", "desk", SimSignal());  // reported without a strength

  auto events = scan();
  // The first report of a device is its discovery, before any advertisement.
  auto first = run(pool, wait_for<DeviceDiscovered>(events, [&](const auto& e) { return e.address == a->address(); }));
  // The discovery must come for phone-a itself, not merely for some device.
  ASSERT_TRUE(first);
  auto pa = find(events, a->address());
  auto pb = find(events, b->address());
  // properties yields a result holding an optional set of properties, hence the value() and then
  // the check that one is present.
  auto props = run(pool, pa->properties()).value();
  ASSERT_TRUE(props);
  EXPECT_EQ(props->address, a->address());
  EXPECT_EQ(props->rssi, std::optional<std::int16_t>(-89));
  // The mesh service data is a leading 2, then the id 0x12345678 in big-endian order, then the
  // trailing value given to mesh_peripheral.
  EXPECT_EQ(props->service_data.at(kMeshServiceUuid), (Bytes{2, 0x12, 0x34, 0x56, 0x78, 1}));
  // A direct signal read agrees with the strength reported in the properties.
  EXPECT_EQ(run(pool, pa->read_rssi()).value(), -89);
  EXPECT_FALSE(run(pool, pb->properties()).value()->rssi);
  // With no strength in the signal file, the properties carry no rssi and a direct read is an
  // error rather than a value.
  EXPECT_FALSE(run(pool, pb->read_rssi()).ok());
  // Being heard in a scan does not connect a device.
  EXPECT_FALSE(run(pool, pa->is_connected()).value());

  // A changed advertisement is reported as an update with the new data.
  a->set_advertisement({kMeshServiceUuid}, mesh_service_data(0x12345678, 4));
  // The update event comes first. The later wait then skips any advertisement still queued with
  // the old trailing 1 until one ends in 4.
  ASSERT_TRUE(run(pool, wait_for<DeviceUpdated>(events, [&](const auto& e) { return e.address == a->address(); })));
  auto update = run(pool, wait_for<ServiceDataAdvertisement>(events, [&](const auto& e) {
    return e.address == a->address() && e.service_data.at(kMeshServiceUuid).back() == 4;
  }));
  ASSERT_TRUE(update);

  // The filter keeps the other service's advertiser out, for a good many rounds.
  EXPECT_FALSE(run(pool, adapter->peripheral(other->address())).ok());
  // An address that no node ever advertised is refused just like a filtered one.
  EXPECT_FALSE(run(pool, adapter->peripheral(sim_address_of("nobody"))).ok());
}

// Runs one full link: connect and subscribe, 200 writes from the desk, each echoed back as a
// notification, then disconnect and reconnect.
TEST_F(SimAirTest, LinkCarriesFramesBothWaysInOrder) {
  auto node = phone("phone-a");
  // Taken before the scan so the node's CentralConnected and CentralSubscribed events are already
  // queued here when the test waits for them.
  auto node_events = node->take_events();
  auto events = scan();
  auto p = find(events, node->address());
  // Before any connection the peripheral reports the default ATT MTU.
  EXPECT_EQ(p->mtu(), kDefaultAttMtu);
  auto notes = link_up(*p);
  EXPECT_EQ(p->mtu(), 185);  // the smaller of the two sides
  EXPECT_TRUE(run(pool, p->is_connected()).value());
  ASSERT_TRUE(run(pool, wait_for<DeviceConnected>(events, [&](const auto& e) { return e.address == node->address(); })));
  // After discovery the only characteristic listed is the mesh one.
  auto c = p->characteristics();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], kMeshCharacteristic);

  // The connect event names the central and its address, and carries the central handle that
  // notify needs below.
  auto hello = run(pool, wait_for<CentralConnected>(node_events, any_event));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->name, "desk");
  EXPECT_EQ(hello->address, adapter->address());
  ASSERT_TRUE(run(pool, wait_for<CentralSubscribed>(node_events, any_event)));

  // Frame i is 1 + i % 182 bytes, each byte i truncated to 8 bits. The sizes cycle from 1 to 182:
  // i = 181 gives 182 bytes of 181 and i = 182 gives 1 byte of 182. 182 is the chunk size the
  // radio task test pairs with MTU 185.
  constexpr int kFrames = 200;
  // All 200 writes are issued inside one coroutine before any is read. The checks below therefore
  // prove that queued frames keep their order.
  run(pool, [&]() -> Task<void> {
    for (int i = 0; i < kFrames; ++i) {
      Bytes frame(1 + i % 182, static_cast<std::uint8_t>(i));
      EXPECT_TRUE((co_await p->write_without_response(kMeshCharacteristic, frame)).ok());
    }
  }());
  // The node side takes each write in turn and echoes it at once. The echoes queue on the desk's
  // notification stream and are checked after the loop.
  for (int i = 0; i < kFrames; ++i) {
    auto w = run(pool, wait_for<CentralWrote>(node_events, any_event));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->characteristic, kMeshCharacteristicUuid);
    ASSERT_EQ(w->value, Bytes(1 + i % 182, static_cast<std::uint8_t>(i))) << i;
    // Back the other way, echoed.
    ASSERT_TRUE(node->notify(hello->central, kMeshCharacteristicUuid, w->value));
  }
  // Echoes must arrive in send order; the << i in the assertions reports the first frame that
  // differs.
  for (int i = 0; i < kFrames; ++i) {
    auto n = run(pool, next_within(notes));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->characteristic, kMeshCharacteristicUuid);
    ASSERT_EQ(n->value, Bytes(1 + i % 182, static_cast<std::uint8_t>(i))) << i;
  }
  // Only subscribed characteristics are notified.
  EXPECT_FALSE(node->notify(hello->central, kMeshServiceUuid, Bytes{1}));

  // The central leaves: the node hears it, the stream ends.
  EXPECT_TRUE(run(pool, p->disconnect()).ok());
  // After the disconnect the stream ends. next_within then returns nothing instead of a value.
  EXPECT_FALSE(run(pool, p->is_connected()).value());
  EXPECT_FALSE(run(pool, next_within(notes)));
  ASSERT_TRUE(run(pool, wait_for<CentralGone>(node_events, any_event)));
  ASSERT_TRUE(run(pool, wait_for<DeviceDisconnected>(events, [&](const auto& e) { return e.address == node->address(); })));
  // A write after the disconnect is an error, not a silent drop.
  EXPECT_FALSE(run(pool, p->write_without_response(kMeshCharacteristic, Bytes{0, 1})).ok());
  // And can come back.
  auto again = link_up(*p);
  EXPECT_TRUE(run(pool, p->is_connected()).value());
}

// One row of the setup fault table: the faults the phone is given, and where the connect, discover
// and subscribe sequence must stop.
struct SetupFaultCase {
  const char* name;
  SimPeripheralFaults faults;
  int failing_step;   // 0 connect, 1 discovery (at the attempt below), 2 subscribe, -1 none
  int attempts;       // discoveries until the characteristic shows or the failure comes
};

// Reuses the SimAirTest fixture, with one instance per SetupFaultCase.
class SimSetupFaults : public SimAirTest, public ::testing::WithParamInterface<SetupFaultCase> {};

// Walks connect, then discovery, then subscribe, and checks that the case fails at its step and
// after its number of discoveries.
TEST_P(SimSetupFaults, FailsAtTheRightStep) {
  const auto& tc = GetParam();
  auto node = phone("phone-a");
  node->set_faults(tc.faults);
  auto events = scan();
  auto p = find(events, node->address());

  // A refused connect ends the case with a non-empty error and no connection; attempts stays at 0
  // for it.
  auto connected = run(pool, p->connect());
  if (tc.failing_step == 0) {
    EXPECT_FALSE(connected.ok());
    EXPECT_FALSE(connected.error().empty());
    EXPECT_FALSE(run(pool, p->is_connected()).value());
    return;
  }
  ASSERT_TRUE(connected.ok());
  // Discovery is retried up to 12 times until the mesh characteristic shows. attempt ends at the
  // discovery that showed it, the one that failed, or 12. For example, characteristics_from = 3
  // leaves calls 1 and 2 without it and the third finds it, so attempt is 3.
  int attempt = 0;
  bool found = false;
  while (attempt < 12 && !found) {
    ++attempt;
    auto d = run(pool, p->discover_services());
    // A failed discovery stops the loop with found still false. With discovery_fails_at = 5 that
    // leaves attempt at 5.
    if (!d.ok()) break;
    auto cs = p->characteristics();
    found = std::find(cs.begin(), cs.end(), kMeshCharacteristic) != cs.end();
  }
  EXPECT_EQ(attempt, tc.attempts);
  if (tc.failing_step == 1) {
    EXPECT_FALSE(found);
    return;
  }
  ASSERT_TRUE(found);
  auto n = run(pool, p->notifications());
  ASSERT_TRUE(n.ok());
  auto s = run(pool, p->subscribe(kMeshCharacteristic));
  // Only the subscribe-refused case expects this step to fail; every other case that gets this far
  // must subscribe.
  EXPECT_EQ(s.ok(), tc.failing_step != 2);
}

// Builds a default fault set and lets the given callable change it. This lets each table row name
// only the fault it is about.
SimPeripheralFaults faults_with(auto change) {
  SimPeripheralFaults f;
  change(f);
  return f;
}

// The name generator turns each row's name into the test's suffix. Every name in the table uses
// only letters and underscores, as gtest requires for parameter names.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimSetupFaults,
    ::testing::Values(
        SetupFaultCase{"none", {}, -1, 1},
        SetupFaultCase{"connect_refused", faults_with([](auto& f) { f.connect = SimPeripheralFaults::Connect::Refuse; }), 0, 0},
        SetupFaultCase{"characteristic_on_third", faults_with([](auto& f) { f.characteristics_from = 3; }), -1, 3},
        SetupFaultCase{"characteristic_never", faults_with([](auto& f) { f.characteristics_from = 0; }), 1, 12},
        SetupFaultCase{"discovery_fails_fifth", faults_with([](auto& f) {
                         // The characteristic never shows, so discovery keeps being retried until
                         // the fifth call fails.
                         f.characteristics_from = 0;
                         f.discovery_fails_at = 5;
                       }), 1, 5},
        SetupFaultCase{"subscribe_refused", faults_with([](auto& f) { f.refuse_subscribe = true; }), 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A connect that never completes must be abandonable with a time limit, and must not leave the
// device blocked for later connects.
TEST_F(SimAirTest, HangingConnectIsCancelledAndTheDeviceStaysUsable) {
  auto node = phone("phone-a");
  node->set_faults(faults_with([](auto& f) { f.connect = SimPeripheralFaults::Connect::Hang; }));
  auto events = scan();
  auto p = find(events, node->address());
  // The || operator races the connect against a 150 ms timer and cancels whichever has not
  // finished. The result's index tells the winner: 0 for the connect, 1 for the timer.
  auto outcome = run(pool, [&]() -> Task<int> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, 150ms);
    auto r = co_await (p->connect() || limit.async_wait(asio::use_awaitable));
    co_return static_cast<int>(r.index());
  }());
  EXPECT_EQ(outcome, 1);  // the time limit won: the connect never completed
  EXPECT_FALSE(run(pool, p->is_connected()).value());

  // The hang fault is cleared, so only the cleanup of the cancelled attempt stands between the
  // test and a working connect.
  node->set_faults({});
  // The abandoned attempt is cleaned up shortly; then a connect works.
  Result<void> again = Error{"not tried"};
  // Up to 50 tries, 10 ms apart, which allows about half a second for the abandoned attempt to be
  // cleaned up.
  for (int i = 0; i < 50 && !again.ok(); ++i) {
    again = run(pool, p->connect());
    if (!again.ok()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(again.ok());
}

TEST_F(SimAirTest, AdapterFaults) {
  // No adapter, then a failing listing.
  manager->set_adapter_present(false);
  // No adapter present is an empty list, not an error; a failing listing is an error.
  EXPECT_TRUE(run(pool, manager->adapters()).value().empty());
  manager->set_listing_fails(true);
  EXPECT_FALSE(run(pool, manager->adapters()).ok());
  manager->set_listing_fails(false);
  manager->set_adapter_present(true);
  EXPECT_EQ(run(pool, manager->adapters()).value().size(), 1u);

  // Each fault switch is set, checked and cleared before the next one, so a failure shows which
  // switch caused it.
  adapter->set_state_query_fails(true);
  EXPECT_FALSE(run(pool, adapter->state()).ok());
  adapter->set_state_query_fails(false);
  adapter->set_events_fail(true);
  EXPECT_FALSE(run(pool, adapter->events()).ok());
  adapter->set_events_fail(false);
  adapter->set_scan_refused(true);
  EXPECT_FALSE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
  // A refused scan also leaves the adapter not scanning.
  EXPECT_FALSE(adapter->scanning());
  adapter->set_scan_refused(false);

  // Off: reported, links dropped, no scan and no connect until on again.
  auto node = phone("phone-a");
  auto events = scan();
  auto p = find(events, node->address());
  auto notes = link_up(*p);
  // Turning the power off must produce three things: an Off state update, a disconnect for the
  // linked node, and the end of its notification stream.
  adapter->set_powered(false);
  // wait_for<StateUpdate> skips the advertisements and other events already queued ahead of the
  // state change.
  auto off = run(pool, wait_for<StateUpdate>(events, any_event));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->state, AdapterState::Off);
  ASSERT_TRUE(run(pool, wait_for<DeviceDisconnected>(events, [&](const auto& e) { return e.address == node->address(); })));
  EXPECT_FALSE(run(pool, next_within(notes)));
  EXPECT_EQ(run(pool, adapter->state()).value(), AdapterState::Off);
  EXPECT_FALSE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
  EXPECT_FALSE(run(pool, p->connect()).ok());
  // Back on, the scan started before the power-off resumes without a new start_scan.
  adapter->set_powered(true);
  auto on = run(pool, wait_for<StateUpdate>(events, any_event));
  ASSERT_TRUE(on);
  EXPECT_EQ(on->state, AdapterState::On);
  EXPECT_EQ(run(pool, adapter->state()).value(), AdapterState::On);
  ASSERT_TRUE(run(pool, wait_for<ServiceDataAdvertisement>(events, any_event)));  // the scan carries on

  // The event stream ends; a fresh one can be opened.
  adapter->end_event_streams();
  // wait_for yields an empty result when the stream has ended. It throws when its own limit runs
  // out, as the closed-node test relies on.
  EXPECT_FALSE(run(pool, wait_for<StateUpdate>(events, any_event)));
  auto fresh = run(pool, adapter->events());
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(run(pool, wait_for<ServiceDataAdvertisement>(fresh.value(), any_event)));
}

// Fault switches that apply to one address only.
TEST_F(SimAirTest, WriteAndNotificationFaultsAndHiddenSignal) {
  auto node = phone("phone-a");
  auto events = scan();
  auto p = find(events, node->address());
  auto notes = link_up(*p);
  // Writes fail while the switch is on and succeed again once it is off.
  adapter->set_writes_fail(node->address(), true);
  EXPECT_FALSE(run(pool, p->write_without_response(kMeshCharacteristic, Bytes{0, 1})).ok());
  adapter->set_writes_fail(node->address(), false);
  EXPECT_TRUE(run(pool, p->write_without_response(kMeshCharacteristic, Bytes{0, 1})).ok());

  // A request for a new notification stream is refused while this switch is on.
  adapter->set_notifications_fail(node->address(), true);
  EXPECT_FALSE(run(pool, p->notifications()).ok());
  adapter->set_notifications_fail(node->address(), false);

  // Ending the stream for this address closes the receiver link_up returned without dropping the
  // connection.
  adapter->end_notifications(node->address());
  EXPECT_FALSE(run(pool, next_within(notes)));
  EXPECT_TRUE(run(pool, p->is_connected()).value());  // only the stream ended

  // A hidden signal looks the same as a missing one: an error from read_rssi and no rssi in the
  // properties.
  adapter->set_rssi_hidden(node->address(), true);
  EXPECT_FALSE(run(pool, p->read_rssi()).ok());
  EXPECT_FALSE(run(pool, p->properties()).value()->rssi);
}

// Closing a connected node must disconnect it, end its stream and stop its advertising.
TEST_F(SimAirTest, ClosedNodeDisconnectsAndStopsAdvertising) {
  auto node = phone("phone-a");
  auto events = scan();
  auto p = find(events, node->address());
  auto notes = link_up(*p);
  node->close();
  ASSERT_TRUE(run(pool, wait_for<DeviceDisconnected>(events, [&](const auto& e) { return e.address == node->address(); })));
  EXPECT_FALSE(run(pool, next_within(notes)));
  EXPECT_FALSE(run(pool, p->is_connected()).value());
  // No advertisement after the close: several scan rounds stay silent.
  EXPECT_THROW(run(pool, wait_for<ServiceDataAdvertisement>(events, any_event, 300ms)), std::runtime_error);
  // A closed node can no longer be connected to.
  EXPECT_FALSE(run(pool, p->connect()).ok());
}

// A second central forgets devices not heard within forget_after, except a device it is connected
// to.
TEST_F(SimAirTest, ADeviceNotHeardForAWhileIsForgottenUnlessItIsConnected) {
  // A second central on the same air that forgets quickly.
  SimCentralConfig c;
  // A distinct name, so the new central does not clash with the fixture's "desk" on the same air.
  c.name = "desk-2";
  // A 20 ms scan interval gives many rounds within forget_after, so devices still advertising are
  // heard again well before they could be forgotten.
  c.scan_interval = 20ms;
  // Long enough that a busy machine's slow scan round never outlasts it for
  // the devices that still advertise.
  c.forget_after = slack(1000ms);
  // Only the adapter is kept from the new manager; it is reset at the end of the test, before the
  // fixture's teardown.
  auto quick = std::make_shared<SimManager>(pool.get_executor(), tmp.air(), c)->adapter();
  auto gone = phone("phone-a");
  auto held = phone("phone-b");
  auto stays = phone("phone-c");
  auto events = run(pool, quick->events()).value();
  ASSERT_TRUE(run(pool, quick->start_scan({kMeshServiceUuid})).ok());
  // All three must be heard before anything changes, so each starts out known to the quick
  // central.
  for (const auto& node : {gone, held, stays})
    ASSERT_TRUE(run(pool, wait_for<ServiceDataAdvertisement>(events, [&](const auto& e) { return e.address == node->address(); })));
  auto held_peripheral = run(pool, quick->peripheral(held->address()));
  ASSERT_TRUE(held_peripheral.ok()) << held_peripheral.error();
  auto p = held_peripheral.value();
  // Connected before it stops advertising, so only the connection can keep it known.
  ASSERT_TRUE(run(pool, p->connect()).ok());

  // One stops advertising altogether; the connected one stops advertising but
  // keeps its connection.
  gone->close();
  // Empty services and service data: still open, but no longer heard by a mesh-filtered scan.
  held->set_advertisement({}, {});
  // Twice forget_after, so a device last heard before the change is well past the limit.
  std::this_thread::sleep_for(2 * c.forget_after);
  EXPECT_FALSE(run(pool, quick->peripheral(gone->address())).ok());
  EXPECT_TRUE(run(pool, quick->peripheral(held->address())).ok());
  // The device that never stopped advertising is kept.
  EXPECT_TRUE(run(pool, quick->peripheral(stays->address())).ok());

  // Heard again, a forgotten device is discovered anew.
  std::optional<CentralEvent> stale;
  while (events.try_receive(stale) == RecvStatus::Value) stale.reset();
  // Opening the name again works because the close freed it. The discovery wait below then expects
  // a fresh DeviceDiscovered for it, not an update.
  auto back = phone("phone-a");
  ASSERT_TRUE(run(pool, wait_for<DeviceDiscovered>(events, [&](const auto& e) { return e.address == back->address(); })));
  EXPECT_TRUE(run(pool, quick->peripheral(back->address())).ok());
  (void)run(pool, p->disconnect());
  // Released here so the quick central is gone before the fixture joins the pool.
  quick.reset();
}

using Clock = std::chrono::steady_clock;

// When the next advertisement of the node comes, within the limit.
Clock::time_point next_report(asio::thread_pool& pool, Receiver<CentralEvent>& events, const BleAddress& node,
                              std::chrono::milliseconds limit) {
  // The outer run limit is 5 s longer than the wait's own, so a missing report ends through
  // wait_for's limit rather than the outer one. The time is taken right after the report arrives.
  run(pool, wait_for<ServiceDataAdvertisement>(events, [&](const auto& e) { return e.address == node; }, limit),
      limit + 5s);
  // The arrival time of the report, to be compared between rounds.
  return Clock::now();
}

// Forty nodes that never answer must not make a scan round forty times longer.
TEST_F(SimAirTest, NodesThatNeverAnswerCostARoundOneTimeLimitNotOneEach) {
  auto node = phone("phone-a");
  SilentNodes silent(tmp.air(), 40);
  auto events = scan();
  // The first report marks a point inside a round; the next one comes a round later.
  const auto first = next_report(pool, events, node->address(), 40s);
  // The next round reports the phone again; forty time limits in a row would take 20 s.
  const auto second = next_report(pool, events, node->address(), 40s);
  // The test's own figure of 20 s for forty limits puts each at half a second. A gap under 3 s
  // shows the limits were not paid one after another.
  EXPECT_LT(second - first, 3s);
}

// After stop_scan no node is queried. A new start_scan must reach the phone within a round of its
// own rather than after the old round.
TEST_F(SimAirTest, AStoppedScanKnocksNoMoreAndAStartedOneBeginsAFreshRound) {
  auto node = phone("phone-a");
  SilentNodes silent(tmp.air(), 120);
  auto events = scan();
  // A report first, so a round is under way when the scan stops.
  next_report(pool, events, node->address(), 120s);
  // A radio that stops its scan (an installation with nothing to show yet) is
  // no longer scanning: no node is asked anything once the queries under way end.
  ASSERT_TRUE(run(pool, adapter->stop_scan()).ok());
  // One second lets the queries already under way end before counting starts.
  std::this_thread::sleep_for(1s);
  silent.knocks();
  std::this_thread::sleep_for(1500ms);
  // No knock may reach a silent node in the following 1.5 s.
  EXPECT_EQ(silent.knocks(), 0);
  // Started again, the scan reaches every node anew instead of finishing the
  // old round first, so the phone is heard within a round of its own.
  std::optional<CentralEvent> stale;
  while (events.try_receive(stale) == RecvStatus::Value) stale.reset();
  // Taken before start_scan, so the measured delay includes the scan's own start.
  const auto started = Clock::now();
  ASSERT_TRUE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
  const auto heard = next_report(pool, events, node->address(), 120s);
  // Under 5 s, although 120 silent nodes at half a second each would take a minute if the old
  // round were finished first.
  EXPECT_LT(heard - started, 5s);
}

TEST_F(SimAirTest, OneNameOneLiveNode) {
  auto node = phone("phone-a");
  SimPeripheralConfig c;
  c.name = "phone-a";
  // A second live node with the same name is refused.
  EXPECT_FALSE(SimPeripheral::open(pool.get_executor(), tmp.air(), c).ok());
  // A space breaks the name rule, so the open fails for that reason rather than for a clash.
  c.name = "bad name";
  EXPECT_FALSE(SimPeripheral::open(pool.get_executor(), tmp.air(), c).ok());
  node->close();
  c.name = "phone-a";
  EXPECT_TRUE(SimPeripheral::open(pool.get_executor(), tmp.air(), c).ok());  // the name is free again
}

// Addresses come from names in a fixed way, and their text form and the signal file follow fixed
// rules.
TEST(SimAirNames, AddressesAndSignalFile) {
  EXPECT_EQ(sim_address_of("a"), sim_address_of("a"));
  EXPECT_NE(sim_address_of("a"), sim_address_of("b"));
  // Both top bits of the first byte are set for every name-derived address.
  EXPECT_EQ(sim_address_of("a")[0] & 0xC0, 0xC0);
  auto text = address_text(sim_address_of("phone"));
  // 17 characters: six two-digit hex bytes and five colons, 6 × 2 + 5.
  EXPECT_EQ(text.size(), 17u);
  EXPECT_EQ(parse_address(text), sim_address_of("phone"));
  // Five bytes are too few, and a dash is not accepted as a separator.
  EXPECT_FALSE(parse_address("00:11:22:33:44"));
  EXPECT_FALSE(parse_address("00-11-22-33-44-55"));
  // The text form is lower case with dashes in the usual UUID layout.
  EXPECT_EQ(kMeshServiceUuid.text(), "6f1b1001-9c3a-4d4e-b1b1-736f7276616e");
  // One hex digit short in the last group, so the parse fails.
  EXPECT_FALSE(parse_uuid("6f1b1001-9c3a-4d4e-b1b1-736f7276616"));

  SimTempAir tmp;
  // A pair with no entry has no signal at all, which differs from an entry without a strength.
  EXPECT_FALSE(tmp.air().signal("a", "b"));
  tmp.air().set_signal("a", "b", SimSignal(-88));
  tmp.air().set_signal("c", "a", SimSignal());
  // Pairs are unordered: the entry written for a and b is found for b and a.
  EXPECT_EQ(tmp.air().signal("b", "a"), std::optional<SimSignal>(SimSignal(-88)));
  EXPECT_EQ(tmp.air().signal("a", "c"), std::optional<SimSignal>(SimSignal()));
  // Setting nullopt removes the pair's entry and leaves the other entries in place.
  tmp.air().set_signal("a", "b", std::nullopt);
  EXPECT_FALSE(tmp.air().signal("a", "b"));
  EXPECT_TRUE(tmp.air().signal("a", "c"));
}

namespace fs = std::filesystem;

// Permission bits and owner of a path, compared field by field. Zero in both fields stands for a
// path that could not be read.
struct Stat {
  mode_t mode = 0;
  uid_t uid = 0;
  bool operator==(const Stat&) const = default;
};

// lstat does not follow symbolic links, so a link reports its own bits, not its target's. 07777
// keeps the permission, setuid, setgid and sticky bits and drops the file type.
Stat stat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {st.st_mode & 07777, st.st_uid};
}

// Each folder named by SORVANE_SIM_AIR is either accepted and left private to this user, or
// refused with an exact message and left untouched.
TEST(SimAirFolder, ExistingFoldersAreJudgedAndNeverChanged) {
  TempDir root("sorvane-airdir");
  // With umask 0, folders created here keep exactly the modes given to them; the old mask is
  // restored after the loop.
  const mode_t old_mask = ::umask(0);
  // A folder to offer, how to make it, and the expected error suffix.
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // the folder SORVANE_SIM_AIR names
    std::string why;                 // empty: accepted
  };
  // Each case makes its folder under root with a distinct name, so cases never disturb one
  // another.
  const Case cases[] = {
      {"missing, parents too", [&] { return root / "new" / "air"; }, ""},
      {"a private folder of this user", [&] {
         // Mode 0700 and this user's uid: the form every accepted folder must end in.
         fs::create_directory(root / "own");
         ::chmod((root / "own").c_str(), 0700);
         return root / "own";
       }, ""},
      {"a shared folder", [&] {
         // Mode 1777 is open to everyone; the message gives the mode in four octal digits.
         fs::create_directory(root / "shared");
         ::chmod((root / "shared").c_str(), 01777);
         return root / "shared";
       }, " is open to other users (mode 1777); use a folder only you can reach"},
      {"a folder others may read", [&] {
         // Others can read and enter a 0755 folder, and that alone is enough to refuse it.
         fs::create_directory(root / "readable");
         ::chmod((root / "readable").c_str(), 0755);
         return root / "readable";
       }, " is open to other users (mode 0755); use a folder only you can reach"},
      {"a link to a folder", [&] {
         // The target is a folder that would itself be refused for mode 0755. The link is refused
         // as a link, and the target must stay unchanged.
         fs::create_directory(root / "target");
         ::chmod((root / "target").c_str(), 0755);
         fs::create_directory_symlink(root / "target", root / "link");
         return root / "link";
       }, " is a symbolic link; name the folder itself"},
      {"a file", [&] {
         // A regular file is refused for not being a folder.
         std::ofstream(root / "file") << "x";
         return root / "file";
       }, " is not a folder"},
  };
  // SCOPED_TRACE names the case in any failure, and ScopedEnv sets the variable only for this
  // case's scope.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.make();
    // Taken before from_env so a refused case can be checked for changes.
    const Stat before = stat_of(folder);
    // For cases before the link exists this is the zero Stat, and it must stay zero.
    const Stat target_before = stat_of(root / "target");
    ScopedEnv env(kSimAirVariable, folder.c_str());
    auto air = SimAir::from_env();
    if (c.why.empty()) {
      ASSERT_TRUE(air) << air.error();
      EXPECT_EQ(air.value().folder(), folder);
      // A missing folder must be created private, and an existing private one left as it is: both
      // end at 0700 and this user.
      EXPECT_EQ(stat_of(folder), (Stat{0700, ::getuid()}));  // made private, or left as it was
    } else {
      ASSERT_FALSE(air);
      // The message is the fixed prefix, the folder path and the case's reason.
      EXPECT_EQ(air.error(), "the air folder " + folder.string() + c.why);
      EXPECT_EQ(stat_of(folder), before);
      // The check goes through the link to its target, which must keep its mode and owner.
      EXPECT_EQ(stat_of(root / "target"), target_before);
    }
  }
  ::umask(old_mask);

  // Another user's folder, private to them (only root can make one here).
  if (::geteuid() == 0) {
    // A folder owned by another uid can only be made by root, so the block runs only when running
    // as root.
    const fs::path theirs = root / "theirs";
    fs::create_directory(theirs);
    ::chmod(theirs.c_str(), 0700);
    // Owner and group are handed to uid and gid 65534 so the folder belongs to someone else.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ScopedEnv env(kSimAirVariable, theirs.c_str());
    auto air = SimAir::from_env();
    ASSERT_FALSE(air);
    EXPECT_EQ(air.error(), "the air folder " + theirs.string() + " belongs to another user (uid 65534)");
    // Refused, and the folder keeps its owner and 0700 mode.
    EXPECT_EQ(stat_of(theirs), (Stat{0700, 65534}));
  }
}

// One name rule applies in every place a node name enters: the peripheral open, the manager's name
// variable and the signal file.
TEST(SimAirNames, OneRuleForEveryNodeName) {
  struct Case {
    std::string name;
    bool valid;
  };
  // 64 characters pass and 65 fail. # may appear inside a name but not start it. Empty names,
  // spaces, tabs, non-ASCII bytes and DEL all fail.
  const Case cases[] = {
      {"phone", true},          {"a", true},          {std::string(64, 'x'), true},
      {"desk-1_A.b", true},     {"a#b", true},        {"", false},
      {std::string(65, 'x'), false}, {"bad name", false}, {"tab\tname", false},
      {"zo\xC3\xAB", false},    {"#phone", false},    {"del\x7F", false},
  };
  // A pool of its own, since this test has no fixture; it is joined at the end.
  boost::asio::thread_pool pool(1);
  SimTempAir tmp;
  // Points the air variable at the temporary air, so open_sim_manager uses it too.
  ScopedEnv air(kSimAirVariable, tmp.air().folder().c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    EXPECT_EQ(valid_node_name(c.name), c.valid);
    // The phone side, the desktop side and the signal file agree.
    SimPeripheralConfig config;
    config.name = c.name;
    // Every refusal carries exactly the shared rule text.
    auto node = SimPeripheral::open(pool.get_executor(), tmp.air(), config);
    EXPECT_EQ(node.ok(), c.valid);
    if (!node) {
      EXPECT_EQ(node.error(), kNodeNameRule);
    }
    // Closing frees each accepted name before the next case.
    if (node) node.value()->close();
    if (!c.name.empty()) {  // empty is "not set": the default name
      // The name variable is set only for this case; an empty value is skipped, as the comment
      // above says.
      ScopedEnv name(kSimNameVariable, c.name.c_str());
      auto manager = open_sim_manager(pool.get_executor());
      EXPECT_EQ(manager.ok(), c.valid);
      if (!manager) {
        // The manager's error prefixes the rule with the variable's name.
        EXPECT_EQ(manager.error(), std::string("SORVANE_SIM_NAME: ") + kNodeNameRule);
      }
    }
    // An invalid name is not stored: set_signal reports false and no signal can be read back.
    EXPECT_EQ(tmp.air().set_signal(c.name, "other", SimSignal(-70)), c.valid);
    EXPECT_EQ(tmp.air().signal(c.name, "other").has_value(), c.valid);
  }
  pool.join();
}

// Parsing keeps each line of the form name name value, with a value from -127 to 20 or "none", and
// silently skips everything else.
TEST(SimAirNames, SignalFileKeepsOnlyWellFormedLines) {
  const std::string text = std::string("a b -60\n") +  // kept
                           "# c d -1\n" +               // a comment
                           "c d none\r\n" +             // kept, with a DOS line end
                           "e f 21\n" +                 // above the range
                           "g h -128\n" +               // below it
                           "i j -127 and more\n" +      // kept: later words are ignored
                           "k\n" +                      // too short
                           std::string(65, 'x') + " y -1\n" +  // a name too long
                           "m n 1x\n" +                 // not a number
                           "o p +5\n" +                 // a sign a file of ours never writes
                           "q r 20";                    // kept, without a line end
  // Of the eleven lines, four are kept.
  const auto lines = parse_signal_file(text);
  ASSERT_EQ(lines.size(), 4u);
  // Kept lines stay in file order, and "none" becomes a SimSignal with no strength.
  EXPECT_EQ((std::tuple{lines[0].a, lines[0].b, lines[0].value}), (std::tuple{"a", "b", SimSignal(-60)}));
  EXPECT_EQ((std::tuple{lines[1].a, lines[1].b, lines[1].value}), (std::tuple{"c", "d", SimSignal()}));
  EXPECT_EQ((std::tuple{lines[2].a, lines[2].b, lines[2].value}), (std::tuple{"i", "j", SimSignal(-127)}));
  EXPECT_EQ((std::tuple{lines[3].a, lines[3].b, lines[3].value}), (std::tuple{"q", "r", SimSignal(20)}));
}

}  // namespace
}  // namespace sorvane
