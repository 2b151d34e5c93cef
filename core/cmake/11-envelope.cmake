# Sealed envelopes, the file metadata record with the rules for file names
# and media kinds, and the revocation check.
sorvane_library(sorvane_envelope
  SOURCES src/envelope.cpp src/meta.cpp src/media_names.cpp src/revocation.cpp
  DEPS sorvane_identity)

sorvane_test(envelope_tests
  SOURCES tests/envelope_test.cpp tests/meta_test.cpp tests/media_names_test.cpp tests/revocation_test.cpp
  DEPS sorvane_envelope sorvane_testing)

sorvane_test(crypto_thread_tests
  SOURCES tests/envelope_threads_test.cpp
  DEPS sorvane_envelope sorvane_testing
  LABELS tsan)
