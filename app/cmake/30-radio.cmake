# The program's choice of Bluetooth LE back end (SORVANE_RADIO).
sorvane_library(sorvane_app_radio
  SOURCES src/radio/backend.cpp
  DEPS sorvane_sim sorvane_bluez)

sorvane_test(radio_backend_tests
  SOURCES tests/radio_backend_test.cpp
  DEPS sorvane_app_radio sorvane_testing_sim sorvane_testing_bluez
  LABELS tsan)
