# The intake of the link layer's events (cards, the badge exchange, file
# chunks, sealed mesh messages) and reading a conversation.
# The first look at a payload, pure, on its own for the fuzz target.
sorvane_library(sorvane_app_payload_checks
  SOURCES src/messenger/payload_checks.cpp
  DEPS sorvane_envelope)

sorvane_sources_present(src/messenger/intake.cpp src/messenger/read_state.cpp)
target_sources(sorvane_app_messaging PRIVATE src/messenger/intake.cpp src/messenger/read_state.cpp)
target_link_libraries(sorvane_app_messaging PUBLIC sorvane_app_payload_checks)

sorvane_test(intake_tests
  SOURCES tests/intake_test.cpp tests/read_state_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)

# A flood of made-up ids through the intake: long for the sanitizers, so apart.
sorvane_test(heard_flood_tests
  SOURCES tests/heard_flood_test.cpp
  DEPS sorvane_testing_app)
