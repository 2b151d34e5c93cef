#include "sorvane/app/radio/backend.h"

#include <cstdlib>
#include <string_view>

#include "sorvane/sim/sim_air.h"

namespace sorvane {

Result<std::shared_ptr<BleManager>> open_ble_manager(boost::asio::any_io_executor ex) {
  const char* chosen = std::getenv(kRadioVariable);
  std::string_view kind = chosen ? chosen : "";
  if (!kind.empty() && kind != "sim")
    return Error{"unknown radio back end \"" + std::string(kind) + "\" (known: sim)"};
  return open_sim_manager(std::move(ex));
}

}  // namespace sorvane
