// links: sorvane_official
// parse_token on arbitrary text (the first byte's low bit chooses the list
// tag): an accepted token keeps every rule of its form, and writing its
// payload and signature out again in canonical base64 parses to the same token.
#include <cstdlib>
#include <string>

#include "sorvane/core/base64.h"
#include "sorvane/core/official.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  if (size == 0) return 0;
  std::string_view tag = (data[0] & 1) ? kRevocationTag : kCredentialTag;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto t = parse_token(text, tag);
  if (!t) return 0;
  bool ok = text.size() <= (tag == kRevocationTag ? kMaxListLen : kMaxTokenLen) && t->entries.size() < kMaxTokenLines &&
            t->signature.size() >= kMinTokenSignature && t->signature.size() <= kMaxTokenSignature;
  for (std::size_t i = 0; i < t->entries.size(); ++i) {
    const auto& [key, value] = t->entries[i];
    ok = ok && !key.empty() && key.find_first_of("=\r\n") == std::string::npos &&
         value.find_first_of("\r\n") == std::string::npos && t->find(key) == &t->entries[i].second;
  }
  if (!ok) std::abort();
  std::string again = base64_encode(t->payload, Base64Alphabet::UrlSafe, false) + "." +
                      base64_encode(t->signature, Base64Alphabet::UrlSafe, false);
  auto u = parse_token(again, tag);
  if (!u || u->entries != t->entries || u->payload != t->payload || u->signature != t->signature) std::abort();
  return 0;
}
