/*
 * Builds test node cards from key sets and yields a key set's verified Identity, throwing
 * logic_error if that card fails verification.
 */
#include "sorvane/testing/identities.h"

#include <stdexcept>

namespace sorvane {

std::string make_test_card(const OwnKeys& keys, std::uint16_t card_version, bool ghost) {
  return node_card(keys, "node " + peer_id_text(keys.id()), card_version, ghost);
}

Identity identity_of(const OwnKeys& keys) {
  auto identity = verify_card(make_test_card(keys, 1, false));
  if (!identity) throw std::logic_error("a card of our own keys does not verify");
  return *identity;
}

}  // namespace sorvane
