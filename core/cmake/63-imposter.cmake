# Imposter: the game record with its word packs and validation, the player's
# view, the clue turn and the text rules of clues and guesses.
sorvane_library(sorvane_imposter
  SOURCES src/games/imposter.cpp src/games/imposter_view.cpp
  DEPS sorvane_table_games)

sorvane_test(imposter_tests
  SOURCES tests/games/imposter_test.cpp tests/games/imposter_view_test.cpp
  DEPS sorvane_imposter)
