// The BlueZ back end against python-dbusmock's own bluez5 template, a model
// of BlueZ's D-Bus API written by others: what it lists, reports and stores
// of ours is read back from it, so a misreading shared by our back end and
// our stand-in would show here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include "sorvane/bluez/bluez.h"
#include "sorvane/testing/bluez_stand_in.h"
#include "sorvane/testing/child_process.h"
#include "sorvane/testing/temp_dir.h"
#include "sorvane/testing/waits.h"
#include "sorvane/testing/slack.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// SetUp skips every test when the interpreter cannot be run or the template cannot be read.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTemplate = "/usr/lib/python3/dist-packages/dbusmock/templates/bluez5.py";

class BluezDbusmockTest : public ::testing::Test {
 public:
  // Order matters: the private bus first, then the mock on it, then the control connection and the
  // manager, both addressed to that bus.
  void SetUp() override {
    if (!private_bus_available() || ::access(kPython, X_OK) != 0 || ::access(kTemplate, R_OK) != 0)
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    bus = std::make_unique<PrivateBus>();
    start_mock();
    control = sdbus::createSessionBusConnectionWithAddress(bus->address());
    manager = open_bluez_manager({bus->address()});
  }
  // Teardown runs in reverse: the manager goes first, the pool finishes its queued work, and the
  // bus goes last because everything else uses it.
  void TearDown() override {
    manager.reset();
    pool.join();
    control.reset();
    mock.reset();
    bus.reset();
  }

  // Starts dbusmock with the bluez5 template as if on the system bus, with DBUS_SYSTEM_BUS_ADDRESS
  // pointing at the private bus and its output logged in the temp dir. It then waits until
  // org.bluez is taken.
  void start_mock() {
    mock = std::make_unique<ChildProcess>(
        "dbusmock", std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "bluez5", "--system"},
        std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus->address()}}, dir / "dbusmock.log",
        ChildProcess::Output::Log);
    // Up to 500 checks 10 ms apart, about five seconds.
    for (int i = 0; i < 500; ++i) {
      auto on = bluez_on_bus({bus->address()});
      if (on.ok() && on.value()) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "dbusmock did not take org.bluez: " << mock->story();
  }

  // Calls the mock's own control interface.
  template <class... Args>
  void mock_call(const std::string& path, const char* interface, const char* method, Args... args) {
    // Goes through the test's own connection rather than the back end, so the mock is driven
    // directly; sdbus-c++ reports a failed call by throwing.
    auto proxy = sdbus::createProxy(*control, "org.bluez", path);
    proxy->callMethod(method).onInterface(interface).withArguments(args...);
  }
  // Reads the property straight from the mock, so checks see what it stored rather than what the
  // back end believes.
  sdbus::Variant property(const std::string& path, const char* interface, const char* name) {
    auto proxy = sdbus::createProxy(*control, "org.bluez", path);
    return proxy->getProperty(name).onInterface(interface);
  }

  TempDir dir{"sorvane-dbusmock"};
  boost::asio::thread_pool pool{2};
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<ChildProcess> mock;
  std::unique_ptr<sdbus::IConnection> control;
  std::shared_ptr<BleManager> manager;
};

TEST_F(BluezDbusmockTest, AdapterListedPoweredAndScanningWithTheFilter) {
  // The template starts with no adapter, so the list is empty until AddAdapter.
  EXPECT_TRUE(run(pool, manager->adapters()).value().empty());
  // Creates /org/bluez/hci0, the path every property read below uses.
  mock_call("/", "org.bluez.Mock", "AddAdapter", std::string("hci0"), std::string("stock"));
  auto adapters = run(pool, manager->adapters()).value();
  ASSERT_EQ(adapters.size(), 1u);
  auto adapter = adapters[0];
  EXPECT_EQ(run(pool, adapter->state()).value(), AdapterState::On);
  auto events = run(pool, adapter->events()).value();

  ASSERT_TRUE(run(pool, adapter->start_scan({kMeshServiceUuid})).ok());
  EXPECT_TRUE(property("/org/bluez/hci0", "org.bluez.Adapter1", "Discovering").get<bool>());
  auto filter = property("/org/bluez/hci0", "org.bluez.Adapter1", "DiscoveryFilter")
                    .get<std::map<std::string, sdbus::Variant>>();
  EXPECT_EQ(filter.at("UUIDs").get<std::vector<std::string>>(), std::vector<std::string>{kMeshServiceUuid.text()});
  EXPECT_EQ(filter.at("Transport").get<std::string>(), "le");
  EXPECT_TRUE(filter.at("DuplicateData").get<bool>());

  // Switched off through the Properties interface: the stream reports it.
  auto proxy = sdbus::createProxy(*control, "org.bluez", "/org/bluez/hci0");
  // Powered is changed from outside the back end, so the change reaches it only as a signal, which
  // it must turn into a StateUpdate.
  proxy->setProperty("Powered").onInterface("org.bluez.Adapter1").toValue(false);
  auto off = run(pool, wait_for<StateUpdate>(events, any_event));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->state, AdapterState::Off);
  EXPECT_EQ(run(pool, adapter->state()).value(), AdapterState::Off);
  // stop_scan still succeeds with the adapter off, and Discovering reads false.
  ASSERT_TRUE(run(pool, adapter->stop_scan()).ok());
  EXPECT_FALSE(property("/org/bluez/hci0", "org.bluez.Adapter1", "Discovering").get<bool>());

  // The adapter going ends its stream.
  mock_call("/", "org.bluez.Mock", "RemoveAdapter", std::string("hci0"));
  std::optional<CentralEvent> e;
  RecvStatus status = RecvStatus::Value;
  while (status == RecvStatus::Value) status = run(pool, next_until(events, e, std::chrono::steady_clock::now() + slack(5s)));
  EXPECT_EQ(status, RecvStatus::Closed);
}

TEST_F(BluezDbusmockTest, DevicesAppearConnectAndDisconnect) {
  mock_call("/", "org.bluez.Mock", "AddAdapter", std::string("hci0"), std::string("stock"));
  auto adapter = run(pool, manager->adapters()).value().at(0);
  auto events = run(pool, adapter->events()).value();
  mock_call("/", "org.bluez.Mock", "AddDevice", std::string("hci0"), std::string("C4:01:02:03:04:05"),
            std::string("phone"));
  // The same address as the text given to AddDevice, byte for byte.
  const BleAddress address{0xC4, 0x01, 0x02, 0x03, 0x04, 0x05};
  ASSERT_TRUE(run(pool, wait_for<DeviceDiscovered>(events, [&](const auto& d) { return d.address == address; })));
  auto phone = run(pool, adapter->peripheral(address)).value();
  auto props = run(pool, phone->properties()).value();
  ASSERT_TRUE(props);
  EXPECT_EQ(props->address, address);
  // -79 is the rssi the template gives a device it adds.
  EXPECT_EQ(props->rssi, -79);
  // The template's ServiceData is an array of dictionaries, not BlueZ's a{sv}: it is passed over.
  EXPECT_TRUE(props->service_data.empty());

  ASSERT_TRUE(run(pool, phone->connect()).ok());
  EXPECT_TRUE(run(pool, wait_for<DeviceConnected>(events, any_event)));
  EXPECT_TRUE(run(pool, phone->is_connected()).value());
  auto notes = run(pool, phone->notifications()).value();
  // The disconnect comes from the mock's side, not from the central, so the back end learns of it
  // only through D-Bus.
  mock_call("/", "org.bluez.Mock", "DisconnectDevice", std::string("hci0"), std::string("C4:01:02:03:04:05"));
  EXPECT_TRUE(run(pool, wait_for<DeviceDisconnected>(events, any_event)));
  EXPECT_FALSE(run(pool, next_within(notes)));  // the device's notification stream ends
}

TEST_F(BluezDbusmockTest, BluezLeavingEndsTheStreamAndComingBackListsAgain) {
  mock_call("/", "org.bluez.Mock", "AddAdapter", std::string("hci0"), std::string("stock"));
  auto adapter = run(pool, manager->adapters()).value().at(0);
  auto events = run(pool, adapter->events()).value();
  // Ending the child process takes org.bluez off the bus.
  mock.reset();  // bluetoothd dies
  std::optional<CentralEvent> e;
  EXPECT_EQ(run(pool, next_until(events, e, std::chrono::steady_clock::now() + slack(5s))), RecvStatus::Closed);
  // With no org.bluez on the bus, listing adapters fails instead of returning an empty list.
  EXPECT_FALSE(run(pool, manager->adapters()).ok());
  // The new mock starts with no adapter, so hci0 is added again; the same manager then lists it
  // without being reopened.
  start_mock();
  mock_call("/", "org.bluez.Mock", "AddAdapter", std::string("hci0"), std::string("stock"));
  EXPECT_EQ(run(pool, manager->adapters()).value().size(), 1u);
}

}  // namespace
}  // namespace sorvane
