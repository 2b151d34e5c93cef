// links: sorvane_envelope sorvane_testing
// open_json on arbitrary JSON for two fixed key sets: nothing crashes, and an
// envelope that opens has a plaintext exactly 16 bytes shorter than its "c".
#include <cstdlib>

#include "sorvane/core/base64.h"
#include "sorvane/core/envelope.h"
#include "sorvane/testing/identities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  static const OwnKeys own = seeded_keys(2);
  static const Identity sender = identity_of(seeded_keys(1));
  auto value = parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto plain = open_json(own, sender, *value);
  if (!plain) return 0;
  auto c = base64_decode((*value)["c"].get<std::string>());
  if (!c || plain->size() + kGcmTagLen != c->size()) std::abort();
  return 0;
}
