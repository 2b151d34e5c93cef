#pragma once
// The user's credential store, reached through a small interface so the key
// logic can be tested against an in-memory store. The real back end is the
// desktop Secret Service (libsecret, default collection).
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sorvane {

// Outcome of a read or delete. NotFound is only ever answered when the store
// positively said there is no such credential; anything doubtful is Failed, so
// callers never mistake an unreadable credential for an absent one.
enum class CredentialStatus { Ok, NotFound, Failed };

struct CredentialRead {
  CredentialStatus status = CredentialStatus::Failed;
  std::string secret;  // only with Ok; the caller wipes it once used

  CredentialRead() = default;
  CredentialRead(CredentialStatus s, std::string text = {}) : status(s), secret(std::move(text)) {}
  CredentialRead(const CredentialRead&) = delete;
  CredentialRead& operator=(const CredentialRead&) = delete;
  CredentialRead(CredentialRead&&) = default;
  CredentialRead& operator=(CredentialRead&&) = default;
  ~CredentialRead();
};

// One credential, named by service and user.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual CredentialRead read() = 0;
  // Creates or replaces the credential; true when the store accepted it.
  virtual bool write(std::string_view secret) = 0;
  virtual CredentialStatus remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // None when no credential store can be used.
  virtual std::unique_ptr<CredentialEntry> open_entry(std::string_view service, std::string_view user) = 0;
};

// A locked keyring may wait for the user indefinitely; every call gives up after
// this. A healthy store answers in milliseconds, so the bound only matters while
// an unlock prompt waits for the user, who should have time to type a password.
inline constexpr std::chrono::milliseconds kCredentialTimeout{30'000};

// The desktop Secret Service through libsecret, items in the default collection.
// Opening fails at once when there is no session bus, and on any error or
// time-out of the service; each operation is bounded by `timeout`.
std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds timeout = kCredentialTimeout);

// An in-memory store for tests, with switches for the failures a real store shows.
class MemoryCredentialStore final : public CredentialStore {
 public:
  struct Faults {
    bool unavailable = false;   // open_entry answers none
    bool read_fails = false;    // read answers Failed
    bool write_fails = false;   // write answers false and stores nothing
    bool write_lost = false;    // write answers true but stores nothing
    bool remove_fails = false;  // remove answers Failed
  };

  std::unique_ptr<CredentialEntry> open_entry(std::string_view service, std::string_view user) override;

  void set_faults(const Faults& faults);
  void put(std::string_view service, std::string_view user, std::string_view secret);
  // The stored secret, or none.
  std::optional<std::string> get(std::string_view service, std::string_view user) const;
  // How often each operation was attempted, failed ones included.
  struct Counts {
    int opens = 0, reads = 0, writes = 0, removes = 0;
  };
  Counts counts() const;

 private:
  class Entry;
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  Faults faults_;
  Counts counts_;
  std::map<Key, std::string> secrets_;
};

}  // namespace sorvane
