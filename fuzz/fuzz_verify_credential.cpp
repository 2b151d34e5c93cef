// links: sorvane_official
// verify_credential on arbitrary text under the TEST ONLY root: every failure
// is one of the eleven texts, and an accepted badge keeps its limits, names
// the given account and is not named by the revoked set.
#include <cstdlib>

#include "official_test_root.h"
#include "sorvane/core/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  using namespace sorvane::fuzzing;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Key32 account = test_only_account();
  static const RevokedSet revoked = {"revoked-1"};
  auto r = verify_credential(text, account, revoked, kTestOnlyNow, test_only_roots());
  if (!r) {
    bool known = false;
    for (const char* e : {kCredentialTooLong, kNotACredential, kIssuerInvalid, kMalformedCredential,
                          kBadCredentialSignature, kCredentialExpired, kInvalidSerial, kCredentialRevoked,
                          kInvalidCredential, kOtherAccount, kNoName}) {
      known = known || r.error == e;
    }
    if (!known) std::abort();
    return 0;
  }
  const Badge& b = *r.badge;
  bool ok = r.error.empty() && b.account == account && !trim_unicode(b.name).empty() &&
            count_scalars(b.name) <= kMaxBadgeName && !b.role.empty() && count_scalars(b.role) <= kMaxBadgeRole &&
            count_scalars(b.issuer) <= kMaxBadgeName && b.issuer_id.size() == 16 && !b.serial.empty() &&
            b.bundle == trim_unicode(text) && !contains_text(b.ids(), revoked) &&
            (!b.gender || *b.gender == "f" || *b.gender == "m" || *b.gender == "x");
  if (!ok) std::abort();
  return 0;
}
