// The program's choice of Bluetooth LE back end, and the settings of the
// simulated air it reads.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "sorvane/app/radio/backend.h"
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
    ScopedEnv radio(kRadioVariable, nullptr);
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
  for (auto bad : {Bad{kRadioVariable, "bluez"}, Bad{kSimMtuVariable, "22"}, Bad{kSimMtuVariable, "185x"},
                   Bad{kSimAirVariable, "/proc/version"}}) {
    ScopedEnv e(bad.variable, bad.value);
    EXPECT_FALSE(open_ble_manager(pool.get_executor()).ok()) << bad.variable << "=" << bad.value;
  }
  pool.join();
}

}  // namespace
}  // namespace sorvane
