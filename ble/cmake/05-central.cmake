# The plain Bluetooth LE values (UUIDs, addresses, characteristics), and the
# central interface that the link layer drives and every back end (sim/, later
# BlueZ) implements.
sorvane_library(sorvane_ble_types
  SOURCES src/ble_types.cpp
  DEPS sorvane_util)

sorvane_library(sorvane_ble_central
  DEPS sorvane_ble_types sorvane_util sorvane_async Boost::headers)
