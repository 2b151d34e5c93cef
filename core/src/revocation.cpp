/*
 * Reports a credential as revoked when the revoked set holds any of these: its serial, its issuer
 * serial, issuer and serial joined by a colon, or any id in its chain.
 */
#include "sorvane/core/revocation.h"

#include <algorithm>

namespace sorvane {

bool contains_text(const CredentialIds& credential, const std::set<std::string>& revoked) {
  if (revoked.empty()) return false;
  if (revoked.count(credential.serial) || revoked.count(credential.issuer_serial) ||
      revoked.count(credential.iss + ":" + credential.serial)) {
    return true;
  }
  return std::any_of(credential.chain.begin(), credential.chain.end(),
                     [&](const std::string& id) { return revoked.count(id) != 0; });
}

}  // namespace sorvane
