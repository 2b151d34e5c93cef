sorvane_library(sorvane_util
  SOURCES src/bytes.cpp src/random.cpp src/clock.cpp src/log.cpp src/log_throttle.cpp
  DEPS spdlog::spdlog Threads::Threads)

sorvane_library(sorvane_wire
  SOURCES src/packet.cpp
  DEPS sorvane_util)

sorvane_test(util_tests
  SOURCES tests/bytes_test.cpp tests/log_test.cpp tests/log_throttle_test.cpp tests/packet_test.cpp
  DEPS sorvane_wire)
