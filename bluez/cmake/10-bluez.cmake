# The Bluetooth LE back end over BlueZ on the system D-Bus (sdbus-c++), beside
# the simulated air: it implements the central of ble/ and nothing else.
find_package(sdbus-c++ 1.2 REQUIRED)

sorvane_library(sorvane_bluez
  SOURCES src/bus_thread.cpp src/bluez_model.cpp src/bluez_central.cpp
  DEPS sorvane_ble_central SDBusCpp::sdbus-c++ Threads::Threads)

sorvane_test(bluez_central_tests
  SOURCES tests/bluez_central_test.cpp
  DEPS sorvane_bluez sorvane_testing_bluez
  LABELS tsan)

sorvane_test(bluez_radio_tests
  SOURCES tests/bluez_radio_test.cpp
  DEPS sorvane_bluez sorvane_ble sorvane_testing_bluez
  LABELS tsan)

# Against python-dbusmock's own model of BlueZ (its bluez5 template).
sorvane_test(bluez_dbusmock_tests
  SOURCES tests/bluez_dbusmock_test.cpp
  DEPS sorvane_bluez sorvane_testing_bluez
  LABELS tsan)

sorvane_test(ble_link_suites_bluez
  SOURCES tests/link_suites_bluez.cpp
  DEPS sorvane_link_suites sorvane_testing_bluez
  LABELS tsan)
