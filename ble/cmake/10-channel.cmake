add_library(sorvane_channel INTERFACE)
target_include_directories(sorvane_channel INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(sorvane_channel INTERFACE Boost::headers Threads::Threads)

sorvane_test(channel_tests
  SOURCES tests/channel_test.cpp
  DEPS sorvane_channel
  LABELS tsan)
