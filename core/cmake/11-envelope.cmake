# Sealed envelopes and the file metadata record.
sorvane_library(sorvane_envelope
  SOURCES src/envelope.cpp src/meta.cpp
  DEPS sorvane_identity)
