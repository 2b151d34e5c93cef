#pragma once
// TEST ONLY. The root the committed official-badge fuzz seeds chain to, the
// time they are current at and the account their credentials name. Written
// with the seeds by official_fuzz_seeds, which threw the private half away.
// Handed to the functions as trust anchors; never a root of the program.
#include <cstdint>
#include <string_view>

#include "sorvane/core/base64.h"
#include "sorvane/core/official.h"

namespace sorvane::fuzzing {

inline constexpr std::string_view kTestOnlyRoot =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAExujP6YmBeYr8O5UK4iubt7YawzTpC0brAn5NnZ1hw1DnLvpdOKR5qP6YbP6Q3BdnbsLg6jRbxB2E7-M1Z8Dlaw";
inline constexpr std::int64_t kTestOnlyNow = 1750000000;
inline constexpr std::uint8_t kTestOnlyAccountByte = 66;

inline Key32 test_only_account() {
  Key32 k;
  k.fill(kTestOnlyAccountByte);
  return k;
}

inline const TrustAnchors& test_only_roots() {
  static const TrustAnchors roots = [] {
    Bytes key = *base64_decode(kTestOnlyRoot, {Base64Alphabet::UrlSafe, Base64Padding::Optional, false});
    return TrustAnchors{{key_id(key), key}};
  }();
  return roots;
}

}  // namespace sorvane::fuzzing
