# Board rules of the table kinds (Dots and Boxes, Gomoku, Four in a Row,
# Reversi) and solo play against the computer opponent Sor.
sorvane_library(sorvane_table
  SOURCES src/games/table_board.cpp)

sorvane_library(sorvane_solo
  SOURCES src/games/solo.cpp
  DEPS sorvane_table sorvane_crypto)

sorvane_test(table_tests
  SOURCES tests/games/table_board_test.cpp tests/games/solo_test.cpp
  DEPS sorvane_solo)
