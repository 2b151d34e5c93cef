# Chess: the rules engine (positions, legal moves, results) and the game
# records, commands and rules built on it.
sorvane_library(sorvane_chess
  SOURCES src/games/chess.cpp src/games/chess_results.cpp)

# A literal, slow second implementation of the move rules and seeded legal
# walks, shared by the chess tests, fuzz targets and benchmarks.
sorvane_library(sorvane_chess_testing
  SOURCES tests/games/chess_reference.cpp tests/games/chess_walk.cpp
  DEPS sorvane_chess)
if(TARGET sorvane_chess_testing)
  target_include_directories(sorvane_chess_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/games)
endif()

sorvane_test(chess_tests
  SOURCES tests/games/chess_test.cpp tests/games/chess_perft_test.cpp tests/games/chess_results_test.cpp
  DEPS sorvane_chess sorvane_chess_testing)
