#pragma once
// What the games benchmarks share: the wall-clock timer, game ids by number
// and peers with real signed cards in an application's store.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/node_identity.h"

namespace sorvane::games_bench {

using WallTimer = std::chrono::steady_clock;

inline double ms_since(WallTimer::time_point t) {
  return std::chrono::duration<double, std::milli>(WallTimer::now() - t).count();
}

// 32 hex characters: the tag, then the number.
inline std::string hex_id(int n, char tag) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%031x", tag, n);
  return buf;
}

// Stores the seeded node's card as an accepted peer named "Peer <seed>" and
// answers its identity.
inline NodeIdentity add_seeded_peer(Messenger& m, std::uint64_t seed) {
  NodeIdentity peer = seeded_node(seed);
  Peer row;
  row.id = peer_id_text(peer.id);
  row.name = "Peer " + std::to_string(seed);
  row.pub.assign(peer.keys->pub().begin(), peer.keys->pub().end());
  row.spki = peer.keys->spki();
  row.card.assign(peer.card.begin(), peer.card.end());
  auto db = db_lock(m);
  (void)upsert_peer_card(*db, row, 1000);
  (void)set_peer_flag(*db, row.id, PeerFlag::Accepted, 1);
  return peer;
}

}  // namespace sorvane::games_bench
