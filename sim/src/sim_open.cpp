#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "sorvane/core/log.h"
#include "sorvane/sim/sim_air.h"

namespace sorvane {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

Result<std::shared_ptr<BleManager>> open_sim_manager(boost::asio::any_io_executor ex) {
  auto air = SimAir::from_env();
  if (!air) return Error{air.error()};
  SimCentralConfig config;
  config.name = env(kSimNameVariable).empty() ? "desktop-" + std::to_string(::getpid()) : std::string(env(kSimNameVariable));
  // The node-name rule of the phones and the signal file: a name they could
  // not pair with would leave this desktop with signals nobody can set.
  if (!valid_node_name(config.name)) return Error{std::string(kSimNameVariable) + ": " + kNodeNameRule};
  if (auto mtu_text = env(kSimMtuVariable); !mtu_text.empty()) {
    unsigned mtu = 0;
    auto [end, ec] = std::from_chars(mtu_text.data(), mtu_text.data() + mtu_text.size(), mtu);
    if (ec != std::errc() || end != mtu_text.data() + mtu_text.size() || mtu < 23 || mtu > 517)
      return Error{std::string(kSimMtuVariable) + " must be a number from 23 to 517"};
    config.mtu = static_cast<std::uint16_t>(mtu);
  }
  logger(kRadioLog)->info("radio: simulated air in {} as {}", air.value().folder().string(), config.name);
  return std::shared_ptr<BleManager>(std::make_shared<SimManager>(std::move(ex), std::move(air).value(), config));
}

}  // namespace sorvane
