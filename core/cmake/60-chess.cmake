# Chess: the rules engine (positions, legal moves, results), the game records,
# commands and rules built on it, and the exchange between two installations
# with the view the front end draws.
sorvane_library(sorvane_chess
  SOURCES src/games/chess.cpp src/games/chess_results.cpp)

sorvane_library(sorvane_chess_games
  SOURCES src/games/chess_games.cpp src/games/chess_game_rules.cpp
  DEPS sorvane_chess sorvane_crypto)

sorvane_library(sorvane_chess_exchange
  SOURCES src/games/chess_exchange.cpp src/games/chess_view.cpp
  DEPS sorvane_chess_games sorvane_game_output)

sorvane_test(chess_tests
  SOURCES tests/games/chess_test.cpp tests/games/chess_perft_test.cpp tests/games/chess_results_test.cpp
  DEPS sorvane_chess sorvane_chess_testing)

sorvane_test(chess_games_tests
  SOURCES tests/games/chess_games_test.cpp tests/games/chess_game_rules_test.cpp
  DEPS sorvane_chess_games sorvane_chess_testing)

sorvane_test(chess_exchange_tests
  SOURCES tests/games/chess_exchange_test.cpp tests/games/chess_view_test.cpp tests/games/chess_network_test.cpp
  DEPS sorvane_chess_exchange sorvane_games_testing sorvane_chess_testing)
