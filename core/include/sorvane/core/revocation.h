#pragma once
// The revocation check of verified credentials against a revocation list.
// Pure: the list and the credential's identifiers are passed in.
#include <set>
#include <string>

namespace sorvane {

// The identifiers of a verified credential that revocation lists name.
struct CredentialIds {
  std::string iss;            // issuer id
  std::string serial;         // the credential's serial
  std::string issuer_serial;  // serial of the issuer certificate that signed it
  // For every issuer certificate of its chain: its serial, and "<issuer id>:<serial>".
  std::set<std::string> chain;
};

// True when the revoked set names the credential, its signing certificate,
// "<iss>:<serial>", or any entry of its chain.
bool contains_text(const CredentialIds& credential, const std::set<std::string>& revoked);

}  // namespace sorvane
