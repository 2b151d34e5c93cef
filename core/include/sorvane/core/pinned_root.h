#pragma once
// The one root key every issuer certificate and root revocation list chains
// to, as shipped. Nobody holds its private half: it was made once and its
// private half thrown away, so as shipped no badge verifies. An organisation
// that issues badges builds with its own root through the CMake setting
// SORVANE_PINNED_ROOT (configure time only: a file, preference or environment
// variable would let anyone who can write the user's files mint badges).
#include <string_view>

namespace sorvane {

// URL-safe base64, no padding, of a 91-byte P-256 SubjectPublicKeyInfo.
// The build reads this line as the default of SORVANE_PINNED_ROOT.
inline constexpr std::string_view kBuiltInPinnedRoot =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEgmL724mlj3gv1NENHmoWDI4UzgWeVF1TssZEE9pvaOM9I0dpL4J8cB3QWZah0LQrU4UM8lQP6uxdaVjnHuJq-A";

inline constexpr const char* kPinnedRootInvalid = "the pinned root is valid base64";

// The root this build trusts: SORVANE_PINNED_ROOT as configured, which
// defaults to kBuiltInPinnedRoot.
std::string_view configured_pinned_root();

}  // namespace sorvane
