# The games host: the game store and its files, the capability tags, the
# delivery of the engines' output and the games sweep, filling the games
# holder of the application state. The engines themselves live in core.

# The games state the application state holds is made of the engines' stores.
target_link_libraries(sorvane_app_messenger PUBLIC sorvane_chess_exchange sorvane_imposter sorvane_solo)

# Reading and writing the game files: plain functions over texts and files,
# without the application state.
sorvane_library(sorvane_app_game_files
  SOURCES src/games/game_files.cpp
  DEPS sorvane_chess_exchange sorvane_imposter sorvane_solo sorvane_json_store Boost::headers)

sorvane_library(sorvane_app_games
  SOURCES src/games/game_tags.cpp src/games/games_host.cpp src/games/games_actions.cpp src/games/games_state.cpp
  DEPS sorvane_app_game_files sorvane_app_messaging)

sorvane_test(games_host_tests
  SOURCES tests/games_files_test.cpp tests/games_host_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)
