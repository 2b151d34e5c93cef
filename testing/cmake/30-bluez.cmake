# The BlueZ part of the test support: a private message bus and a stand-in
# for BlueZ on it. It links the BlueZ back end (for its D-Bus thread), so only
# suites at or above bluez/ use it.
sorvane_test_library(sorvane_testing_bluez
  SOURCES src/bluez_stand_in.cpp src/bluez_link_air.cpp
  DEPS sorvane_testing sorvane_bluez)
