# Chess: the rules engine (positions, legal moves, results) and the game
# records, commands and rules built on it.
sorvane_library(sorvane_chess
  SOURCES src/games/chess.cpp src/games/chess_results.cpp)

sorvane_library(sorvane_chess_games
  SOURCES src/games/chess_games.cpp src/games/chess_game_rules.cpp
  DEPS sorvane_chess sorvane_crypto)

sorvane_test(chess_tests
  SOURCES tests/games/chess_test.cpp tests/games/chess_perft_test.cpp tests/games/chess_results_test.cpp
  DEPS sorvane_chess sorvane_chess_testing)

sorvane_test(chess_games_tests
  SOURCES tests/games/chess_games_test.cpp tests/games/chess_game_rules_test.cpp
  DEPS sorvane_chess_games sorvane_chess_testing)
