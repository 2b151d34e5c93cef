# The Bluetooth LE central interface, the simulated air and the phone stand-in.
sorvane_library(sorvane_ble_central
  SOURCES src/ble_central.cpp
  DEPS sorvane_util sorvane_channel Boost::headers)

sorvane_library(sorvane_sim_radio
  SOURCES src/sim_air.cpp src/sim_wire.cpp src/sim_central.cpp src/sim_peripheral.cpp
  DEPS sorvane_ble_central)

# The program's choice of back end (the simulated air until a real one exists).
sorvane_library(sorvane_radio_backend
  SOURCES src/ble_backend.cpp
  DEPS sorvane_sim_radio)

sorvane_test(radio_sim_tests
  SOURCES tests/radio_sim_test.cpp
  DEPS sorvane_radio_backend
  LABELS tsan)

# The phone stand-in: a peripheral running the mesh router on the simulated air.
if(TARGET sorvane_sim_radio AND TARGET sorvane_router AND TARGET sorvane_frames AND NOT SORVANE_FUZZ)
  add_executable(sorvane-phone phone/main.cpp)
  target_compile_options(sorvane-phone PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(sorvane-phone PRIVATE sorvane_sim_radio sorvane_ble sorvane_router sorvane_frames sorvane_identity)
endif()

# Desktops and the phone stand-in in separate processes.
if(TARGET sorvane-phone)
  sorvane_test(radio_phone_tests
    SOURCES tests/radio_phone_test.cpp
    DEPS sorvane_sim_radio sorvane_frames sorvane_identity
    LABELS tsan)
  if(TARGET radio_phone_tests)
    add_dependencies(radio_phone_tests sorvane-phone)
    target_compile_definitions(radio_phone_tests PRIVATE SORVANE_PHONE_BINARY="$<TARGET_FILE:sorvane-phone>")
  endif()
endif()

# Asio's strands use fences that the thread sanitizer cannot see; it warns about each.
if(SORVANE_SANITIZE STREQUAL "thread")
  foreach(_t sorvane_sim_radio sorvane_radio_backend radio_sim_tests radio_phone_tests sorvane-phone)
    if(TARGET ${_t})
      target_compile_options(${_t} PRIVATE -Wno-tsan)
    endif()
  endforeach()
endif()
