// The program's choice of Bluetooth LE back end, and the settings of the
// simulated air it reads.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/log_names.h"
#include "sorvane/app/radio/backend.h"
#include "sorvane/testing/bluez_stand_in.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/scoped_env.h"
#include "sorvane/testing/sim_desk.h"
#include "sorvane/testing/waits.h"

namespace sorvane {
namespace {

namespace asio = boost::asio;

TEST(RadioBackend, ChosenBySettings) {
  asio::thread_pool pool(1);
  SimTempAir tmp;
  ScopedEnv air(kSimAirVariable, tmp.air().folder().c_str());
  {
    ScopedEnv radio(kRadioVariable, "sim");
    auto m = open_ble_manager(pool.get_executor());
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(run(pool, m.value()->adapters()).value().size(), 1u);
  }
  {
    ScopedEnv radio(kRadioVariable, "sim");
    ScopedEnv mtu(kSimMtuVariable, "247");
    EXPECT_TRUE(open_ble_manager(pool.get_executor()).ok());
  }
  struct Bad {
    const char* variable;
    const char* value;
  };
  for (auto bad : {Bad{kRadioVariable, "bleuz"}, Bad{kSimMtuVariable, "22"}, Bad{kSimMtuVariable, "185x"},
                   Bad{kSimAirVariable, "/proc/version"}}) {
    ScopedEnv radio(kRadioVariable, bad.variable == kRadioVariable ? bad.value : "sim");
    ScopedEnv e(bad.variable, bad.value);
    EXPECT_FALSE(open_ble_manager(pool.get_executor()).ok()) << bad.variable << "=" << bad.value;
  }
  pool.join();
}

// Unset, the choice follows the system bus: BlueZ when org.bluez is on it,
// else the simulated air, with the reason in one log line.
TEST(RadioBackend, UnsetChoosesBluezWhenTheSystemBusHasIt) {
  if (!private_bus_available()) GTEST_SKIP() << "dbus-daemon is not installed";
  asio::thread_pool pool(2);
  SimTempAir tmp;
  PrivateBus bus;
  ScopedEnv air(kSimAirVariable, tmp.air().folder().c_str());
  ScopedEnv radio(kRadioVariable, nullptr);
  ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());

  auto chosen_line = [&](LogCapture& log) {
    auto entries = log.entries();
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? std::string() : entries.back().text;
  };
  {
    LogCapture log(kRadioChoiceLog);
    auto m = open_ble_manager(pool.get_executor());
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(chosen_line(log), "radio: the simulated air, because org.bluez is not on the system bus (SORVANE_RADIO unset)");
    EXPECT_EQ(run(pool, m.value()->adapters()).value().size(), 1u);  // the simulated air's adapter
  }
  {
    // BlueZ's adapter here is off, which the simulated air's never is at the start.
    BluezStandIn bluez(bus.address());
    bluez.set_powered(false);
    LogCapture log(kRadioChoiceLog);
    auto m = open_ble_manager(pool.get_executor());
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(chosen_line(log), "radio: BlueZ, because org.bluez is on the system bus (SORVANE_RADIO unset)");
    auto adapters = run(pool, m.value()->adapters());
    ASSERT_TRUE(adapters.ok()) << adapters.error();
    ASSERT_EQ(adapters.value().size(), 1u);
    EXPECT_EQ(run(pool, adapters.value()[0]->state()).value(), AdapterState::Off);
  }
  {
    ScopedEnv nowhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sorvane-bus");
    LogCapture log(kRadioChoiceLog);
    auto m = open_ble_manager(pool.get_executor());
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_TRUE(chosen_line(log).starts_with("radio: the simulated air, because the system bus cannot be reached"));
    // Chosen by name, BlueZ is taken even where it cannot be reached; the radio then finds no adapter.
    ScopedEnv by_name(kRadioVariable, "bluez");
    auto b = open_ble_manager(pool.get_executor());
    ASSERT_TRUE(b.ok());
    EXPECT_FALSE(run(pool, b.value()->adapters()).ok());
  }
  pool.join();
}

}  // namespace
}  // namespace sorvane
