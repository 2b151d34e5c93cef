# Sealed envelopes and the file metadata record.
sorvane_library(sorvane_envelope
  SOURCES src/envelope.cpp src/meta.cpp
  DEPS sorvane_identity)

sorvane_test(envelope_tests
  SOURCES tests/envelope_test.cpp tests/meta_test.cpp
  DEPS sorvane_envelope)

sorvane_test(crypto_thread_tests
  SOURCES tests/envelope_threads_test.cpp
  DEPS sorvane_envelope
  LABELS tsan)
