# The messaging layer the application runs (MeshMessaging) and its concerns:
# mesh messages and the sending path here; each further concern adds its
# sources to sorvane_app_messaging from a file of its own (target_sources),
# with its own suite.
sorvane_library(sorvane_app_messaging
  SOURCES src/messenger/mesh_messaging.cpp src/messenger/wire_message.cpp src/messenger/sending.cpp
  DEPS sorvane_app_messenger)
