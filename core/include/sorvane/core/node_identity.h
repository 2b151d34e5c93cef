#pragma once
// Identities of mesh nodes that are not an installation: the phone stand-in,
// the radio-node tool and the peers of tests and benchmarks. Their keys may be
// derived from a 64-bit seed alone, so a node keeps its peer id from run to
// run. An installation's own keys never come from here (64 bits can be
// searched); they are drawn from the OS random source.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sorvane/core/identity.h"

namespace sorvane {

struct NodeIdentity {
  std::shared_ptr<const OwnKeys> keys;
  std::uint64_t id = 0;
  std::string card;
};

// Keys derived from the seed alone: the same seed always gives the same peer id.
OwnKeys seeded_keys(std::uint64_t seed);

// A signed card with the keys and the name, the emoji when one is given and
// "gh":1 for a ghost: {"v":2,"cv":..,"k":..,"p":..,"n":..[,"e":..][,"gh":1]}.
std::string node_card(const OwnKeys& keys, std::string_view name, std::uint16_t card_version = 1, bool ghost = false,
                      std::string_view emoji = {});

// Seeded keys with their card, named "node <peer id>".
NodeIdentity seeded_node(std::uint64_t seed, std::uint16_t card_version = 1, bool ghost = false);

}  // namespace sorvane
