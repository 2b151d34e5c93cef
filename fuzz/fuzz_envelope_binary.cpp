// links: sorvane_envelope
// open_binary on arbitrary bytes for two fixed key sets: nothing crashes, and an
// envelope that opens has a plaintext exactly 77 bytes shorter than itself.
#include <cstdlib>

#include "sorvane/envelope.h"

namespace {

sorvane::OwnKeys fuzz_keys(std::uint8_t seed) {
  sorvane::Key32 x{}, d{};
  for (int i = 0; i < 32; ++i) {
    x[i] = static_cast<std::uint8_t>(seed * 7 + i);
    d[i] = static_cast<std::uint8_t>(seed + i);
  }
  return *sorvane::own_keys(x, d);
}

sorvane::Identity identity_of(const sorvane::OwnKeys& k) {
  sorvane::Identity id;
  id.id = k.id();
  id.pub = k.pub();
  id.spki = k.spki();
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  static const OwnKeys own = fuzz_keys(2);
  static const Identity sender = identity_of(fuzz_keys(1));
  auto plain = open_binary(own, sender, ByteView(data, size));
  if (plain && plain->size() + kMinBinaryEnvelope != size) std::abort();
  return 0;
}
