#pragma once
// 32-byte keys and secrets written as hexadecimal, as published test vectors
// (RFC 7748, RFC 6979) give them.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "sorvane/core/bytes.h"
#include "sorvane/core/crypto.h"

namespace sorvane {

inline Key32 key32(std::string_view hex) {
  auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != 32) std::abort();  // a mistyped vector, not a test result
  Key32 k{};
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

}  // namespace sorvane
