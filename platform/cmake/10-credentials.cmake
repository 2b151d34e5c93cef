pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

sorvane_library(sorvane_credentials
  SOURCES src/credential_store_memory.cpp src/credential_store_secret.cpp
  DEPS PkgConfig::LIBSECRET)

sorvane_test(credentials_tests
  SOURCES tests/credential_store_test.cpp tests/credential_fake_secret_service.cpp
  DEPS sorvane_credentials sorvane_testing
  LABELS glib)
