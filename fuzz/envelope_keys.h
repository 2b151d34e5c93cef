#pragma once
// Two fixed key sets for the envelope fuzz targets: keys made from a seed, and
// the verified identity a peer would hold for them.
#include "sorvane/core/envelope.h"

namespace sorvane::fuzzing {

inline OwnKeys fuzz_keys(std::uint8_t seed) {
  Key32 x{}, d{};
  for (int i = 0; i < 32; ++i) {
    x[i] = static_cast<std::uint8_t>(seed * 7 + i);
    d[i] = static_cast<std::uint8_t>(seed + i);
  }
  return *own_keys(x, d);
}

inline Identity identity_of(const OwnKeys& k) {
  Identity id;
  id.id = k.id();
  id.pub = k.pub();
  id.spki = k.spki();
  return id;
}

}  // namespace sorvane::fuzzing
