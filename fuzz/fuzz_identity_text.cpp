// links: sorvane_app_keys
// decode_identity on arbitrary bytes: an accepted text is 128 hex digits once
// trimmed, encodes back to its lower-case form and decodes to the same keys.
#include <cctype>
#include <cstdlib>
#include <string>

#include "sorvane/app/keys/keys.h"
#include "sorvane/core/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = decode_identity(text);
  if (!keys) return 0;
  std::string trimmed(trim_unicode(text));
  for (auto& c : trimmed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string encoded = encode_identity(*keys);
  auto again = decode_identity(encoded);
  if (encoded.size() != kIdentityTextLen || encoded != trimmed || !again || again->id() != keys->id()) std::abort();
  return 0;
}
