#include "sorvane/core/static_agreements.h"

#include <utility>

namespace sorvane {

StaticAgreements::StaticAgreements(X25519PrivateKey own, std::size_t capacity)
    : own_(std::move(own)), capacity_(capacity) {}

std::optional<Secret32> StaticAgreements::agree(const Key32& peer_public) {
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(peer_public);
    if (it != entries_.end()) {
      uses_.splice(uses_.begin(), uses_, it->second.use);
      return it->second.secret;
    }
  }
  // Computed without the lock: a second thread asking for the same key
  // meanwhile computes the same value, and only one copy is kept.
  std::optional<Secret32> shared = own_.agree(peer_public);
  if (!shared || capacity_ == 0) return shared;
  std::lock_guard lock(mu_);
  if (entries_.contains(peer_public)) return shared;
  while (entries_.size() >= capacity_) {
    entries_.erase(uses_.back());  // the secret wipes itself as it goes
    uses_.pop_back();
  }
  uses_.push_front(peer_public);
  entries_.emplace(peer_public, Entry{*shared, uses_.begin()});
  return shared;
}

void StaticAgreements::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  uses_.clear();
}

std::size_t StaticAgreements::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool StaticAgreements::holds(const Key32& peer_public) const {
  std::lock_guard lock(mu_);
  return entries_.contains(peer_public);
}

}  // namespace sorvane
