// links: sorvane_testing
// A router with its own card and three bound links, fed a script of inputs:
// each step is an op byte, a link byte and a 2-byte big-endian length of data.
// Ops: raw packet bytes; a Hello or a Card carrying one of a pool of validly
// signed cards (random bytes never verify); a Routes, CardRequest, Routed or
// Flooded packet built around the data; time moving on with due timers run;
// a link going down or coming back. After every step the actions are drained
// and the router's tables must stay within their bounds.
#include <cstdlib>
#include <string>
#include <vector>

#include "sorvane/testing/mesh_harness.h"

using namespace sorvane;

namespace {

struct World {
  TestIdentity me = make_test_identity(1);
  std::vector<TestIdentity> peers;
  std::vector<std::string> pool;  // cards: peers at several versions, ghosts, our own
  World() {
    for (std::uint64_t s = 2; s < 8; ++s) peers.push_back(make_test_identity(s));
    for (const auto& p : peers) {
      pool.push_back(p.card);
      pool.push_back(make_test_card(*p.keys, 2, true));
      pool.push_back(make_test_card(*p.keys, 65535, false));
      pool.push_back(make_test_card(*p.keys, 0, false));
    }
    pool.push_back(me.card);
  }
};

const World& world() {
  static World w;
  return w;
}

const char* const kLinks[] = {"c:A", "c:B", "c:C", "c:unknown"};

void check(const Router& r) {
  bool ok = r.seen_fifo.size() <= kSeenIdsCap && r.seen_set.size() == r.seen_fifo.size() &&
            r.cards.size() <= kMaxKnownPeers + 1 && r.routes.size() <= kMaxKnownPeers + 16 &&
            r.actions.empty() && r.timers.size() < 100'000;
  for (const auto& l : r.links)
    ok = ok && l.advertised.size() <= kAdvertisedFifoLen && l.learned.size() <= kMaxKnownPeers &&
         l.neighbours_neighbours.size() <= kMaxKnownPeers;
  for (const auto& [peer, route] : r.routes) ok = ok && peer != r.own_id && (route.hops <= 8 || route.hops == 255);
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const World& w = world();
  Router r(w.me.id, seed_generator(0x5eed));
  r.set_own_card(as_bytes(w.me.card), 1, false);
  for (int i = 0; i < 3; ++i) {
    r.add_link(kLinks[i], -50 - 15 * i);
    r.handle_hello(kLinks[i], as_bytes(w.peers[i].card));
  }
  r.take_actions();
  std::size_t pos = 0;
  while (pos + 4 <= size) {
    const std::uint8_t op = data[pos];
    const std::string link = kLinks[data[pos + 1] % 4];
    std::size_t len = get_u16(data + pos + 2);
    pos += 4;
    len = std::min(len, size - pos);
    ByteView body(data + pos, len);
    pos += len;
    auto feed = [&](std::uint8_t kind, std::uint8_t ttl, std::uint8_t hops, std::uint64_t dest, ByteView payload) {
      auto p = decode_packet(encode_packet(kind, ttl, hops, dest, 0x77, static_cast<std::uint32_t>(pos), payload));
      if (p) r.handle_packet(link, *p);
    };
    switch (op % 9) {
      case 0:
        if (auto p = decode_packet(body)) r.handle_packet(link, *p);
        break;
      case 1:
      case 2: {
        std::size_t k = len ? body[0] % w.pool.size() : 0;
        feed(op % 9 == 1 ? 1 : 4, 1, 0, 0, as_bytes(w.pool[k]));
        break;
      }
      case 3:
        feed(2, 1, 0, 0, body);
        break;
      case 4:
        feed(3, 1, 0, 0, body);
        break;
      case 5:
      case 6: {
        // Header values from the data; the destination is sometimes us or a peer.
        std::uint8_t ttl = len > 0 ? body[0] : 8, hops = len > 1 ? body[1] : 0;
        std::uint64_t dest = len > 2 ? (body[2] % 3 == 0   ? r.own_id
                                        : body[2] % 3 == 1 ? w.peers[body[2] % w.peers.size()].id
                                                           : get_u16(body.data() + 1))
                                     : 0;
        feed(op % 9 == 5 ? 5 : 6, ttl, hops, dest, body);
        break;
      }
      case 7:
        r.advance_to(r.now + (len ? body[0] : 1) * 997);
        r.run_due_timers();
        break;
      case 8:
        if (r.find_link(link))
          r.remove_link(link);
        else
          r.add_link(link, -70);
        break;
    }
    r.take_actions();
    check(r);
  }
  return 0;
}
