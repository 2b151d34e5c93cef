# The Bluetooth LE central interface that the link layer drives and every
# back end (sim/, later BlueZ) implements.
sorvane_library(sorvane_ble_central
  SOURCES src/ble_central.cpp
  DEPS sorvane_util sorvane_async Boost::headers)
