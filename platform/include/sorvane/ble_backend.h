#pragma once
// Which Bluetooth LE back end the program drives, chosen by SORVANE_RADIO:
// "sim" (the simulated air, the default while it is the only one).
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "sorvane/ble_central.h"

namespace sorvane {

inline constexpr const char* kRadioVariable = "SORVANE_RADIO";

// The simulated air comes from SORVANE_SIM_AIR (see sim_air.h); this node's
// name from SORVANE_SIM_NAME (default "desktop-<process id>") and its MTU from
// SORVANE_SIM_MTU (default 185). Fails on an unknown back end or a bad setting.
BleResult<std::shared_ptr<BleManager>> open_ble_manager(boost::asio::any_io_executor ex);

}  // namespace sorvane
