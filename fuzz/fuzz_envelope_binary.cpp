// links: sorvane_envelope sorvane_testing
// open_binary on arbitrary bytes for two fixed key sets: nothing crashes, and an
// envelope that opens has a plaintext exactly 77 bytes shorter than itself.
#include <cstdlib>

#include "sorvane/core/envelope.h"
#include "sorvane/testing/identities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  static const OwnKeys own = seeded_keys(2);
  static const Identity sender = identity_of(seeded_keys(1));
  auto plain = open_binary(own, sender, ByteView(data, size));
  if (plain && plain->size() + kMinBinaryEnvelope != size) std::abort();
  return 0;
}
