# Official badges: signed tokens, issuer chains, credentials and revocation lists.

# The root every badge chains to is fixed when the program is built, never read
# at run time. Its default is the line of kBuiltInPinnedRoot in the header.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/include/sorvane/core/pinned_root.h _pinned_root_line
  REGEX "^    \"[A-Za-z0-9_-]+\";$")
string(REGEX MATCH "[A-Za-z0-9_-]+" _pinned_root_builtin "${_pinned_root_line}")
set(SORVANE_PINNED_ROOT "${_pinned_root_builtin}" CACHE STRING
  "root public key of badge issuers: URL-safe base64, no padding, of a P-256 SubjectPublicKeyInfo (122 characters)")
if(NOT SORVANE_PINNED_ROOT MATCHES "^[A-Za-z0-9_-]+$")
  message(FATAL_ERROR "SORVANE_PINNED_ROOT must be 122 characters of URL-safe base64 without padding")
endif()
string(LENGTH "${SORVANE_PINNED_ROOT}" _pinned_root_len)
if(NOT _pinned_root_len EQUAL 122)
  message(FATAL_ERROR "SORVANE_PINNED_ROOT must be 122 characters of URL-safe base64 without padding")
endif()

sorvane_library(sorvane_official
  SOURCES src/official.cpp
  DEPS sorvane_envelope)
if(TARGET sorvane_official)
  target_compile_definitions(sorvane_official PRIVATE SORVANE_PINNED_ROOT="${SORVANE_PINNED_ROOT}")
endif()

# The issuer kit (sorvane/testing/official_kit.h) makes roots, issuers and
# credentials at test time; no private key is ever stored.
sorvane_test(official_tests
  SOURCES tests/official_token_test.cpp tests/official_credential_test.cpp tests/official_crl_test.cpp
  DEPS sorvane_official sorvane_testing)

# Writes the fuzz seeds and the TEST ONLY root they chain to (run by hand:
# official_fuzz_seeds <source dir>/fuzz).
if(SORVANE_TESTS AND NOT SORVANE_FUZZ AND TARGET sorvane_official)
  add_executable(official_fuzz_seeds tests/official_fuzz_seeds.cpp)
  target_compile_options(official_fuzz_seeds PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(official_fuzz_seeds PRIVATE sorvane_official sorvane_testing)
  sorvane_role(official_fuzz_seeds test)
endif()
