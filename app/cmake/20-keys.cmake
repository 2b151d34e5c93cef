# The identity secret kept between runs.
sorvane_library(sorvane_app_keys
  SOURCES src/keys/keys.cpp
  DEPS sorvane_json_store sorvane_identity sorvane_credentials sorvane_data_folder)

sorvane_test(keys_tests
  SOURCES tests/keys_test.cpp
  DEPS sorvane_app_keys sorvane_testing)
