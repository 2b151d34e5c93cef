#pragma once
// Photo files made in memory: a smooth colour gradient (so encoders and
// scalers see ordinary picture content) of any size, in JPEG, PNG or WebP,
// optionally carrying an EXIF orientation. Any thread.
#include <cstdint>
#include <optional>

#include "sorvane/core/bytes.h"

namespace sorvane {

enum class ExifOrder { Little, Big };

// "Exif\0\0" and a TIFF structure whose first directory holds a few tags, the
// orientation among them (as a SHORT).
Bytes exif_block(std::uint16_t orientation, ExifOrder order = ExifOrder::Little);

struct JpegSample {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  bool grey = false;
  bool cmyk = false;  // Adobe-style (inverted) CMYK
  bool progressive = false;
  int quality = 90;
  std::optional<std::uint16_t> orientation{};  // an APP1 EXIF block
};
Bytes make_jpeg(const JpegSample& sample);

struct PngSample {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  int channels = 3;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int depth = 8;     // 8 or 16
  // With alpha: the left half is fully transparent.
  std::optional<std::uint16_t> orientation{};  // an eXIf chunk
};
Bytes make_png(const PngSample& sample);

// A PNG signature and header claiming this size, then the start of an image
// data chunk and no pixels: what a decoder sees before it must decide
// whether to allocate.
Bytes png_header_claiming(std::uint32_t width, std::uint32_t height);

struct WebPSample {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  bool alpha = false;
  bool lossless = false;
  std::optional<std::uint16_t> orientation{};  // an EXIF chunk (extended format)
};
Bytes make_webp(const WebPSample& sample);

// An animated, lossless WebP of two opaque frames: solid red, then solid blue.
Bytes make_animated_webp(std::uint32_t width, std::uint32_t height);

}  // namespace sorvane
