# Imposter: the game record with its word packs and validation, the player's
# view, the clue turn and the text rules of clues and guesses; the host's
# rules, and the replication between the host and its members with the
# store's commits and game lines.
sorvane_library(sorvane_imposter
  SOURCES src/games/imposter.cpp src/games/imposter_view.cpp src/games/imposter_rules.cpp
          src/games/imposter_replication.cpp
  DEPS sorvane_table_games)

sorvane_test(imposter_tests
  SOURCES tests/games/imposter_test.cpp tests/games/imposter_view_test.cpp
  DEPS sorvane_imposter)

sorvane_test(imposter_replication_tests
  SOURCES tests/games/imposter_rules_test.cpp tests/games/imposter_replication_test.cpp
          tests/games/imposter_network_test.cpp tests/games/game_json_text_test.cpp
  DEPS sorvane_imposter sorvane_games_testing)
