#pragma once
// The X25519 agreements of one own static key with peers' static keys, kept.
// Every envelope between two installations repeats the agreement of their two
// static keys, so sealing and opening look it up here instead of spending a
// scalar multiplication on it each time (the ephemeral agreement is never
// kept: it is fresh for every envelope).
//
// In memory only, for at most `capacity` peer keys; when a further key comes,
// the least recently used one is dropped first. Every dropped or cleared
// secret is wiped. Entries are keyed by the peer's public key, from which the
// peer id is derived, so a peer with new keys is never answered with the
// secret of the old ones. Safe to use from several threads at once.
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include "sorvane/core/crypto.h"

namespace sorvane {

class StaticAgreements {
 public:
  StaticAgreements(X25519PrivateKey own, std::size_t capacity);
  StaticAgreements(const StaticAgreements&) = delete;
  StaticAgreements& operator=(const StaticAgreements&) = delete;

  // The same as own.agree(peer_public). A refused key (none) is not kept, so
  // it is refused again on every call.
  std::optional<Secret32> agree(const Key32& peer_public);

  // Wipes and drops every kept agreement.
  void clear();

  std::size_t size() const;
  bool holds(const Key32& peer_public) const;

 private:
  struct Entry {
    Secret32 secret;
    std::list<Key32>::iterator use;
  };

  const X25519PrivateKey own_;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::list<Key32> uses_;  // most recently used first
  std::map<Key32, Entry> entries_;
};

}  // namespace sorvane
