// links: sorvane_identity
// verify_card on arbitrary bytes: an accepted card keeps every field within its
// limits and its id is the hash of the keys it carries.
#include <cstdlib>

#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto id = verify_card(ByteView(data, size));
  if (!id) return 0;
  bool ok = size <= kMaxCardLen && id->id == peer_id_of(id->pub, id->spki) && !id->name.empty() &&
            count_scalars(id->name) <= 32 && !id->emoji.empty() && count_scalars(id->emoji) <= 8 &&
            count_scalars(id->status) <= 80 && id->interests.size() <= 5 &&
            count_scalars(id->badge_bundle) <= 2048 && id->extra_tags.size() <= 6 &&
            (id->gender.empty() || id->gender == "f" || id->gender == "m" || id->gender == "x");
  for (const auto& i : id->interests) ok = ok && !i.empty() && count_scalars(i) <= 20;
  if (!ok) std::abort();
  return 0;
}
