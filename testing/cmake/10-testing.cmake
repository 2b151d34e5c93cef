# The test-support library of every module's suites, benchmarks and fuzz
# targets: temporary folders, files, log capture, environment variables,
# seeded peers, child processes, bounded waits, the in-memory mesh and a
# private session bus. It links core only. No program may link it (scripts/check_modules.py).
sorvane_test_library(sorvane_testing
  SOURCES src/temp_dir.cpp src/files.cpp src/identities.cpp src/child_process.cpp src/mesh_harness.cpp
          src/session_bus.cpp
  DEPS sorvane_router sorvane_identity sorvane_util Boost::headers Threads::Threads)

# A literal, slow second implementation of the chess move rules and seeded
# legal walks, shared by the chess suites, fuzz targets and benchmarks.
sorvane_test_library(sorvane_chess_testing
  SOURCES src/chess_reference.cpp src/chess_walk.cpp
  DEPS sorvane_chess)

sorvane_test(wait_for_work_tests
  SOURCES tests/wait_for_work_test.cpp
  DEPS sorvane_testing)
