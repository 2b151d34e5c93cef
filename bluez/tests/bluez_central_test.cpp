// The BlueZ back end against the stand-in on a private bus: what each D-Bus
// object and signal becomes on the central's side.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/bluez/bluez.h"
#include "sorvane/testing/bluez_stand_in.h"
#include "sorvane/testing/waits.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

const BleAddress kPhone{0xC1, 0x02, 0x03, 0x04, 0x05, 0x06};

class BluezCentralTest : public ::testing::Test, public BluezDesk {
 public:
  ~BluezCentralTest() override { adapter.reset(); }

  // Lists the manager's adapters and returns the first, or null when listing fails or finds none;
  // callers ASSERT on the result.
  std::shared_ptr<BleAdapter> first_adapter() {
    auto list = run(pool, manager->adapters());
    if (!list.ok() || list.value().empty()) return nullptr;
    return list.value().front();
  }

  // The advertised phone: rssi -61 and the mesh UUID with its service data. `sockets` chooses
  // whether its characteristic is reached through sockets or through methods, and the StandInWrote
  // of each write records which was used.
  StandInDevice phone(bool sockets = true) {
    StandInDevice d;
    d.address = kPhone;
    d.rssi = -61;
    d.uuids = {kMeshServiceUuid};
    d.service_data = mesh_service_data(0x01020304, 1);
    d.sockets = sockets;
    return d;
  }

  std::shared_ptr<BleAdapter> adapter;
};

TEST_F(BluezCentralTest, AdapterStateAndScanFilter) {
  adapter = first_adapter();
  ASSERT_TRUE(adapter);
  EXPECT_EQ(run(pool, adapter->state()).value(), AdapterState::On);
  // With power off, the state reads Off and start_scan is refused; turning power back on lets the
  // scan start.
  bluez.set_powered(false);
  EXPECT_EQ(run(pool, adapter->state()).value(), AdapterState::Off);
  EXPECT_FALSE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
  bluez.set_powered(true);
  ASSERT_TRUE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
  EXPECT_TRUE(bluez.discovering());
  auto filter = bluez.discovery_filter();
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->uuids, std::vector<std::string>{"6f1b1001-9c3a-4d4e-b1b1-736f7276616e"});
  EXPECT_EQ(filter->transport, "le");
  EXPECT_EQ(filter->duplicate_data, true);
  // A second start while our discovery runs is still scanning.
  EXPECT_TRUE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
  // One stop ends discovery even after two starts.
  EXPECT_TRUE(run(pool, adapter->stop_scan()).ok());
  EXPECT_FALSE(bluez.discovering());
}

TEST_F(BluezCentralTest, DevicesLinkBothWays) {
  // Each pass removes the phone at its end, so the next pass adds it again and fetches a fresh
  // adapter.
  for (bool sockets : {true, false}) {
    SCOPED_TRACE(sockets ? "sockets" : "methods");
    bluez.add_device(phone(sockets));
    // Taken before connecting, so every later write of the central reaches `seen`.
    auto seen = bluez.take_events(kPhone);
    adapter = first_adapter();
    ASSERT_TRUE(adapter);
    // The event stream is opened before start_scan, so it is already listening when the
    // advertisement arrives.
    auto events = run(pool, adapter->events()).value();
    ASSERT_TRUE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
    auto heard = run(pool, wait_for<ServiceDataAdvertisement>(events, [](const auto& e) { return e.address == kPhone; }));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->service_data, mesh_service_data(0x01020304, 1));
    auto p = run(pool, adapter->peripheral(kPhone)).value();
    auto props = run(pool, p->properties()).value();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->rssi, -61);

    ASSERT_TRUE(run(pool, p->connect()).ok());
    ASSERT_TRUE(run(pool, p->discover_services()).ok());
    auto chars = p->characteristics();
    // Discovery of the phone's services yields exactly two characteristics.
    ASSERT_EQ(chars.size(), 2u);
    auto stream = run(pool, p->notifications()).value();
    const Characteristic mesh{kMeshServiceUuid, kMeshCharacteristicUuid};
    ASSERT_TRUE(run(pool, p->subscribe(mesh)).ok());
    // After subscribing, the link's MTU reads 185.
    EXPECT_EQ(p->mtu(), 185);
    ASSERT_TRUE(run(pool, p->write_without_response(mesh, Bytes{0, 1, 2})).ok());
    auto wrote = run(pool, wait_for<StandInWrote>(seen, any_event));
    ASSERT_TRUE(wrote);
    EXPECT_EQ(wrote->value, (Bytes{0, 1, 2}));
    EXPECT_EQ(wrote->socket, sockets);
    ASSERT_TRUE(bluez.notify(kPhone, kMeshCharacteristicUuid, Bytes{0, 7}));
    auto n = run(pool, next_within(stream));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->characteristic, kMeshCharacteristicUuid);
    EXPECT_EQ(n->value, (Bytes{0, 7}));

    ASSERT_TRUE(run(pool, p->disconnect()).ok());
    // next_within gives nothing once the stream has closed, as well as when nothing comes.
    EXPECT_FALSE(run(pool, next_within(stream)));  // the stream ends with the link
    EXPECT_FALSE(bluez.connected(kPhone));
    bluez.remove_device(kPhone);
  }
}

}  // namespace
}  // namespace sorvane
