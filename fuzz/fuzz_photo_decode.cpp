// links: sorvane_media_photo
// Decoding a picked photo from memory with each decoder the content could
// choose, under a small budget: a decode that succeeds holds exactly its
// pixels, within the budget, and turning and scaling it to a thumbnail stay
// inside them.
#include <cstdlib>

#include "sorvane/app/media/photo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  constexpr std::uint64_t kBudget = 1u << 20;  // small pictures keep runs quick
  const ByteView bytes(data, size);
  for (PhotoFormat format : {PhotoFormat::Png, PhotoFormat::Jpeg, PhotoFormat::WebP}) {
    auto decoded = decode_photo(format, bytes, kBudget);
    if (!decoded) continue;
    const Image& img = decoded.value().image;
    const std::size_t samples = std::size_t{img.width} * img.height * img.channels;
    const bool exact = img.wide ? img.samples16.size() == samples && img.samples8.empty()
                                : img.samples8.size() == samples && img.samples16.empty();
    const int o = decoded.value().orientation;
    if (!exact || img.channels < 1 || img.channels > 4 || samples * (img.wide ? 2 : 1) > kBudget || o < 1 || o > 8)
      std::abort();
    Image thumb = scale_to_fit(apply_orientation(img, o), kThumbLongestSide);
    if (std::max(thumb.width, thumb.height) > kThumbLongestSide || thumb.width == 0 || thumb.height == 0) std::abort();
  }
  return 0;
}
