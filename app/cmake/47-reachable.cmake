# Reports of the reachable peers and the deliveries waiting for a peer that
# comes into reach; the store queries they use.
sorvane_sources_present(src/store/store_reach.cpp src/messenger/reachable.cpp)
target_sources(sorvane_app_store PRIVATE src/store/store_reach.cpp)
target_sources(sorvane_app_messaging PRIVATE src/messenger/reachable.cpp)

sorvane_test(reachable_tests
  SOURCES tests/reachable_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)
