# The database sorvane.db and every query on it.
sorvane_library(sorvane_app_store
  SOURCES src/store/store_db.cpp src/store/store_cache.cpp src/store/store_open.cpp src/store/store_messages.cpp src/store/store_chats.cpp src/store/store_peers.cpp
  DEPS sorvane_util SQLite::SQLite3 nlohmann_json::nlohmann_json)

sorvane_test(store_tests
  SOURCES tests/store_open_test.cpp tests/store_messages_test.cpp tests/store_chats_test.cpp tests/store_peers_test.cpp tests/store_cache_test.cpp
  DEPS sorvane_app_store sorvane_testing)
