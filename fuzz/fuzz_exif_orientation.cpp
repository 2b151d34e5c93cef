// links: sorvane_media_photo
// exif_orientation on arbitrary bytes: no read outside them, and an answer
// is always one of the eight orientations.
#include <cstdlib>

#include "sorvane/app/media/photo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto o = exif_orientation(ByteView(data, size));
  if (o && (*o < 1 || *o > 8)) std::abort();
  return 0;
}
