# The test-support library of every module's suites, benchmarks and fuzz
# targets: temporary folders, files, log capture, environment variables,
# seeded peers, child processes, bounded waits and the in-memory mesh. It
# links core only. No program may link it (scripts/check_modules.py).
sorvane_test_library(sorvane_testing
  SOURCES src/temp_dir.cpp src/files.cpp src/identities.cpp src/child_process.cpp src/mesh_harness.cpp
  DEPS sorvane_router sorvane_identity sorvane_util Boost::headers Threads::Threads)
