// links: sorvane_app_profile
// read_card_fields on arbitrary bytes (the stored profile, the profile the
// window sends): a profile that reads is written back to a text that reads
// as the same profile, and saving it keeps every field within its limits.
#include <cstdlib>

#include "sorvane/app/messenger/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto profile = read_card_fields(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!profile) return 0;
  auto again = read_card_fields(card_fields_json(*profile));
  if (!again || !(*again == *profile)) std::abort();
  CardFields saved = normalise_profile(*profile);
  bool ok = count_scalars(saved.name) <= 32 && count_scalars(saved.status) <= 80 &&
            count_scalars(saved.emoji) <= 8 && saved.color >= 0 && saved.color <= 7 && saved.interests.size() <= 5 &&
            (saved.gender.empty() || saved.gender == "f" || saved.gender == "m" || saved.gender == "x");
  if (!ok) std::abort();
  return 0;
}
