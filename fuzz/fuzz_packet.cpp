// links: sorvane_wire
// decode_packet on arbitrary bytes: a decoded packet must re-encode to the same bytes.
#include <cstdlib>
#include <cstring>

#include "sorvane/core/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto p = sorvane::decode_packet({data, size});
  if (!p) return 0;
  auto again = sorvane::encode_packet(p->kind, p->ttl, p->hops, p->destination, p->origin, p->message_id,
                                      p->payload);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  return 0;
}
