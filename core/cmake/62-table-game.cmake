# Table games run by a host for a group: the record with its validation, the
# view and kind catalogue, and the rules of the commands and dice rounds.
sorvane_library(sorvane_table_games
  SOURCES src/games/table_game.cpp src/games/table_view.cpp src/games/table_rules.cpp
  DEPS sorvane_table sorvane_crypto)

sorvane_test(table_game_tests
  SOURCES tests/games/table_game_test.cpp tests/games/table_view_test.cpp tests/games/table_rules_test.cpp
  DEPS sorvane_table_games)
