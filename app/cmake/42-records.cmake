# The records the window reads and the proximity labels (pure), and the
# suites of them and of the contact questions of the games and the board
# (those live in sorvane_app_messenger).
# The JSON writing of those records stands alone (no runtime), so the fuzz
# target of the window's command arguments links it without the rest.
sorvane_library(sorvane_app_json_write
  SOURCES src/messenger/json_write.cpp
  DEPS sorvane_crypto)

sorvane_library(sorvane_app_records
  SOURCES src/messenger/records.cpp
  DEPS sorvane_app_json_write sorvane_app_profile sorvane_app_store sorvane_ble)

sorvane_test(records_tests
  SOURCES tests/records_test.cpp tests/contacts_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)
