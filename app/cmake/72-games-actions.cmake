# The games module of the "ext" command, called as the window calls it.
sorvane_test(games_actions_tests
  SOURCES tests/games_actions_test.cpp
  DEPS sorvane_app_games sorvane_app_commands sorvane_testing_app)
