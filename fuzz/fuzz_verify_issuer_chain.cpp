// links: sorvane_official
// verify_issuer_chain on arbitrary text under the TEST ONLY root (the first
// byte's low bit sets check_time): an accepted chain names a valid subject
// key and serial, lists the ids of one or two certificates, and never
// delegates past the first level.
#include <cstdlib>

#include "official_test_root.h"
#include "sorvane/core/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  using namespace sorvane::fuzzing;
  if (size == 0) return 0;
  bool check_time = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const RevokedSet revoked = {"revoked-1"};
  auto chain = verify_issuer_chain(text, revoked, kTestOnlyNow, check_time, test_only_roots());
  if (!chain) return 0;
  bool ok = chain->key.size() == kP256SpkiLen && P256PublicKey::from_spki(chain->key).has_value() &&
            !chain->serial.empty() && chain->serial.size() <= kMaxSerialLen && count_scalars(chain->name) <= kMaxBadgeName &&
            (chain->chain_ids.size() == 2 || chain->chain_ids.size() == 4) && chain->chain_ids.count(chain->serial) &&
            !chain->chain_ids.count("revoked-1") && (!chain->delegate || chain->chain_ids.size() == 2);
  if (!ok) std::abort();
  return 0;
}
