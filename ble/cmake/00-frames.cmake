sorvane_library(sorvane_frames
  SOURCES src/frames.cpp
  DEPS sorvane_wire)

sorvane_test(frames_tests
  SOURCES tests/frames_test.cpp
  DEPS sorvane_frames)
