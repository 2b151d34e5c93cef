#pragma once
// Keeping the identity secret between runs: in the desktop's credential store
// when the data folder is the default one, else in `identity.key` in the data
// folder. The stored form is the identity text: 128 lower-case hex digits, the
// X25519 secret first, then the P-256 scalar big-endian.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sorvane/core/clock.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/random.h"
#include "sorvane/core/result.h"
#include "sorvane/platform/credential_store.h"

namespace sorvane {

inline constexpr std::string_view kCredentialService = "com.k47.sorvane.desktop";
inline constexpr std::string_view kCredentialUser = "identity";
inline constexpr std::string_view kIdentityFileName = "identity.key";
inline constexpr std::size_t kIdentityTextLen = 128;

// Unicode white space around the text is ignored; the rest must be exactly 128
// hex digits of either case whose scalar half `own_keys` accepts.
std::optional<OwnKeys> decode_identity(std::string_view text);
// The canonical identity text. It is the secret itself: wipe it once used.
std::string encode_identity(const OwnKeys& keys);

// The credential of service "com.k47.sorvane.desktop" and user "identity";
// none when no credential store can be used.
std::unique_ptr<CredentialEntry> open_identity_entry(CredentialStore& store);

// A fresh key set from two separate 32-byte draws, the X25519 secret first;
// both are drawn again whenever the scalar is not a valid P-256 key.
OwnKeys new_own_keys(const RandomFill& fill);

// The key set of this installation, loaded or made once at start-up.
// Credential-store errors fall back to the key file or a new identity and are
// only logged (target sorvane_desktop::keys). The store is consulted only when
// `is_default` says the data folder is the default one.
//
// The key file decides the rest:
//  - missing: a new identity (in the store, else in a new key file);
//  - present but unreadable (no permission, a folder, ...): the error "cannot
//    read the identity key <path>: <reason>", and nothing is written anywhere,
//    since the file may hold the identity every contact knows;
//  - readable but not an identity: a new identity; before a new key file
//    replaces it, it is kept as "identity.key.damaged-<unix time>" (mode
//    0600, the time from `clock`) with an error logged; when that move fails,
//    the error names the file and the reason;
//  - owned by another user, or open to other users (group or others may read
//    or write it): the error "the identity key <path> is owned by another
//    user" or "... can be read|written by other users (mode <mode>)...", and
//    nothing is used, set aside or written, as secure-shell tools refuse such
//    a key: it may be someone else's, planted to read what is sealed for it.
//
// `user` is whom the key file must belong to: the user the program runs as.
// `replaced`, when given, learns why a new identity was made where an earlier
// one may have been (left empty when the identity was loaded).
struct NewIdentity {
  enum class Cause {
    Missing,          // neither the credential store nor the key file held one
    Damaged,          // the key file held no valid identity
    StoreInvalid,     // the credential store held no valid identity
    StoreOutOfReach,  // the default folder's credential store could not be read
  };
  Cause cause = Cause::Missing;
  std::filesystem::path old_key;  // where the damaged key file is kept, when it is
};
Result<OwnKeys> load_identity(const std::filesystem::path& data_folder, bool is_default, CredentialStore& store,
                              const Clock& clock = system_clock(), std::optional<NewIdentity>* replaced = nullptr,
                              uid_t user = ::geteuid());

// What the window tells the user, once, when a start made a new identity
// while the database still held chats.
std::string new_identity_notice(const NewIdentity& made);

}  // namespace sorvane
