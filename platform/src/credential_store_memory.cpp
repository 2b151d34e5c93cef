/*
 * Keeps credentials in a map keyed by service and user, guarded by one mutex, so tests can use it
 * in place of a real keyring. open_entry hands out entries that go back to the store's map on each
 * read, write or remove. Every such call, and every open, bumps its counter before it consults the
 * set faults, so a failing call still counts. put and get fill and read the map directly and touch
 * neither counters nor faults.
 */
#include <string.h>

#include "sorvane/platform/credential_store.h"

namespace sorvane {

CredentialRead::~CredentialRead() {
  // Wipes the secret's bytes before the string frees them; an empty secret has nothing to wipe.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
}

class MemoryCredentialStore::Entry final : public CredentialEntry {
 public:
  // The entry keeps a reference to the store, so it must not outlive it.
  Entry(MemoryCredentialStore& store, Key key) : store_(store), key_(std::move(key)) {}

  CredentialRead read() override {
    std::lock_guard lock(store_.mu_);
    ++store_.counts_.reads;
    if (store_.faults_.read_fails) return {CredentialStatus::Failed};
    auto it = store_.secrets_.find(key_);
    if (it == store_.secrets_.end()) return {CredentialStatus::NotFound};
    return {CredentialStatus::Ok, it->second};
  }

  bool write(std::string_view secret) override {
    std::lock_guard lock(store_.mu_);
    ++store_.counts_.writes;
    if (store_.faults_.write_fails) return false;
    // A lost write reports success yet leaves the map untouched, so a later read sees the old
    // value or NotFound.
    if (store_.faults_.write_lost) return true;
    store_.secrets_[key_] = std::string(secret);
    return true;
  }

  CredentialStatus remove() override {
    std::lock_guard lock(store_.mu_);
    ++store_.counts_.removes;
    if (store_.faults_.remove_fails) return CredentialStatus::Failed;
    return store_.secrets_.erase(key_) > 0 ? CredentialStatus::Ok : CredentialStatus::NotFound;
  }

 private:
  MemoryCredentialStore& store_;
  Key key_;
};

std::unique_ptr<CredentialEntry> MemoryCredentialStore::open_entry(std::string_view service,
                                                                   std::string_view user) {
  std::lock_guard lock(mu_);
  ++counts_.opens;
  if (faults_.unavailable) return nullptr;
  return std::make_unique<Entry>(*this, Key{std::string(service), std::string(user)});
}

void MemoryCredentialStore::set_faults(const Faults& faults) {
  std::lock_guard lock(mu_);
  faults_ = faults;
}

void MemoryCredentialStore::put(std::string_view service, std::string_view user, std::string_view secret) {
  std::lock_guard lock(mu_);
  secrets_[Key{std::string(service), std::string(user)}] = std::string(secret);
}

std::optional<std::string> MemoryCredentialStore::get(std::string_view service, std::string_view user) const {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(Key{std::string(service), std::string(user)});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

MemoryCredentialStore::Counts MemoryCredentialStore::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

}  // namespace sorvane
