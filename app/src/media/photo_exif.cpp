// The one EXIF field a photo needs: its orientation. Only the first image
// file directory of the TIFF structure is read, every offset bounds-checked.
#include <cstring>

#include "sorvane/app/media/photo.h"

namespace sorvane {

namespace {

class TiffReader {
 public:
  TiffReader(ByteView bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}

  std::optional<std::uint16_t> u16(std::uint64_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + at;
    return static_cast<std::uint16_t>(big_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    auto hi = u16(at + (big_ ? 0 : 2));
    auto lo = u16(at + (big_ ? 2 : 0));
    if (!hi || !lo) return std::nullopt;
    return (std::uint32_t{*hi} << 16) | *lo;
  }

 private:
  ByteView bytes_;
  bool big_;
};

constexpr std::uint16_t kOrientationTag = 0x0112;

}  // namespace

std::optional<int> exif_orientation(ByteView exif) {
  static constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.size() >= sizeof kExifHeader && std::memcmp(exif.data(), kExifHeader, sizeof kExifHeader) == 0)
    exif = exif.subspan(sizeof kExifHeader);
  if (exif.size() < 8) return std::nullopt;
  static constexpr std::uint8_t kLittle[] = {'I', 'I', 42, 0};
  static constexpr std::uint8_t kBig[] = {'M', 'M', 0, 42};
  bool big = false;
  if (std::memcmp(exif.data(), kBig, 4) == 0) {
    big = true;
  } else if (std::memcmp(exif.data(), kLittle, 4) != 0) {
    return std::nullopt;
  }
  const TiffReader tiff(exif, big);
  auto ifd = tiff.u32(4);
  if (!ifd) return std::nullopt;
  auto count = tiff.u16(*ifd);
  if (!count) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = std::uint64_t{*ifd} + 2 + 12 * i;
    auto tag = tiff.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag != kOrientationTag) continue;
    // The value of a count-1 SHORT sits in the first two bytes of the value field.
    auto value = tiff.u16(entry + 8);
    if (!value || *value < 1 || *value > 8) return std::nullopt;
    return *value;
  }
  return std::nullopt;
}

}  // namespace sorvane
