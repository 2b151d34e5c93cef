# One lock per key for tasks (keyed_lock.h, header-only, on the async toolkit).
sorvane_test(keyed_lock_tests
  SOURCES tests/keyed_lock_test.cpp
  DEPS sorvane_async
  LABELS tsan)
