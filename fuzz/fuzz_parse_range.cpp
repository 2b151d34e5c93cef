// links: sorvane_media_range
// parse_range on arbitrary header values and file lengths (the first eight
// bytes, big-endian): a range it gives always lies inside the file, and an
// empty file never has one. media_request_id on the same bytes as a path
// gives only 1 to 32 digits and lower-case letters.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sorvane/app/media/media_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  if (size < 8) return 0;
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length = (length << 8) | data[i];
  // Mostly small files, now and then one near the top of the range.
  if ((data[0] & 0x80) == 0) length &= 0xFFFFF;
  const std::string_view value(reinterpret_cast<const char*>(data + 8), size - 8);

  if (auto range = parse_range(value, length)) {
    if (length == 0 || range->first > range->last || range->last >= length) std::abort();
  }
  (void)range_value_usable(value);
  if (auto id = media_request_id(value)) {
    if (id->empty() || id->size() > 32) std::abort();
    for (char c : *id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) std::abort();
  }
  return 0;
}
