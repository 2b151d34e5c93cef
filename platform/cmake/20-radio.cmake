# The Bluetooth LE central interface, the simulated air and the phone stand-in.
sorvane_library(sorvane_ble_central
  SOURCES src/ble_central.cpp
  DEPS sorvane_util sorvane_channel Boost::headers)

sorvane_library(sorvane_sim_radio
  SOURCES src/sim_air.cpp src/sim_wire.cpp src/sim_central.cpp src/sim_peripheral.cpp
  DEPS sorvane_ble_central)

sorvane_test(radio_sim_tests
  SOURCES tests/radio_sim_test.cpp
  DEPS sorvane_sim_radio
  LABELS tsan)
