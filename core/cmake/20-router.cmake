# The mesh router and the in-memory mesh that router tests and benchmarks drive.
sorvane_library(sorvane_router
  SOURCES src/router.cpp src/router_routes.cpp src/router_cards.cpp src/router_relay.cpp
  DEPS sorvane_wire sorvane_identity)

sorvane_library(sorvane_mesh_harness
  SOURCES tests/harness/mesh_harness.cpp
  DEPS sorvane_router sorvane_crypto)
if(TARGET sorvane_mesh_harness)
  target_include_directories(sorvane_mesh_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/harness)
endif()

sorvane_test(router_tests
  SOURCES tests/router_links_test.cpp tests/router_routes_test.cpp tests/router_mesh_test.cpp tests/router_cards_test.cpp tests/router_relay_test.cpp
  DEPS sorvane_mesh_harness)
