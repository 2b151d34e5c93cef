#pragma once
// How many of the dear public-key operations this process has made, for
// benchmarks that report what a path costs in them. Counted where the
// operation is made (crypto.cpp), on relaxed atomics: beside an operation of
// tens of microseconds the count costs nothing, and a reading is exact once
// the threads that made the operations are done with them.
#include <cstdint>

namespace sorvane {

struct CryptoCounts {
  // X25519 scalar multiplications: a public key worked out from a secret, or
  // an agreement with a peer's key.
  std::uint64_t x25519 = 0;
  // ECDSA P-256 signature checks.
  std::uint64_t ecdsa_verify = 0;
};

CryptoCounts crypto_counts();

}  // namespace sorvane
