#pragma once
// Photos as they leave this device: the picked file's bytes are recognised,
// decoded (PNG, JPEG, WebP), turned upright by their EXIF orientation, scaled
// to a longest side of 1280 pixels and encoded as lossy WebP, with a 48-pixel
// WebP thumbnail carried as base64 text. Everything here works on bytes in
// memory and touches no file, lock or clock; it is slow (tens of milliseconds
// a photo), so the application runs it on the blocking pool. Any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/result.h"

namespace sorvane {

inline constexpr std::uint32_t kPhotoLongestSide = 1280;
inline constexpr std::uint32_t kThumbLongestSide = 48;
inline constexpr int kPhotoQuality = 70;
inline constexpr int kThumbQuality = 40;
// Characters of the thumbnail's base64 text; exactly this many still fit.
inline constexpr std::size_t kMaxThumbText = 12'000;
// What one decode may allocate for its pixels (width x height x channels x
// bytes per channel), judged from the header before any pixel buffer exists.
inline constexpr std::uint64_t kDecodeBudget = std::uint64_t{512} << 20;

// Pixels in memory, rows top to bottom, channels interleaved: 1 grey, 2 grey
// and alpha, 3 RGB, 4 RGBA; 8 bits per channel in samples8, or 16 bits in
// samples16 (wide).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  bool wide = false;
  std::vector<std::uint8_t> samples8;
  std::vector<std::uint16_t> samples16;

  bool has_alpha() const { return channels == 2 || channels == 4; }
};

enum class PhotoFormat { Png, Jpeg, WebP };

// The decoder for a picked photo. The first bytes decide (the file's first 16
// bytes suffice): PNG, JPEG and WebP signatures choose their decoder, those
// of other image formats (GIF, TIFF, BMP, ICO, AVIF and HEIF, QOI, the PNM
// family and more) are refused. Bytes that carry no known signature fall back
// to the name's extension, any letter case: png and apng, jpg, jpeg and
// jfif, webp. None: not a photo this system sends.
std::optional<PhotoFormat> photo_format(ByteView head, std::string_view file_name);

struct DecodedPhoto {
  Image image;
  // The EXIF orientation, 1 to 8; 1 when there is none or it cannot be read.
  int orientation = 1;
};

// The whole image in its own layout (palette and low bit depths expanded to 8
// bits, a transparency chunk to an alpha channel, CMYK JPEG to RGB, the first
// picture of an animation), with its orientation. Fails with a short reason
// for any decode error and for pixels beyond the budget.
Result<DecodedPhoto> decode_photo(PhotoFormat format, ByteView bytes, std::uint64_t budget = kDecodeBudget);

// The orientation (tag 0x0112 of IFD0, 1 to 8) of an EXIF block: a TIFF
// structure, optionally after "Exif\0\0". None when it is missing or cannot
// be read.
std::optional<int> exif_orientation(ByteView exif);

// The image turned upright: EXIF orientations 2 to 8 mirror and rotate; 1
// and anything else leave it as it is.
Image apply_orientation(Image image, int orientation);

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The size an image of width x height takes when its longest side is
// brought down to `longest`, computed in single precision (the result is part
// of what peers see: 2128 x 1596 gives 1279 x 959). An image that fits keeps
// its size.
PixelSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t longest);

// Resamples to exactly the given size with a separable triangle filter,
// heights first, whose radius grows with the reduction; channel values are
// rounded and clamped. Layout and depth stay.
Image resize_triangle(const Image& image, PixelSize size);
// resize_triangle to fitted_size; an image that fits comes back unchanged.
Image scale_to_fit(Image image, std::uint32_t longest);

// A complete lossy WebP file of the image at the quality (0 to 100), from 8
// bits per channel: RGB, or RGBA when the image has alpha. Fails only when the
// encoder does (out of memory).
Result<Bytes> encode_webp(const Image& image, int quality);

// Standard base64 (with padding) of the thumbnail's WebP bytes, or none when
// that text would be longer than kMaxThumbText.
std::optional<std::string> thumb_text(ByteView thumb_webp);
bool thumb_text_fits(std::string_view text);

struct PreparedPhoto {
  Bytes webp;  // the main image
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string thumb;
};

// The whole preparation of a photo whose file holds `bytes`: recognise,
// decode, turn, scale, encode the main image, then the thumbnail from it.
// `file_name` serves only when the bytes carry no signature. Fails with a
// reason when the photo cannot be sent as a photo.
Result<PreparedPhoto> prepare_photo(ByteView bytes, std::string_view file_name,
                                    std::uint64_t budget = kDecodeBudget);

}  // namespace sorvane
