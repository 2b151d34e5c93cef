#pragma once
// Whether the program may trust a file or folder that holds the user's data
// or secrets, judged as secure-shell tools judge a private key: it must
// belong to the user, no one else may change it, and a secret no one else
// may read. What the answer names is the file as the user wrote it.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace sorvane {

enum class Keeps { Data, Secret };

// Why `st` (the status of the file `what` names, e.g. "the identity key
// /home/ann/x/identity.key") may not be used by `user`: "<what> is owned by
// another user", "<what> can be written by other users (mode 0775)", or for a
// secret also "<what> can be read by other users (mode 0640)"; none when it
// may be used. Group rights count as other users' rights.
std::optional<std::string> untrusted_reason(const struct stat& st, const std::string& what, uid_t user, Keeps keeps);

}  // namespace sorvane
