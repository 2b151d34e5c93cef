#pragma once
// A stand-in for BlueZ, for the BlueZ back end's suites: a private message bus
// (a dbus-daemon of the test's own) and, on it, a process-internal service
// that owns org.bluez and answers as BlueZ's documented D-Bus API does: an
// ObjectManager at "/", an adapter hci0 (Adapter1: Powered, Discovering,
// SetDiscoveryFilter, StartDiscovery, StopDiscovery), devices that appear once
// a discovery runs and then report their RSSI and ServiceData again and again
// (as with DuplicateData), Device1 Connect/Disconnect with Connected and
// ServicesResolved, and under a connected device a GATT service with the mesh
// characteristic (GattCharacteristic1: WriteValue, StartNotify, AcquireWrite,
// AcquireNotify, Value, MTU) and, beside it, another service's characteristic.
//
// The stand-in runs on a D-Bus thread of its own; every method here hands it a
// job and waits for it, so a test calls them from any thread. What a central
// does to a device arrives on the device's event stream. Faults are set per
// device. leave_bus closes the stand-in's connection as a BlueZ that stops
// would; return_to_bus brings it back with the same adapter and devices, none
// connected.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/ble/ble_central.h"
#include "sorvane/bluez/bus_thread.h"
#include "sorvane/core/channel.h"
#include "sorvane/testing/child_process.h"
#include "sorvane/testing/link_air.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {

// A message bus of the test's own, ended with the object.
class PrivateBus {
 public:
  // Throws std::runtime_error when the daemon does not start.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// Whether this machine can run a private bus (dbus-daemon is installed).
bool private_bus_available();

struct StandInDevice {
  BleAddress address{};
  std::optional<std::int16_t> rssi = -55;
  std::vector<Uuid> uuids;
  std::map<Uuid, Bytes> service_data;
  std::uint16_t mtu = 185;
  // Offers AcquireWrite and AcquireNotify (WriteAcquired and NotifyAcquired
  // present); without, a central writes with WriteValue and hears Value changes.
  bool sockets = true;
  // Shows the characteristic's MTU property.
  bool mtu_property = true;
};

struct StandInFaults {
  enum class Connect { Accept, Refuse, Hang };
  Connect connect = Connect::Accept;
  bool drop_after_connect = false;   // the link drops the moment Connect has answered
  bool resolve_services = true;      // false: ServicesResolved never turns true
  bool mesh_characteristic = true;   // false: the services resolve without it
  bool refuse_subscribe = false;     // StartNotify and AcquireNotify fail
};

struct StandInConnected {};
struct StandInSubscribed {
  bool socket = false;  // through AcquireNotify
};
struct StandInWrote {
  Bytes value;
  bool socket = false;  // through AcquireWrite's socket
};
struct StandInGone {};
using StandInEvent = std::variant<StandInConnected, StandInSubscribed, StandInWrote, StandInGone>;

// The last SetDiscoveryFilter.
struct StandInFilter {
  std::vector<std::string> uuids;
  std::optional<std::string> transport;
  std::optional<bool> duplicate_data;
};

class BluezStandIn {
 public:
  // Owns org.bluez on the bus with one powered adapter, hci0. Throws
  // std::runtime_error when it cannot.
  explicit BluezStandIn(std::string bus_address);
  ~BluezStandIn();
  BluezStandIn(const BluezStandIn&) = delete;
  BluezStandIn& operator=(const BluezStandIn&) = delete;

  void leave_bus();
  void return_to_bus();

  static constexpr const char* kAdapterPath = "/org/bluez/hci0";

  void set_adapter_present(bool present);
  void set_powered(bool on);
  void set_scan_refused(bool refused);
  bool discovering();
  std::optional<StandInFilter> discovery_filter();

  // A device that advertises from now on; the next discovery finds it.
  void add_device(const StandInDevice& device);
  void remove_device(const BleAddress& address);
  void set_faults(const BleAddress& address, const StandInFaults& faults);
  // Later writes fail; a write socket handed out is closed.
  void set_writes_fail(const BleAddress& address, bool fail);
  // The stream of what centrals do to the device from now on; taken once.
  Receiver<StandInEvent> take_events(const BleAddress& address);
  bool connected(const BleAddress& address);
  // Notifies the subscribed central (or, for another characteristic, changes
  // its Value); false when no central could hear it.
  bool notify(const BleAddress& address, const Uuid& characteristic, ByteView value);
  // Notifications stop: the socket is closed, or without one the link drops.
  void end_notifications(const BleAddress& address);
  // The link drops, as when the device goes out of range.
  void drop_connection(const BleAddress& address);
  // Frames the device took since it was added.
  std::uint64_t frames_written(const BleAddress& address);

  struct World;
  struct State;

 private:
  template <class T>
  T on_thread(std::function<T(State&)> job);

  std::string address_;
  std::shared_ptr<World> world_;
  std::unique_ptr<BusThread> thread_;
};

// A desktop's central over the BlueZ back end, with the stand-in on a private
// bus and a pool of three threads for its tasks. Tests derive from it beside
// ::testing::Test; whatever a test keeps of the central goes first (a test's
// destructor drops it), then this destructor drops the manager, joins the
// pool and ends the stand-in and the bus.
class BluezDesk {
 public:
  BluezDesk();
  virtual ~BluezDesk();
  BluezDesk(const BluezDesk&) = delete;
  BluezDesk& operator=(const BluezDesk&) = delete;

  boost::asio::thread_pool pool{3};
  PrivateBus bus;
  BluezStandIn bluez{bus.address()};
  std::shared_ptr<BleManager> manager;
};

// The BlueZ back end over the stand-in on a private bus, for the link layer's
// suites. With sockets the mesh characteristic offers AcquireWrite and
// AcquireNotify; without, the back end writes with WriteValue and hears
// Value changes. It plays every fault but those counted in later discoveries
// and a notification stream that cannot be opened (ConnectionFaultSuite's).
AirKind bluez_air_kind(bool sockets);

}  // namespace sorvane
