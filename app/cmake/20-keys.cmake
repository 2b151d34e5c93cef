# Whole-file JSON stores and the identity secret kept between runs.
sorvane_library(sorvane_json_store
  SOURCES src/json_store.cpp
  DEPS sorvane_util)

sorvane_library(sorvane_keys
  SOURCES src/keys.cpp
  DEPS sorvane_json_store sorvane_identity sorvane_credentials)

sorvane_test(json_store_tests
  SOURCES tests/json_store_test.cpp
  DEPS sorvane_json_store)

sorvane_test(keys_tests
  SOURCES tests/keys_test.cpp
  DEPS sorvane_keys)
