# The messaging layer the application runs (MeshMessaging) and its concerns:
# mesh messages and the sending path here; each further concern adds its
# sources to sorvane_app_messaging from a file of its own (target_sources),
# with its own suite.
# The frame and text helpers are pure (no runtime), so the fuzz target of the
# message readers links them alone.
sorvane_library(sorvane_app_wire_message
  SOURCES src/messenger/wire_message.cpp
  DEPS sorvane_app_store sorvane_envelope sorvane_identity)

sorvane_library(sorvane_app_messaging
  SOURCES src/messenger/mesh_messaging.cpp src/messenger/sending.cpp
  DEPS sorvane_app_wire_message sorvane_app_messenger)

sorvane_test(sending_tests
  SOURCES tests/wire_message_test.cpp tests/sending_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)

# The same path through the real radio task over the simulated air, with a
# phone stand-in process between two applications.
sorvane_test(sending_air_tests
  SOURCES tests/sending_air_test.cpp
  DEPS sorvane_testing_air)
if(TARGET sending_air_tests)
  add_dependencies(sending_air_tests sorvane-phone)
endif()

# A fresh installation beside a phone stand-in under load: the first dial after the first set-up.
sorvane_test(first_dial_air_tests
  SOURCES tests/first_dial_air_test.cpp
  DEPS sorvane_testing_air)
if(TARGET first_dial_air_tests)
  add_dependencies(first_dial_air_tests sorvane-phone)
  target_compile_definitions(first_dial_air_tests PRIVATE SORVANE_PHONE_BINARY="$<TARGET_FILE:sorvane-phone>")
endif()
