# The link layer over the simulated air: its suites over any air (connection
# tasks, whole radio-task runs) and the radio task step by step in one process,
# then desktops and phone stand-ins in separate processes.
sorvane_test(ble_link_suites_sim
  SOURCES tests/link_suites_sim.cpp
  DEPS sorvane_link_suites sorvane_testing_sim
  LABELS tsan)

sorvane_test(ble_radio_tests
  SOURCES tests/radio_task_test.cpp
  DEPS sorvane_ble sorvane_testing_sim
  LABELS tsan)

if(NOT SORVANE_FUZZ)
  sorvane_test(radio_phone_tests
    SOURCES tests/radio_phone_test.cpp
    DEPS sorvane_frames sorvane_identity sorvane_testing_sim
    LABELS tsan)
  if(TARGET radio_phone_tests)
    add_dependencies(radio_phone_tests sorvane-phone)
  endif()

  # Two sorvane-radio-node desktops and a phone stand-in, each in its own process.
  sorvane_test(ble_e2e_tests
    SOURCES tests/radio_e2e_test.cpp
    DEPS sorvane_testing
    LABELS slow)
  if(TARGET ble_e2e_tests)
    add_dependencies(ble_e2e_tests sorvane-radio-node sorvane-phone)
  endif()
endif()
