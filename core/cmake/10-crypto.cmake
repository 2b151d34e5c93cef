# Cryptographic primitives, base64 and strict JSON reading.
sorvane_library(sorvane_crypto
  SOURCES src/crypto.cpp src/base64.cpp src/json_read.cpp src/json_strict.cpp src/static_agreements.cpp
  DEPS sorvane_util OpenSSL::Crypto nlohmann_json::nlohmann_json)

# Identity cards, peer ids, own keys and the safety code.
sorvane_library(sorvane_identity
  SOURCES src/identity.cpp src/safety.cpp src/node_identity.cpp
  DEPS sorvane_crypto)

sorvane_test(crypto_tests
  SOURCES tests/crypto_test.cpp tests/base64_test.cpp tests/json_read_test.cpp tests/json_strict_test.cpp
          tests/static_agreements_test.cpp
  DEPS sorvane_crypto sorvane_testing)

sorvane_test(identity_tests
  SOURCES tests/identity_test.cpp
  DEPS sorvane_identity sorvane_testing)
