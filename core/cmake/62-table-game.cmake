# Table games run by a host for a group: the record with its validation, the
# view and kind catalogue, the rules of the commands and dice rounds, the
# store with its commits and game lines, and the replication between the host
# and its members.
sorvane_library(sorvane_table_games
  SOURCES src/games/table_game.cpp src/games/table_view.cpp src/games/table_rules.cpp
          src/games/table_store.cpp src/games/table_replication.cpp
  DEPS sorvane_table sorvane_crypto sorvane_game_output)

sorvane_test(table_game_tests
  SOURCES tests/games/table_game_test.cpp tests/games/table_view_test.cpp tests/games/table_rules_test.cpp
  DEPS sorvane_table_games)

sorvane_test(table_replication_tests
  SOURCES tests/games/table_store_test.cpp tests/games/table_replication_test.cpp
          tests/games/table_network_test.cpp
  DEPS sorvane_table_games sorvane_games_testing)
