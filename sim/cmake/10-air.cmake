# The simulated air: a Bluetooth LE back end shared by every process on this
# machine that names the same folder, with injectable faults.
# The air's wire messages, node names and signal file: plain data, no I/O.
sorvane_library(sorvane_sim_wire
  SOURCES src/sim_wire.cpp
  DEPS sorvane_ble_types sorvane_util)

sorvane_library(sorvane_sim
  SOURCES src/sim_air.cpp src/sim_conn.cpp src/sim_central.cpp src/sim_peripheral.cpp src/sim_open.cpp
  DEPS sorvane_sim_wire sorvane_ble_central)

sorvane_test(radio_sim_tests
  SOURCES tests/radio_sim_test.cpp tests/sim_wire_test.cpp
  DEPS sorvane_sim sorvane_testing_sim
  LABELS tsan)
