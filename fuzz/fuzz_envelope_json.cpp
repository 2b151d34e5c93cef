// links: sorvane_envelope
// open_json on arbitrary JSON for two fixed key sets: nothing crashes, and an
// envelope that opens has a plaintext exactly 16 bytes shorter than its "c".
#include <cstdlib>

#include "sorvane/base64.h"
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
  auto value = parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto plain = open_json(own, sender, *value);
  if (!plain) return 0;
  auto c = base64_decode((*value)["c"].get<std::string>());
  if (!c || plain->size() + kGcmTagLen != c->size()) std::abort();
  return 0;
}
