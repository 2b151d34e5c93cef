// links: sorvane_sim_wire
// The simulated air's wire as a node reads it from another process: the input
// is a byte stream fed to a MessageReader in reads whose sizes the input's
// first bytes choose. Each message is decoded by every body reader; the
// reader never holds more than one message and its length, and whatever
// decodes encodes back to bytes that decode to the same thing.
#include <algorithm>
#include <cstdlib>

#include "sorvane/sim/sim_wire.h"

namespace {

using namespace sorvane;
using namespace sorvane::sim;

void check(bool ok) {
  if (!ok) std::abort();
}

void decode_every_way(const Message& m) {
  if (m.body.size() + 1 > kMaxMessage) std::abort();
  if (auto a = decode_advert(m.body)) {
    auto again = decode_advert(encode_advert(*a));
    check(again && again->name == a->name && again->rssi == a->rssi && again->services == a->services &&
          again->service_data == a->service_data);
  }
  if (auto c = decode_connect(m.body)) {
    auto again = decode_connect(encode_connect(*c));
    check(again && again->name == c->name && again->address == c->address && again->mtu == c->mtu);
  }
  if (auto g = decode_gatt(m.body)) {
    check(g->size() * 32 + 2 == m.body.size());
    check(encode_gatt(*g) == m.body);
  }
  if (auto v = decode_uuid_value(m.body)) check(encode_uuid_value(v->uuid, v->value) == m.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the read sizes: 1 to 256 bytes at a time.
  const std::size_t step = std::size_t{data[0]} + 1;
  ++data;
  --size;
  MessageReader reader;
  std::size_t at = 0;
  while (at < size) {
    auto room = reader.space();
    if (room.empty() || room.size() > kMaxMessage + 4) std::abort();
    const std::size_t n = std::min({room.size(), step, size - at});
    std::copy_n(data + at, n, room.begin());
    reader.commit(n);
    at += n;
    for (;;) {
      Message m{};
      auto next = reader.next(m);
      if (next == MessageReader::Next::Broken) return 0;
      if (next == MessageReader::Next::More) break;
      decode_every_way(m);
    }
  }
  return 0;
}
