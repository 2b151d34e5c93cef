sorvane_library(sorvane_store
  SOURCES src/store_db.cpp src/store_open.cpp src/store_messages.cpp src/store_peers.cpp
  DEPS sorvane_util SQLite::SQLite3 nlohmann_json::nlohmann_json)

sorvane_test(store_tests
  SOURCES tests/store_open_test.cpp tests/store_messages_test.cpp tests/store_peers_test.cpp
  DEPS sorvane_store)
