# The async toolkit every task builds on: channels and wakers, the timebase
# that lets tests move time by hand, and the start of tasks nobody awaits.
sorvane_library(sorvane_async
  SOURCES src/timebase.cpp src/task.cpp
  DEPS sorvane_util Boost::headers Threads::Threads)

sorvane_test(channel_tests
  SOURCES tests/channel_test.cpp
  DEPS sorvane_async
  LABELS tsan)
