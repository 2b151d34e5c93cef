# Whole-file JSON stores, replaced through a flushed temporary file.
sorvane_library(sorvane_json_store
  SOURCES src/json_store.cpp
  DEPS sorvane_util)

sorvane_test(json_store_tests
  SOURCES tests/json_store_test.cpp
  DEPS sorvane_json_store sorvane_testing)
