# The mesh router. Its suites drive it in the in-memory mesh of the test
# support (sorvane/testing/mesh_harness.h).
sorvane_library(sorvane_router
  SOURCES src/router.cpp src/router_routes.cpp src/router_cards.cpp src/router_relay.cpp
  DEPS sorvane_wire sorvane_identity)

sorvane_test(router_tests
  SOURCES tests/router_links_test.cpp tests/router_routes_test.cpp tests/router_mesh_test.cpp tests/router_cards_test.cpp tests/router_relay_test.cpp
  DEPS sorvane_router sorvane_testing)
