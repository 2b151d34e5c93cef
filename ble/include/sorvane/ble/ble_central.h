#pragma once
// The Bluetooth LE central the link layer drives: adapters, the central event
// stream, scanning, peripherals and their GATT operations. Back ends (the
// simulated air today, BlueZ later) implement the abstract classes below.
//
// Every operation is an Asio awaitable. A failure of the library is a value
// (a Result with the library's error text); cancelling the awaiting coroutine (for
// example the losing side of an awaitable_operators race, or a cancellation
// signal bound with bind_cancellation_slot) abandons the operation and throws
// boost::system::system_error with operation_aborted, as Asio's own operations
// do. A connect that hangs is ended that way.
//
// Event and notification streams are Receivers of the shared channel type
// (sorvane/core/channel.h): a task attaches its Waker and looks at them beside its
// other sources; the end of a stream is RecvStatus::Closed.
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "sorvane/ble/ble_types.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/channel.h"
#include "sorvane/core/result.h"
#include "sorvane/core/task.h"

namespace sorvane {

enum class AdapterState { On, Off, Unknown };

// What the library knows of a device from its advertisements.
struct PeripheralProperties {
  BleAddress address{};
  std::optional<std::int16_t> rssi;  // dBm, of the last report
  std::vector<Uuid> services;
  std::map<Uuid, Bytes> service_data;
};

struct ValueNotification {
  Uuid characteristic;
  Bytes value;
};

// Central events. The stream's end is the receiver reporting Closed.
struct DeviceDiscovered {
  BleAddress address;
};
struct DeviceUpdated {
  BleAddress address;
};
struct ServiceDataAdvertisement {
  BleAddress address;
  std::map<Uuid, Bytes> service_data;
};
struct ServicesAdvertisement {
  BleAddress address;
  std::vector<Uuid> services;
};
struct DeviceConnected {
  BleAddress address;
};
struct DeviceDisconnected {
  BleAddress address;
};
struct StateUpdate {
  AdapterState state;
};
using CentralEvent = std::variant<DeviceDiscovered, DeviceUpdated, ServiceDataAdvertisement, ServicesAdvertisement,
                                  DeviceConnected, DeviceDisconnected, StateUpdate>;

struct ScanFilter {
  Uuid service;  // only devices advertising this service are reported
};

class BlePeripheral {
 public:
  virtual ~BlePeripheral() = default;

  virtual BleAddress address() const = 0;
  // None when the library holds no properties for the device.
  virtual Task<Result<std::optional<PeripheralProperties>>> properties() = 0;
  // Whether the system holds a connection to the device.
  virtual Task<Result<bool>> is_connected() = 0;
  // Completes when connected; may never complete (cancel it).
  virtual Task<Result<void>> connect() = 0;
  // Refreshes the library's view of the services and characteristics.
  virtual Task<Result<void>> discover_services() = 0;
  // Every characteristic of every discovered service.
  virtual std::vector<Characteristic> characteristics() const = 0;
  // A stream of this device's value notifications; it ends when the
  // connection goes.
  virtual Task<Result<Receiver<ValueNotification>>> notifications() = 0;
  virtual Task<Result<void>> subscribe(const Characteristic& characteristic) = 0;
  // Write without response: completes when the system has taken the value.
  // The caller issues one at a time; values reach the device in that order.
  virtual Task<Result<void>> write_without_response(const Characteristic& characteristic, Bytes value) = 0;
  // The last known signal strength from the library's cache.
  virtual Task<Result<std::int16_t>> read_rssi() = 0;
  // The connection's MTU: 23 until the system reports another.
  virtual std::uint16_t mtu() const = 0;
  virtual Task<Result<void>> disconnect() = 0;
};

class BleAdapter {
 public:
  virtual ~BleAdapter() = default;

  virtual Task<Result<AdapterState>> state() = 0;
  // A fresh stream of central events from now on.
  virtual Task<Result<Receiver<CentralEvent>>> events() = 0;
  virtual Task<Result<void>> start_scan(ScanFilter filter) = 0;
  virtual Task<Result<void>> stop_scan() = 0;
  // Fails when the adapter does not know the device.
  virtual Task<Result<std::shared_ptr<BlePeripheral>>> peripheral(BleAddress address) = 0;
};

class BleManager {
 public:
  virtual ~BleManager() = default;
  virtual Task<Result<std::vector<std::shared_ptr<BleAdapter>>>> adapters() = 0;
};

}  // namespace sorvane
