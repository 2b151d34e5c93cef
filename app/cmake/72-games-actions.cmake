# The games module of the "ext" command, called as the window calls it.
sorvane_test(games_actions_tests
  SOURCES tests/games_actions_test.cpp
  DEPS sorvane_app_games sorvane_app_commands sorvane_testing_app)

# The chess games states the chess screen's browser suite draws, recorded
# between two applications and checked against ui/tests/fixtures/chess-states.json.
sorvane_test(chess_states_record_tests
  SOURCES tests/chess_states_record_test.cpp
  DEPS sorvane_app_games sorvane_app_commands sorvane_testing_app)
