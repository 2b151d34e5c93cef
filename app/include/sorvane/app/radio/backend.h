#pragma once
// Which Bluetooth LE back end the program drives, chosen by SORVANE_RADIO:
// "bluez" (BlueZ on the system D-Bus) or "sim" (the simulated air). Unset, it
// is BlueZ when the system bus has org.bluez, else the simulated air, and one
// log line says which and why. The back ends live beside each other below the
// application (bluez/, sim/); nothing else knows which one runs.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "sorvane/ble/ble_central.h"

namespace sorvane {

inline constexpr const char* kRadioVariable = "SORVANE_RADIO";

// The back end SORVANE_RADIO names, as given, known or not; "auto" when it is
// unset or empty (BlueZ when it is on the system bus, else the simulated air).
std::string radio_backend_name();

// The chosen back end's manager (for "sim", see open_sim_manager; for
// "bluez", open_bluez_manager). Fails on an unknown back end or a bad setting
// of the chosen one.
Result<std::shared_ptr<BleManager>> open_ble_manager(boost::asio::any_io_executor ex);

}  // namespace sorvane
