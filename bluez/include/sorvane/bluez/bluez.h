#pragma once
// The Bluetooth LE central over BlueZ, Linux's Bluetooth stack, reached on the
// system D-Bus (org.bluez). It implements the abstract central the link layer
// drives (sorvane/ble/ble_central.h):
//   adapters      org.bluez.Adapter1 objects, found with the ObjectManager;
//                 Powered gives on/off; an adapter that goes, or BlueZ
//                 leaving the bus, ends the adapter's event stream;
//   scanning      SetDiscoveryFilter (the service, Transport "le",
//                 DuplicateData true), then StartDiscovery / StopDiscovery;
//   devices       org.bluez.Device1 objects added or changed: the address,
//                 RSSI, UUIDs and ServiceData;
//   connecting    Device1.Connect; discovery reads the object tree again and
//                 finds the GattCharacteristic1 objects under the device once
//                 ServicesResolved is true;
//   notifications AcquireNotify's socket where the characteristic offers it,
//                 else StartNotify and the Value property's changes;
//   writes        AcquireWrite's socket where offered, else WriteValue with
//                 type "command";
//   MTU           from AcquireNotify / AcquireWrite, else the
//                 characteristic's MTU property, else the ATT default;
//   a disconnect  (Connected false, the device removed, BlueZ gone) ends the
//                 device's notification stream.
//
// Every call is made on one D-Bus thread of the back end's own; the Asio side
// awaits its answers through channels, and cancelling an awaiting coroutine
// cancels the call. Nothing here knows which BlueZ (or stand-in for it)
// answers on the bus.
#include <memory>
#include <string>

#include "sorvane/ble/ble_central.h"
#include "sorvane/core/result.h"

namespace sorvane {

inline constexpr const char* kBluezService = "org.bluez";

// Where the back end looks for BlueZ: the bus at `bus_address`, or the system
// bus when it is empty.
struct BluezOptions {
  std::string bus_address;
};

// The central over BlueZ. Making it touches no bus: the first adapter listing
// connects, and a later listing connects again when the bus closed the
// connection. Its awaitables run on whichever executor awaits them.
std::shared_ptr<BleManager> open_bluez_manager(BluezOptions options = {});

// Whether the bus has an owner of org.bluez: true or false, or the reason the
// bus could not be asked. Blocks for at most about a second.
Result<bool> bluez_on_bus(const BluezOptions& options = {});

}  // namespace sorvane
