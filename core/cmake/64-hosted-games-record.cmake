# The table and Imposter views the games screens' browser suite draws,
# recorded from the engines between a host and its members and checked
# against ui/tests/fixtures/hosted-games.json.
sorvane_test(hosted_games_record_tests
  SOURCES tests/games/hosted_games_record_test.cpp
  DEPS sorvane_table_games sorvane_imposter sorvane_games_testing)
