# The program's choice of Bluetooth LE back end (SORVANE_RADIO).
sorvane_library(sorvane_app_radio
  SOURCES src/radio/backend.cpp
  DEPS sorvane_sim sorvane_bluez)

sorvane_test(radio_backend_tests
  SOURCES tests/radio_backend_test.cpp
  DEPS sorvane_app_radio sorvane_testing_sim sorvane_testing_bluez
  LABELS tsan)

# Asio's strands use fences that the thread sanitizer cannot see; it warns about each.
if(SORVANE_SANITIZE STREQUAL "thread" AND TARGET radio_backend_tests)
  target_compile_options(radio_backend_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
endif()
