# The proximity extras: find my friend, carrying sealed messages for peers
# out of reach, crossed paths; their store queries, the tick's steps and the
# snapshot section. The carry body's reader is pure, so its fuzz target links
# it alone.
sorvane_library(sorvane_app_carry_body
  SOURCES src/extras/carry_body.cpp
  DEPS sorvane_app_wire_message sorvane_crypto)

sorvane_sources_present(src/store/store_extras.cpp)
target_sources(sorvane_app_store PRIVATE src/store/store_extras.cpp)

sorvane_library(sorvane_app_extras
  SOURCES src/extras/extras.cpp src/extras/finds.cpp src/extras/carry.cpp
  DEPS sorvane_app_messaging sorvane_app_carry_body)

sorvane_test(extras_tests
  SOURCES tests/extras/carry_body_test.cpp tests/extras/finds_test.cpp tests/extras/carry_test.cpp
          tests/extras/crossings_test.cpp
  DEPS sorvane_testing_app sorvane_app_snapshot
  LABELS tsan)
