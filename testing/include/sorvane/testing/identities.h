#pragma once
// Peers for tests and benchmarks: key sets and signed cards from a seed, so a
// seed always gives the same peer id (see sorvane/core/node_identity.h), and
// the verified identity another peer holds for a key set.
#include <cstdint>
#include <string>

#include "sorvane/core/identity.h"
#include "sorvane/core/node_identity.h"

namespace sorvane {

using TestIdentity = NodeIdentity;

// Seeded keys with a card named "node <peer id>" of that version and ghost flag.
inline TestIdentity make_test_identity(std::uint64_t seed, std::uint16_t card_version = 1, bool ghost = false) {
  return seeded_node(seed, card_version, ghost);
}
// A signed card of those keys with another version or ghost flag.
std::string make_test_card(const OwnKeys& keys, std::uint16_t card_version, bool ghost);

// The Identity other peers hold for these keys: their own card, verified.
Identity identity_of(const OwnKeys& keys);

}  // namespace sorvane
