# The file transfer engine and its state file in the media folder.
sorvane_library(sorvane_transfer
  SOURCES src/transfer.cpp src/transfer_state.cpp src/transfer_state_read.cpp src/transfer_files.cpp
  DEPS sorvane_envelope sorvane_json_store sorvane_util)

sorvane_test(transfer_tests
  SOURCES tests/transfer_test.cpp tests/transfer_state_test.cpp tests/transfer_loop_test.cpp
  DEPS sorvane_transfer sorvane_testing)
