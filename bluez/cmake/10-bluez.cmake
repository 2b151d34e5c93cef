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
