# The board module: the board between peers (bp, bd, bq, bx), the offer to a
# new neighbour, the tick's step, the snapshot section and the window's actions.
sorvane_library(sorvane_app_board
  SOURCES src/board/boardnet.cpp src/board/board_actions.cpp
  DEPS sorvane_app_messaging)

sorvane_test(board_net_tests
  SOURCES tests/board_net_test.cpp tests/board_actions_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)
