/*
 * Picks the radio back end named by the kRadioVariable environment variable, defaulting to "sim"
 * when it is unset or empty. Only "sim" opens a manager; any other name returns an error.
 */
#include "sorvane/app/radio/backend.h"

#include <cstdlib>

#include "sorvane/sim/sim_air.h"

namespace sorvane {

std::string radio_backend_name() {
  const char* chosen = std::getenv(kRadioVariable);
  return chosen && *chosen ? chosen : "sim";
}

Result<std::shared_ptr<BleManager>> open_ble_manager(boost::asio::any_io_executor ex) {
  const std::string kind = radio_backend_name();
  if (kind != "sim") return Error{"unknown radio back end \"" + kind + "\" (known: sim)"};
  return open_sim_manager(std::move(ex));
}

}  // namespace sorvane
