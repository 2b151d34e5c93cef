#include "sorvane/app/radio/backend.h"

#include <cstdlib>

#include "sorvane/app/log_names.h"
#include "sorvane/bluez/bluez.h"
#include "sorvane/core/log.h"
#include "sorvane/sim/sim_air.h"

namespace sorvane {

std::string radio_backend_name() {
  const char* chosen = std::getenv(kRadioVariable);
  return chosen && *chosen ? chosen : "auto";
}

Result<std::shared_ptr<BleManager>> open_ble_manager(boost::asio::any_io_executor ex) {
  const std::string kind = radio_backend_name();
  auto log = logger(kRadioChoiceLog);
  if (kind == "bluez") {
    log->info("radio: BlueZ ({}=bluez)", kRadioVariable);
    return open_bluez_manager();
  }
  if (kind == "sim") {
    log->info("radio: the simulated air ({}=sim)", kRadioVariable);
    return open_sim_manager(std::move(ex));
  }
  if (kind != "auto") return Error{"unknown radio back end \"" + kind + "\" (known: bluez, sim)"};

  auto present = bluez_on_bus();
  if (present.ok() && present.value()) {
    log->info("radio: BlueZ, because org.bluez is on the system bus ({} unset)", kRadioVariable);
    return open_bluez_manager();
  }
  log->info("radio: the simulated air, because {} ({} unset)",
            present.ok() ? "org.bluez is not on the system bus"
                         : "the system bus cannot be reached: " + present.error(),
            kRadioVariable);
  return open_sim_manager(std::move(ex));
}

}  // namespace sorvane
