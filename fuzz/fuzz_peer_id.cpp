// links: sorvane_identity
// parse_peer_id on arbitrary text: an accepted id written back in its one
// canonical form parses to the same value.
#include <cstdlib>

#include "sorvane/core/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto id = parse_peer_id(text);
  if (!id) return 0;
  std::string canonical = peer_id_text(*id);
  if (size != 16 || canonical.size() != 16 || parse_peer_id(canonical) != id) std::abort();
  return 0;
}
