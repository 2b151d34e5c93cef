sorvane_library(sorvane_ble
  SOURCES src/link_table.cpp src/dialling.cpp src/radio_handle.cpp src/timebase.cpp src/connection.cpp src/radio_task.cpp
  DEPS sorvane_frames sorvane_channel sorvane_router sorvane_identity sorvane_ble_central)

sorvane_test(ble_logic_tests
  SOURCES tests/dialling_test.cpp
  DEPS sorvane_ble)

sorvane_test(ble_connection_tests
  SOURCES tests/connection_test.cpp
  DEPS sorvane_ble sorvane_sim_radio
  LABELS tsan)
if(TARGET ble_connection_tests)
  target_include_directories(ble_connection_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests)
endif()

sorvane_test(ble_radio_tests
  SOURCES tests/radio_task_test.cpp
  DEPS sorvane_ble sorvane_sim_radio sorvane_mesh_harness
  LABELS tsan)
if(TARGET ble_radio_tests)
  target_include_directories(ble_radio_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests)
endif()
