# sorvane-radio-node: one desktop radio driven through stdin and stdout, and
# the end-to-end suite that runs two of them and a phone stand-in as separate
# processes on a private simulated air.
if(TARGET sorvane_ble AND TARGET sorvane_mesh_harness AND NOT SORVANE_FUZZ)
  add_executable(sorvane-radio-node tools/radio_node.cpp)
  target_compile_options(sorvane-radio-node PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(sorvane-radio-node PRIVATE sorvane_ble sorvane_radio_backend sorvane_mesh_harness)
  if(SORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(sorvane-radio-node PRIVATE -Wno-tsan)
  endif()

  sorvane_test(ble_e2e_tests
    SOURCES tests/radio_e2e_test.cpp
    LABELS slow)
endif()

# The phone stand-in belongs to the platform module, read after this one, so
# the suite learns where it is once the whole tree has been read; without it
# the suite says so and skips.
function(sorvane_ble_e2e_binaries)
  if(NOT TARGET ble_e2e_tests)
    return()
  endif()
  add_dependencies(ble_e2e_tests sorvane-radio-node)
  target_compile_definitions(ble_e2e_tests PRIVATE SORVANE_RADIO_NODE_BINARY="$<TARGET_FILE:sorvane-radio-node>")
  if(TARGET sorvane-phone)
    add_dependencies(ble_e2e_tests sorvane-phone)
    target_compile_definitions(ble_e2e_tests PRIVATE SORVANE_PHONE_BINARY="$<TARGET_FILE:sorvane-phone>")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL sorvane_ble_e2e_binaries)
