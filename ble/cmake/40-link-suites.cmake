# The link layer's suites over a back end: connection tasks and whole
# radio-task runs, written once against the air of sorvane/testing/link_air.h.
# Each back end's tests link these objects and instantiate the suites over
# their own airs (sim/, bluez/).
if(SORVANE_TESTS AND NOT SORVANE_FUZZ)
  set(_suites tests/suites/connection_suite.cpp tests/suites/radio_run_suite.cpp)
  sorvane_sources_present(${_suites})
  add_library(sorvane_link_suites OBJECT ${_suites})
  target_include_directories(sorvane_link_suites PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/suites)
  target_compile_options(sorvane_link_suites PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(sorvane_link_suites PUBLIC sorvane_ble sorvane_testing GTest::gtest)
  sorvane_role(sorvane_link_suites test-library)
endif()
