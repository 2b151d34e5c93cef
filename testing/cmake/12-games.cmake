# The game network: installations running the game engines over an in-memory
# network with seeded faults, for the engines' suites, benchmarks and fuzz
# targets. It links the engines in core only.
sorvane_test_library(sorvane_games_testing
  SOURCES src/game_network.cpp
  DEPS sorvane_chess_exchange sorvane_table_games sorvane_imposter)
