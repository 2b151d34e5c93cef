#pragma once
// The air around a desktop's central as the link layer's suites see it, so
// that one suite runs over every back end: the central (its manager and
// adapter), the mesh peripherals around it, and the faults an air can play.
// The simulated air (sim_link_air.h) and the BlueZ stand-in (bluez_link_air.h)
// each give one; the suites live in ble/tests/suites/ and each back end's
// tests instantiate them with its own airs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/ble/ble_central.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/task.h"
#include "sorvane/testing/slack.h"

namespace sorvane {

inline const Characteristic kMeshCharacteristic{kMeshServiceUuid, kMeshCharacteristicUuid};
// A characteristic of another service (heart rate measurement), beside the mesh one.
inline constexpr Uuid kOtherCharacteristicUuid = *parse_uuid("00002a37-0000-1000-8000-00805f9b34fb");

// The mesh advertisement of a phone: version 2, the daily tag, its link count.
inline std::map<Uuid, Bytes> mesh_service_data(std::uint32_t tag, std::uint8_t links) {
  Bytes v{2};
  put_u32(v, tag);
  v.push_back(links);
  return {{kMeshServiceUuid, v}};
}

// Faults of a peripheral. Every air plays the first discovery failing and a
// characteristic that never shows; later discoveries are the simulated air's.
struct AirFaults {
  enum class Connect { Accept, Refuse, Hang };
  Connect connect = Connect::Accept;
  // The mesh characteristic shows from this discovery of a connection on (1: at once; 0: never).
  int characteristics_from = 1;
  // This discovery of a connection fails (0: none does).
  int discovery_fails_at = 0;
  bool refuse_subscribe = false;
};

// What a central did to a peripheral.
struct AirConnected {};
struct AirSubscribed {};
struct AirWrote {
  Bytes value;
};
struct AirGone {};
using AirEvent = std::variant<AirConnected, AirSubscribed, AirWrote, AirGone>;

class AirPeripheral {
 public:
  virtual ~AirPeripheral() = default;
  virtual BleAddress address() const = 0;
  virtual void set_faults(const AirFaults& faults) = 0;
  // The next thing a central did, none once the stream ended; throws when
  // nothing came within the limit.
  virtual Task<std::optional<AirEvent>> next_event(std::chrono::milliseconds limit) = 0;
  // Notifies its central; false when none could hear it.
  virtual bool notify(const Uuid& characteristic, ByteView value) = 0;
  virtual std::size_t connected_centrals() = 0;
  // The link to its central drops (out of range); it goes on advertising.
  virtual void drop_links() = 0;
  // Stops advertising and drops its centrals.
  virtual void close() = 0;
};

class LinkAir {
 public:
  virtual ~LinkAir() = default;
  // The threads the central's tasks run on.
  virtual boost::asio::thread_pool& pool() = 0;
  virtual std::shared_ptr<BleManager> manager() = 0;
  // The central's adapter; the air has one unless it is taken away.
  virtual std::shared_ptr<BleAdapter> adapter() = 0;
  // A peripheral that serves the mesh characteristic and advertises the mesh
  // service with this tag and link count, with this signal (none: reports carry none).
  virtual std::shared_ptr<AirPeripheral> mesh_peripheral(const std::string& name, std::optional<std::int16_t> rssi,
                                                         std::uint32_t tag, std::uint8_t links) = 0;

  // Faults of the adapter.
  virtual void set_adapter_present(bool present) = 0;
  virtual void set_powered(bool on) = 0;
  virtual void set_scan_refused(bool refused) = 0;
  virtual bool scanning() = 0;
  // Faults of one device's link. A notification stream that cannot be opened
  // is the simulated air's alone.
  virtual void set_writes_fail(const BleAddress& device, bool fail) = 0;
  virtual void set_notifications_fail(const BleAddress& device, bool fail) = 0;
  virtual void end_notifications(const BleAddress& device) = 0;

  // Ends the central and joins the pool. Whatever a test keeps on the air goes before.
  virtual void shut_down() = 0;
};

// A suite's parameter: the air's name (in the test names) and a maker of fresh airs.
struct AirKind {
  std::string name;
  std::function<std::unique_ptr<LinkAir>()> make;
};
inline std::ostream& operator<<(std::ostream& out, const AirKind& kind) { return out << kind.name; }

// Skips a peripheral's events until one of kind E; none when the stream ends.
template <class E>
Task<std::optional<E>> wait_air(AirPeripheral& p, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + slack(limit);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) throw std::runtime_error("the awaited event did not come");
    auto e = co_await p.next_event(left);
    if (!e) co_return std::nullopt;
    if (auto* hit = std::get_if<E>(&*e)) co_return std::move(*hit);
  }
}

}  // namespace sorvane
