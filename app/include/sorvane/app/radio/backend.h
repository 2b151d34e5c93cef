#pragma once
// Which Bluetooth LE back end the program drives, chosen by SORVANE_RADIO:
// "sim" (the simulated air, the default while it is the only one). The back
// ends themselves live beside each other below the application (sim/ today).
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "sorvane/ble/ble_central.h"

namespace sorvane {

inline constexpr const char* kRadioVariable = "SORVANE_RADIO";

// The name of the back end SORVANE_RADIO chooses ("sim" when unset or empty),
// as given, known or not.
std::string radio_backend_name();

// The chosen back end's manager (for "sim", see open_sim_manager). Fails on an
// unknown back end or a bad setting of the chosen one.
Result<std::shared_ptr<BleManager>> open_ble_manager(boost::asio::any_io_executor ex);

}  // namespace sorvane
