# The messaging layer the application runs (MeshMessaging) and its concerns:
# mesh messages and the sending path here; each further concern adds its
# sources to sorvane_app_messaging from a file of its own (target_sources),
# with its own suite.
sorvane_library(sorvane_app_messaging
  SOURCES src/messenger/mesh_messaging.cpp src/messenger/wire_message.cpp src/messenger/sending.cpp
  DEPS sorvane_app_messenger)

sorvane_test(sending_tests
  SOURCES tests/wire_message_test.cpp tests/sending_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)

if(SORVANE_SANITIZE STREQUAL "thread" AND TARGET sending_tests)
  target_compile_options(sending_tests PRIVATE -Wno-tsan)
endif()
