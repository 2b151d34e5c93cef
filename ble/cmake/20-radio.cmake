# The link layer: link table, dialling, connection tasks and the radio task.
# Its runs over a real back end are tested in sim/ (connection and radio task suites).
sorvane_library(sorvane_ble
  SOURCES src/link_table.cpp src/dialling.cpp src/radio_handle.cpp src/connection.cpp src/radio_task.cpp
  DEPS sorvane_frames sorvane_async sorvane_router sorvane_identity sorvane_ble_central)

sorvane_test(ble_logic_tests
  SOURCES tests/dialling_test.cpp tests/radio_handle_test.cpp
  DEPS sorvane_ble)
