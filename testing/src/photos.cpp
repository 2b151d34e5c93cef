/*
 * Generates test images in memory: JPEG through libjpeg, PNG through libpng, still and animated
 * WebP through libwebp, and a truncated PNG. Pixel content comes from one pattern, sample_at, so
 * decoded results can be checked against it. When an orientation is asked for, exif_block builds a
 * small TIFF directory that each format embeds its own way: an APP1 marker with the Exif prefix in
 * JPEG, an eXIf chunk without it in PNG, or an EXIF chunk in a hand-built extended WebP container.
 */
#include "sorvane/testing/photos.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace sorvane {

namespace {

// A gradient with some texture: red across, green down, blue by a checker.
std::uint8_t sample_at(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, int c) {
  // Red runs from 0 at the left to 255 at the right (x=99 of width 100 gives 255), green likewise
  // top to bottom; a dimension of 1 divides by 1, not 0. Blue alternates 60 and 200 in 8-by-8
  // squares.
  switch (c) {
    case 0: return static_cast<std::uint8_t>(std::uint64_t{x} * 255 / (w > 1 ? w - 1 : 1));
    case 1: return static_cast<std::uint8_t>(std::uint64_t{y} * 255 / (h > 1 ? h - 1 : 1));
    default: return ((x / 8 + y / 8) % 2) ? 200 : 60;
  }
}

// Writes 0x1234 as 12 34 for Big and as 34 12 otherwise.
void put16(Bytes& out, std::uint16_t v, ExifOrder order) {
  if (order == ExifOrder::Big) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}

// Big order puts the high half first; each half then goes through put16 in the same order.
void put32(Bytes& out, std::uint32_t v, ExifOrder order) {
  if (order == ExifOrder::Big) {
    put16(out, static_cast<std::uint16_t>(v >> 16), order);
    put16(out, static_cast<std::uint16_t>(v), order);
  } else {
    put16(out, static_cast<std::uint16_t>(v), order);
    put16(out, static_cast<std::uint16_t>(v >> 16), order);
  }
}

// Overwrites four existing bytes little-endian at the offset; out must already be long enough.
void put_le32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// RIFF chunk: four-character type, little-endian size, the data, then one pad byte when the size
// is odd; the size field leaves out the pad.
void append_chunk(Bytes& out, const char* type, ByteView data) {
  out.insert(out.end(), type, type + 4);
  const auto size = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out.push_back(0);
}

}  // namespace

Bytes exif_block(std::uint16_t orientation, ExifOrder order) {
  // Exif prefix, then a TIFF header whose byte-order mark matches how every later field is
  // written.
  Bytes out{'E', 'x', 'i', 'f', 0, 0};
  if (order == ExifOrder::Big) {
    out.insert(out.end(), {'M', 'M', 0, 42});
  } else {
    out.insert(out.end(), {'I', 'I', 42, 0});
  }
  // Offsets count from the start of the 8-byte TIFF header.
  put32(out, 8, order);  // the first directory follows the header
  put16(out, 3, order);  // entries, by tag
  // A count-1 SHORT sits in the first two bytes of the value field, a LONG fills it.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    put16(out, tag, order);
    put16(out, type, order);
    put32(out, 1, order);
    if (type == 3) {
      put16(out, static_cast<std::uint16_t>(value), order);
      put16(out, 0, order);
    } else {
      put32(out, value, order);
    }
  };
  // Each entry is 12 bytes, so the whole block is 6 + 8 + 2 + 36 + 4 = 56 bytes.
  entry(0x0100, 4, 640);          // ImageWidth, LONG
  entry(0x0112, 3, orientation);  // Orientation, SHORT
  entry(0x0128, 3, 2);            // ResolutionUnit, SHORT: inches
  put32(out, 0, order);  // no next directory
  return out;
}

Bytes make_jpeg(const JpegSample& s) {
  // The memory destination allocates the output buffer during compression; it is copied out and
  // freed after the compressor is destroyed.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = s.width;
  cinfo.image_height = s.height;
  // Grey takes precedence over CMYK when both are set.
  const int channels = s.grey ? 1 : s.cmyk ? 4 : 3;
  cinfo.input_components = channels;
  cinfo.in_color_space = s.grey ? JCS_GRAYSCALE : s.cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // The marker goes after start_compress and before the first scanline, the window libjpeg allows
  // for extra markers.
  if (s.orientation) {
    Bytes exif = exif_block(*s.orientation);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  // One buffer of width times components bytes is reused for every scanline.
  std::vector<std::uint8_t> row(std::size_t{s.width} * channels);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint32_t y = cinfo.next_scanline;
    for (std::uint32_t x = 0; x < s.width; ++x) {
      std::uint8_t* p = row.data() + std::size_t{x} * channels;
      if (s.grey) {
        p[0] = sample_at(x, y, s.width, s.height, 0);
      } else {
        for (int c = 0; c < 3; ++c) p[c] = sample_at(x, y, s.width, s.height, c);
        // Adobe CMYK is stored inverted: no ink is 255, so these bytes decode back to the RGB above.
        if (s.cmyk) p[3] = 255;
      }
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  // size holds the final length only once finish_compress has run.
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

namespace {

void png_write_to(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void png_flush_nothing(png_structp) {}
// libpng errors become runtime_error exceptions carrying libpng's message.
[[noreturn]] void png_fail(png_structp, png_const_charp message) { throw std::runtime_error(message); }

// Owns libpng's write and info structures and gathers the encoded bytes in out via png_write_to;
// members initialise in declaration order, so info is made from an existing png.
struct PngWriter {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  PngWriter() { png_set_write_fn(png, &out, png_write_to, png_flush_nothing); }
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

}  // namespace

Bytes make_png(const PngSample& s) {
  PngWriter w;
  // Indexed by channel count 1 to 4; entry 0 is unused.
  static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(w.png, w.info, s.width, s.height, s.depth, kTypes[s.channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  Bytes exif;
  // Unlike the JPEG marker and the WebP chunk, the PNG copy loses the 6-byte Exif prefix.
  if (s.orientation) {
    exif = exif_block(*s.orientation);
    exif.erase(exif.begin(), exif.begin() + 6);  // the chunk holds the TIFF structure alone
    png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(exif.size()), exif.data());
  }
  png_write_info(w.png, w.info);
  // PNG stores 16-bit samples big-endian; swapping lets native uint16 rows be written as they are
  // on little-endian machines.
  if (s.depth == 16 && std::endian::native == std::endian::little) png_set_swap(w.png);
  const std::size_t samples = std::size_t{s.width} * s.channels;
  std::vector<std::uint16_t> row16(samples);
  std::vector<std::uint8_t> row8(samples);
  const bool alpha = s.channels == 2 || s.channels == 4;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    for (std::uint32_t x = 0; x < s.width; ++x) {
      for (int c = 0; c < s.channels; ++c) {
        // The alpha channel, last when present, is 0 on the left half and 255 on the right; grey
        // images take the red gradient, colour images one pattern channel each.
        std::uint8_t v = alpha && c == s.channels - 1 ? (x < s.width / 2 ? 0 : 255)
                         : s.channels <= 2           ? sample_at(x, y, s.width, s.height, 0)
                                                     : sample_at(x, y, s.width, s.height, c);
        row8[std::size_t{x} * s.channels + c] = v;
        // Multiplying by 257 maps 255 to 65535 and 128 to 32896, so both depths show the same
        // image.
        row16[std::size_t{x} * s.channels + c] = static_cast<std::uint16_t>(v * 257);
      }
    }
    // Both rows are filled every time; the depth picks which is written.
    png_write_row(w.png, s.depth == 16 ? reinterpret_cast<png_bytep>(row16.data()) : row8.data());
  }
  png_write_end(w.png, nullptr);
  return std::move(w.out);
}

// Writes a valid signature and header for the given size, then an image data chunk cut off after
// its header and two bytes, so the file claims pixels it never holds.
Bytes png_header_claiming(std::uint32_t width, std::uint32_t height) {
  PngWriter w;
  png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  Bytes out = std::move(w.out);
  // An image data chunk begins (its length and type); its bytes never come.
  out.insert(out.end(), {0, 0, 0x10, 0, 'I', 'D', 'A', 'T', 0x78, 0x9c});
  return out;
}

Bytes make_webp(const WebPSample& s) {
  const int channels = s.alpha ? 4 : 3;
  // Interleaved RGB or RGBA rows of width times channels bytes; alpha is 0 on the left half and
  // 255 on the right.
  std::vector<std::uint8_t> pixels(std::size_t{s.width} * s.height * channels);
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x)
      for (int c = 0; c < channels; ++c)
        pixels[(std::size_t{y} * s.width + x) * channels + c] =
            c == 3 ? (x < s.width / 2 ? 0 : 255) : sample_at(x, y, s.width, s.height, c);
  std::uint8_t* mem = nullptr;
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height), stride = w * channels;
  // Lossy encodes use quality 80; each call returns the size, 0 on failure, and allocates mem,
  // released with WebPFree.
  std::size_t size = s.lossless ? (s.alpha ? WebPEncodeLosslessRGBA(pixels.data(), w, h, stride, &mem)
                                           : WebPEncodeLosslessRGB(pixels.data(), w, h, stride, &mem))
                                : (s.alpha ? WebPEncodeRGBA(pixels.data(), w, h, stride, 80, &mem)
                                           : WebPEncodeRGB(pixels.data(), w, h, stride, 80, &mem));
  if (size == 0) throw std::runtime_error("the WebP encoder failed");
  Bytes simple(mem, mem + size);
  WebPFree(mem);
  if (!s.orientation) return simple;

  // The extended format: a VP8X chunk announcing EXIF, the picture's own
  // chunks, then the EXIF chunk.
  Bytes out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  // Skips the simple file's 12-byte RIFF header to reach its chunks.
  ByteView chunks = ByteView(simple).subspan(12);
  if (std::memcmp(chunks.data(), "VP8X", 4) == 0) {
    out.insert(out.end(), chunks.begin(), chunks.end());
    // The flags byte follows the 12-byte RIFF header and the 8-byte chunk header; bit 0x08
    // announces EXIF in the encoder's own VP8X chunk.
    out[12 + 8] |= 0x08;
  } else {
    // Ten-byte VP8X payload: flags, three reserved bytes, then width-1 and height-1 as 24-bit
    // little-endian values; width 640 stores 639 as 7F 02 00.
    Bytes vp8x(10, 0);
    vp8x[0] = 0x08 | (s.alpha ? 0x10 : 0);
    for (int i = 0; i < 3; ++i) {
      vp8x[4 + i] = static_cast<std::uint8_t>((s.width - 1) >> (8 * i));
      vp8x[7 + i] = static_cast<std::uint8_t>((s.height - 1) >> (8 * i));
    }
    append_chunk(out, "VP8X", vp8x);
    out.insert(out.end(), chunks.begin(), chunks.end());
  }
  // Here the EXIF chunk keeps the Exif prefix.
  append_chunk(out, "EXIF", exif_block(*s.orientation));
  // The RIFF size, zero until now, counts everything after its own 8-byte header.
  put_le32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

Bytes make_animated_webp(std::uint32_t width, std::uint32_t height) {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  WebPAnimEncoderOptions options;
  WebPConfig config;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) throw std::runtime_error("libwebp");
  // Every frame is lossless; the two solid frames are 100 ms apart.
  config.lossless = 1;
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
  if (enc == nullptr) throw std::runtime_error("libwebp");
  int timestamp = 0;
  for (std::uint32_t colour : {0xFFFF0000u, 0xFF0000FFu}) {  // 0xAARRGGBB: red, then blue
    WebPPicture frame;
    WebPPictureInit(&frame);
    frame.use_argb = 1;
    frame.width = w;
    frame.height = h;
    WebPPictureAlloc(&frame);
    for (int i = 0; i < w * h; ++i) frame.argb[i] = colour;
    WebPAnimEncoderAdd(enc, &frame, timestamp, &config);
    WebPPictureFree(&frame);
    timestamp += 100;
  }
  // A null frame at the final timestamp ends the animation and sets the last frame's duration.
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  // An empty assembly is reported as failure.
  if (out.empty()) throw std::runtime_error("the animation encoder failed");
  return out;
}

}  // namespace sorvane
