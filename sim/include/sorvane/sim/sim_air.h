#pragma once
// A simulated radio: every process on this machine that names the same air
// folder shares one air. An advertising node (a phone stand-in, a test
// peripheral) listens on a Unix socket "<address>.sock" in the folder; a
// central scans by asking every socket there for its advertisement, and
// connects by opening a stream to it. A process that dies takes its socket
// listener with it, so its advertisement stops and its peers see the stream
// end as a disconnection.
//
// Signal strength is a property of a pair of nodes, kept by name in the file
// "signal" of the folder (lines "<name> <name> <dBm|none>"); a pair without a
// line gets the advertiser's own default. Tests run a private air in a
// temporary folder (SimTempAir, sorvane/testing/sim_desk.h) with centrals and
// peripherals in one process, or spread over several processes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "sorvane/ble/ble_central.h"
#include "sorvane/core/channel.h"
#include "sorvane/core/clock.h"
#include "sorvane/sim/sim_wire.h"

namespace sorvane {

inline constexpr const char* kSimAirVariable = "SORVANE_SIM_AIR";
inline constexpr const char* kSimNameVariable = "SORVANE_SIM_NAME";
inline constexpr const char* kSimMtuVariable = "SORVANE_SIM_MTU";
inline constexpr std::uint16_t kSimDefaultMtu = 185;
// The strength a pair gets when neither the signal file nor the advertiser names one.
inline constexpr std::int16_t kSimDefaultRssi = -55;

// The node's address: a stable function of its name, with the top two bits of
// the first byte set (a static random address).
BleAddress sim_address_of(std::string_view name);

// One air: a folder of node sockets and the signal file.
class SimAir {
 public:
  // The folder as it is, unchecked: for a private folder the caller made
  // (tests). Anything named from outside goes through open().
  explicit SimAir(std::filesystem::path folder);
  // The air in this folder. A missing folder is made (mode 0700, its parents
  // as needed); an existing one is never changed, and refused with a message
  // naming it and why when it is a symbolic link, not a folder, another
  // user's, or open to other users.
  static Result<SimAir> open(std::filesystem::path folder);
  // open() of SORVANE_SIM_AIR, else "$XDG_RUNTIME_DIR/sorvane-sim-air", else
  // "/tmp/sorvane-sim-air-<uid>".
  static Result<SimAir> from_env();
  static std::filesystem::path default_folder();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path socket_path(const BleAddress& address) const;

  // Sets or clears (nullopt) the signal line of a pair (either order); false
  // when a name breaks the node-name rule, the value is out of range or the
  // file cannot be written.
  bool set_signal(std::string_view a, std::string_view b, std::optional<SimSignal> signal) const;
  // The pair's line, if the signal file has one.
  std::optional<SimSignal> signal(std::string_view a, std::string_view b) const;

 private:
  std::filesystem::path folder_;
};

// A central on the air the environment names: SORVANE_SIM_AIR (see
// SimAir::from_env), this node's name from SORVANE_SIM_NAME (default
// "desktop-<process id>") and its MTU from SORVANE_SIM_MTU (default 185).
// Fails on a bad setting.
Result<std::shared_ptr<BleManager>> open_sim_manager(boost::asio::any_io_executor ex);

// ---- the central side ----

struct SimCentralConfig {
  std::string name = "desktop";
  std::uint16_t mtu = kSimDefaultMtu;
  // How often a scanning adapter asks the air for advertisements; each round
  // reports every advertiser once.
  Millis scan_interval{200};
  // A device not heard for longer than this, and not connected, is forgotten,
  // as a system's Bluetooth stack forgets one that stopped advertising after
  // about half a minute: looking it up fails until it is heard again, when it
  // is discovered anew.
  Millis forget_after{30'000};
};

class SimAdapter;

// The sim's BleManager: one adapter unless the adapter is taken away.
class SimManager final : public BleManager {
 public:
  SimManager(boost::asio::any_io_executor ex, SimAir air, SimCentralConfig config);
  ~SimManager() override;

  Task<Result<std::vector<std::shared_ptr<BleAdapter>>>> adapters() override;

  std::shared_ptr<SimAdapter> adapter() const { return adapter_; }
  // Fault: the system lists no adapter (false) or lists it again (true).
  void set_adapter_present(bool present);
  // Fault: listing the adapters fails.
  void set_listing_fails(bool fails);

 private:
  std::shared_ptr<SimAdapter> adapter_;
  mutable std::mutex mu_;
  bool present_ = true;
  bool listing_fails_ = false;
};

class SimAdapter final : public BleAdapter, public std::enable_shared_from_this<SimAdapter> {
 public:
  SimAdapter(boost::asio::any_io_executor ex, SimAir air, SimCentralConfig config);
  ~SimAdapter() override;

  Task<Result<AdapterState>> state() override;
  Task<Result<Receiver<CentralEvent>>> events() override;
  Task<Result<void>> start_scan(ScanFilter filter) override;
  Task<Result<void>> stop_scan() override;
  Task<Result<std::shared_ptr<BlePeripheral>>> peripheral(BleAddress address) override;

  const std::string& name() const;
  BleAddress address() const;
  bool scanning() const;

  // Faults.
  // Switches the adapter off (every connection drops, scanning pauses) or on;
  // each change is reported on the event streams.
  void set_powered(bool on);
  // The state query fails.
  void set_state_query_fails(bool fails);
  // Opening an event stream fails.
  void set_events_fail(bool fails);
  void set_scan_refused(bool refused);
  // Ends every open event stream (a new one can be opened).
  void end_event_streams();
  // Writes to that device fail from now on (or work again).
  void set_writes_fail(const BleAddress& device, bool fail);
  // Opening a notification stream of that device fails (or works again).
  void set_notifications_fail(const BleAddress& device, bool fail);
  // Ends the notification streams of that device's current connection.
  void end_notifications(const BleAddress& device);
  // The device is reported without a signal strength.
  void set_rssi_hidden(const BleAddress& device, bool hidden);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// ---- the advertising side ----

struct SimPeripheralConfig {
  std::string name = "phone";
  // The strength centrals see when the signal file has no line for the pair.
  SimSignal rssi = kSimDefaultRssi;
  std::uint16_t mtu = kSimDefaultMtu;
};

struct SimPeripheralFaults {
  enum class Connect { Accept, Refuse, Hang };
  Connect connect = Connect::Accept;
  // The GATT table shows its characteristics from this discovery of a
  // connection on (1: at once; 0: never).
  int characteristics_from = 1;
  // This discovery of a connection fails (0: none does).
  int discovery_fails_at = 0;
  bool refuse_subscribe = false;
};

using CentralId = std::uint64_t;

struct CentralConnected {
  CentralId central;
  std::string name;
  BleAddress address;
  std::uint16_t mtu;  // the connection's, agreed with the central
};
struct CentralSubscribed {
  CentralId central;
  Uuid characteristic;
};
struct CentralWrote {
  CentralId central;
  Uuid characteristic;
  Bytes value;
};
struct CentralGone {
  CentralId central;
};
using PeripheralEvent = std::variant<CentralConnected, CentralSubscribed, CentralWrote, CentralGone>;

// A node that advertises and serves a GATT table on the air. Its socket is
// open to every process of the user: it holds at most 32 connections at once
// (a new one pushes out the oldest that is not a session), reads no message
// over 16 KiB and queues at most 1 MiB unread for each.
class SimPeripheral {
 public:
  // Fails when the socket cannot be made or a live node of the same name
  // already listens on this air.
  static Result<std::shared_ptr<SimPeripheral>> open(boost::asio::any_io_executor ex, const SimAir& air,
                                                        SimPeripheralConfig config);
  ~SimPeripheral();

  BleAddress address() const;
  const std::string& name() const;

  void set_gatt(std::vector<Characteristic> characteristics);
  void set_advertisement(std::vector<Uuid> services, std::map<Uuid, Bytes> service_data);
  void set_faults(SimPeripheralFaults faults);

  // The stream of what centrals do; taken once.
  Receiver<PeripheralEvent> take_events();

  // Notifies one subscribed central; false when it is gone or not
  // subscribed, or while 1 MiB it has not read yet is waiting (as a radio's
  // buffers fill: the notification is not sent, and may be tried again).
  bool notify(CentralId central, const Uuid& characteristic, ByteView value);
  void disconnect(CentralId central);
  std::size_t connected_centrals() const;
  // Stops advertising and drops every central.
  void close();

  struct Impl;

 private:
  explicit SimPeripheral(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace sorvane
