# Board records and the board store (pure: the gossip and the actions live in the app).
sorvane_library(sorvane_board
  SOURCES src/board_record.cpp src/board_store.cpp src/board_gossip.cpp
  DEPS sorvane_envelope)

sorvane_test(board_tests
  SOURCES tests/board_record_test.cpp tests/board_store_test.cpp tests/board_gossip_test.cpp
  DEPS sorvane_board sorvane_testing)
