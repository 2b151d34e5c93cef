#include "sorvane/core/safety.h"

#include "sorvane/core/identity.h"
#include "sorvane/core/safety_alphabet.h"

namespace sorvane {

std::vector<std::string> safety_code(const Key32& a, const Key32& b) {
  // Ordering the hex texts orders the raw keys the same way.
  bool a_first = key_hex(a) < key_hex(b);
  const Key32& lower = a_first ? a : b;
  const Key32& higher = a_first ? b : a;
  Key32 d = sha256_of({as_bytes(kSafetyLabel), lower, higher});
  std::vector<std::string> code;
  code.reserve(6);
  for (int i = 0; i < 6; ++i) code.emplace_back(kSafetyAlphabet[d[i] & 63]);
  return code;
}

std::string key_hex(const Key32& key) { return to_hex(key); }

}  // namespace sorvane
