// Recognising and decoding picked photos with libpng, libjpeg-turbo and
// libwebp. Every decoder reads from memory, judges the pixel size from the
// header before it allocates pixels, and turns the libraries' errors into a
// failed result: the C libraries report errors by longjmp, so each keeps its
// state in a record owned by the caller and longjmps only out of a function
// that touches nothing else.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "photo_memory.h"
#include "sorvane/app/media/photo.h"

namespace sorvane {

namespace {

// ---------------------------------------------------------------- signatures

enum class Kind { Png, Jpeg, WebP, Refused };

// A signature: bytes at an offset, '?' in the mask for any byte.
struct Signature {
  // The defaults make a bare pattern a refused format at offset 0 with every byte compared, so
  // most table entries name only their bytes.
  constexpr Signature(std::string_view b, Kind k = Kind::Refused, std::size_t at = 0, std::string_view m = {})
      : bytes(b), mask(m), offset(at), kind(k) {}
  // Built from an sv literal, so embedded zero bytes count toward the size; "\0\0\1\0"sv is four
  // bytes long.
  std::string_view bytes;
  // A non-empty mask must be at least as long as bytes, since matches indexes it with each
  // position of bytes.
  std::string_view mask;  // empty: every byte counts
  // The place in the head where the pattern starts; the ftyp brands sit at 4, after the box size.
  std::size_t offset;
  Kind kind;
};

using namespace std::string_view_literals;

// Every pattern lies within the first 16 bytes of a file.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, Kind::Png},
    Signature{"\xff\xd8\xff"sv, Kind::Jpeg},
    Signature{"RIFF????WEBP"sv, Kind::WebP, 0, "xxxx????xxxx"sv},
    Signature{"GIF87a"sv},
    Signature{"GIF89a"sv},
    Signature{"II*\0"sv},
    Signature{"MM\0*"sv},
    Signature{"BM"sv},
    Signature{"\0\0\1\0"sv},  // ICO
    Signature{"\0\0\2\0"sv},  // CUR
    Signature{"ftypavif"sv, Kind::Refused, 4},
    Signature{"ftypavis"sv, Kind::Refused, 4},
    Signature{"ftypheic"sv, Kind::Refused, 4},
    Signature{"ftypheix"sv, Kind::Refused, 4},
    Signature{"ftyphevc"sv, Kind::Refused, 4},
    Signature{"ftypmif1"sv, Kind::Refused, 4},
    Signature{"ftypmsf1"sv, Kind::Refused, 4},
    Signature{"qoif"sv},
    Signature{"P1"sv},
    Signature{"P2"sv},
    Signature{"P3"sv},
    Signature{"P4"sv},
    Signature{"P5"sv},
    Signature{"P6"sv},
    Signature{"P7"sv},
    Signature{"PF"sv},
    Signature{"Pf"sv},
    Signature{"#?RADIANCE"sv},
    Signature{"#?RGBE"sv},
    Signature{"\x76\x2f\x31\x01"sv},  // OpenEXR
    Signature{"farbfeld"sv},
    Signature{"DDS "sv},
    Signature{"8BPS"sv},  // Photoshop
    Signature{"\0\0\0\x0cjP  \r\n\x87\n"sv},  // JPEG 2000
    Signature{"\xff\x0a"sv},  // JPEG XL codestream
    Signature{"\0\0\0\x0cJXL \r\n\x87\n"sv},
};
// Guarantees that the 16-byte head that prepare hands to photo_format is enough for every entry.
static_assert(std::all_of(kSignatures.begin(), kSignatures.end(),
                          [](const Signature& s) { return s.offset + s.bytes.size() <= 16; }));

// A head shorter than offset plus pattern never matches, so a tiny file falls through to the
// file-name test in photo_format.
bool matches(const Signature& s, ByteView head) {
  if (head.size() < s.offset + s.bytes.size()) return false;
  for (std::size_t i = 0; i < s.bytes.size(); ++i) {
    // In the RIFF entry the four masked bytes are the chunk size, which differs from file to file.
    if (!s.mask.empty() && s.mask[i] == '?') continue;
    // The cast matters because char may be signed: '\x89' would otherwise compare as a negative
    // value and never equal a head byte.
    if (head[s.offset + i] != static_cast<std::uint8_t>(s.bytes[i])) return false;
  }
  return true;
}

// Takes the text after the last dot, ASCII-lowered without a locale: "IMG.Final.JPG" gives "jpg";
// a name with no dot, or one ending in a dot, gives an empty string.
std::string lower_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// width x height x channels x bytes, or none when it overflows 64 bits.
std::optional<std::uint64_t> pixel_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                                         std::uint64_t bytes_per_channel) {
  // Each step is checked on its own, so an overflow in any of the three products is caught rather
  // than wrapping.
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(width, height, &total) || __builtin_mul_overflow(total, channels, &total) ||
      __builtin_mul_overflow(total, bytes_per_channel, &total))
    return std::nullopt;
  return total;
}

Error over_budget() { return Error{"the decoded photo would be larger than the decode budget"}; }

bool within(std::uint64_t width, std::uint64_t height, std::uint64_t channels, std::uint64_t bytes_per_channel,
            std::uint64_t budget) {
  auto total = pixel_bytes(width, height, channels, bytes_per_channel);
  // Zero width or height fails as well, so an empty image is reported as over budget. Example:
  // 4000 x 3000 x 3 x 1 is 36,000,000 bytes, within a 64 MiB budget.
  return total && *total <= budget && width > 0 && height > 0;
}

// ---------------------------------------------------------------- PNG

struct PngRead {
  ByteView data;
  // Read cursor into data; png_read_fn advances it and it never passes data.size().
  std::size_t pos = 0;
  std::uint64_t budget = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Row pointers live in the record rather than on png_steps' stack, so a longjmp out of
  // png_read_image leaves nothing to unwind.
  std::vector<png_bytep> rows;
  DecodedPhoto out;
  // Holds the first message only; later errors do not overwrite it.
  std::string error;
};

// Never returns: png_longjmp jumps back to the setjmp in png_steps.
void png_error_fn(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  if (r->error.empty()) r->error = message;
  png_longjmp(png, 1);
}
// Warnings are dropped so libpng prints nothing.
void png_warning_fn(png_structp, png_const_charp) {}

void png_read_fn(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  // Written as a remaining-bytes test so pos + length cannot overflow; png_error does not return,
  // so the copy below runs only when enough bytes remain.
  if (r->data.size() - r->pos < length) png_error(png, "the file ends inside the image");
  std::memcpy(out, r->data.data() + r->pos, length);
  r->pos += length;
}

// Touches only *r after setjmp, so nothing of its own is lost on a longjmp.
bool png_steps(PngRead* r) {
  // A nonzero return means an error handler longjmped here; r->error already explains why.
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_read_fn(r->png, r, png_read_fn);
  // The pixel budget is judged below from the header; libpng's own limits
  // hold each side to what the budget could ever admit (one row of one byte
  // per pixel) and keep ancillary chunks small.
  const auto side_limit = static_cast<png_uint_32>(std::min<std::uint64_t>(r->budget, PNG_UINT_31_MAX));
  png_set_user_limits(r->png, side_limit, side_limit);
  png_set_chunk_malloc_max(r->png, 8u << 20);
  // Reads every chunk up to the image data, so the IHDR values and an eXIf chunk that precedes the
  // data are known here.
  png_read_info(r->png, r->info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0;
  png_get_IHDR(r->png, r->info, &width, &height, &depth, &color, nullptr, nullptr, nullptr);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r->png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
  if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r->png);
  // PNG stores 16-bit samples big-endian; swapping on little-endian hosts lets samples16 be read
  // as native integers.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(r->png);
  // Needed so png_read_image returns whole finished rows for Adam7-interlaced files.
  png_set_interlace_handling(r->png);
  // After this, channels and bit depth describe the transformed output: a palette image with tRNS
  // now reports 4 channels.
  png_read_update_info(r->png, r->info);

  const std::uint32_t channels = png_get_channels(r->png, r->info);
  const bool wide = png_get_bit_depth(r->png, r->info) == 16;
  if (channels < 1 || channels > 4) {
    r->error = "unexpected channel count";
    return false;
  }
  // Judged after the transforms because they enlarge each pixel: a 1-byte palette pixel becomes 3
  // or 4 bytes.
  if (!within(width, height, channels, wide ? 2 : 1, r->budget)) {
    r->error = over_budget().text;
    return false;
  }
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  // An unreadable or out-of-range EXIF orientation counts as upright (1).
  if (png_get_eXIf_1(r->png, r->info, &exif_size, &exif) != 0 && exif != nullptr)
    r->out.orientation = exif_orientation(ByteView(exif, exif_size)).value_or(1);

  Image& img = r->out.image;
  img.width = width;
  img.height = height;
  img.channels = channels;
  img.wide = wide;
  const std::size_t row_samples = std::size_t{width} * channels;
  std::uint8_t* base = nullptr;
  if (wide) {
    photo_memory::size_pixels(img.samples16, row_samples * height);
    // libpng writes bytes, so the 16-bit buffer is addressed as bytes; the swap above made them
    // native order.
    base = reinterpret_cast<std::uint8_t*>(img.samples16.data());
  } else {
    photo_memory::size_pixels(img.samples8, row_samples * height);
    base = img.samples8.data();
  }
  const std::size_t row_bytes = row_samples * (wide ? 2 : 1);
  // Guards the row pointers below: libpng must write exactly row_bytes into each.
  if (png_get_rowbytes(r->png, r->info) != row_bytes) {
    r->error = "unexpected row size";
    return false;
  }
  r->rows.resize(height);
  for (std::size_t y = 0; y < height; ++y) r->rows[y] = base + y * row_bytes;
  png_read_image(r->png, r->rows.data());
  return true;
}

// Creates the libpng structs with &r as error pointer, runs png_steps, and destroys the structs on
// every path, success or failure.
Result<DecodedPhoto> decode_png(ByteView bytes, std::uint64_t budget) {
  PngRead r;
  r.data = bytes;
  r.budget = budget;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_error_fn, png_warning_fn);
  // Without a read struct there is nothing to destroy, so this returns before the cleanup below.
  if (r.png == nullptr) return Error{"libpng could not start"};
  r.info = png_create_info_struct(r.png);
  bool ok = false;
  try {
    // A null info struct short-circuits png_steps and leaves the error empty, giving the generic
    // message.
    ok = r.info != nullptr && png_steps(&r);
  } catch (const std::bad_alloc&) {
    r.error = "out of memory";
  }
  png_destroy_read_struct(&r.png, r.info != nullptr ? &r.info : nullptr, nullptr);
  if (!ok) return Error{r.error.empty() ? "not a readable PNG" : "PNG: " + r.error};
  return std::move(r.out);
}

// ---------------------------------------------------------------- JPEG

struct JpegRead {
  // Zero-initialised so jpeg_destroy_decompress can be called even when creation never happened.
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  // libjpeg has no jump buffer of its own, so jpeg_error_exit_fn and jpeg_steps share this one.
  std::jmp_buf jump{};
  std::uint64_t budget = 0;
  DecodedPhoto out;
  // Scratch row of 4-byte CMYK pixels, converted into the 3-byte output row.
  std::vector<std::uint8_t> cmyk_row;
  std::string error;
};

// Replaces libjpeg's default error_exit, which would end the process; this one records the first
// message and jumps back to jpeg_steps.
void jpeg_error_exit_fn(j_common_ptr cinfo) {
  auto* r = static_cast<JpegRead*>(cinfo->client_data);
  if (r->error.empty()) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    r->error = text;
  }
  std::longjmp(r->jump, 1);
}
// Warnings and trace messages are silenced.
void jpeg_output_message_fn(j_common_ptr) {}

std::optional<int> jpeg_orientation(const jpeg_decompress_struct& cinfo) {
  static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  // Only APP1 markers starting with the Exif header count, which skips other APP1 payloads such as
  // XMP; the first match decides.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof kExif) continue;
    if (std::memcmp(m->data, kExif, sizeof kExif) != 0) continue;
    return exif_orientation(ByteView(m->data, m->data_length));
  }
  return std::nullopt;
}

// One row of CMYK as stored (Adobe writers store it inverted) to RGB.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::size_t pixels, bool inverted, std::uint8_t* rgb) {
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned k = cmyk[i * 4 + 3];
    if (!inverted) k = 255 - k;
    for (int c = 0; c < 3; ++c) {
      unsigned v = cmyk[i * 4 + c];
      if (!inverted) v = 255 - v;
      rgb[i * 3 + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

// Touches only *r after setjmp, so nothing of its own is lost on a longjmp.
bool jpeg_steps(JpegRead* r, ByteView bytes) {
  if (setjmp(r->jump)) return false;
  jpeg_decompress_struct& cinfo = r->cinfo;
  // Creating the decoder may fail too, so it happens under the jump.
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // 0xFFFF is the largest marker length, so a whole EXIF payload is kept for jpeg_orientation.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  // TRUE demands an image; a tables-only stream fails through jpeg_error_exit_fn.
  jpeg_read_header(&cinfo, TRUE);
  r->out.orientation = jpeg_orientation(cinfo).value_or(1);

  std::uint32_t channels = 3;
  bool cmyk = false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo.out_color_space = JCS_GRAYSCALE;
      channels = 1;
      break;
    case JCS_CMYK:
    // libjpeg turns YCCK into CMYK, so both reach cmyk_row_to_rgb.
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    // YCbCr, RGB and other spaces are converted to RGB by libjpeg.
    default:
      cinfo.out_color_space = JCS_RGB;
      break;
  }
  // Full size, no DCT-domain reduction: the scaler sees every source pixel.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  auto pixels = pixel_bytes(cinfo.image_width, cinfo.image_height, channels, 1);
  // Uses the final channel count, 3 for CMYK, since the 4-byte scratch row is a single row.
  if (!pixels || *pixels > r->budget || cinfo.image_width == 0 || cinfo.image_height == 0) {
    r->error = over_budget().text;
    return false;
  }
  // What libjpeg keeps of the whole image (a progressive file's coefficients)
  // gets the rest of the budget; beyond it the decode fails, as there is no
  // backing store.
  cinfo.mem->max_memory_to_use = static_cast<long>(std::max<std::uint64_t>(r->budget - *pixels, 1));
  // Output dimensions and components are fixed only from here on.
  jpeg_start_decompress(&cinfo);
  // CMYK output has 4 components though the image keeps 3.
  if (cinfo.output_components != static_cast<int>(cmyk ? 4 : channels)) {
    r->error = "unexpected component count";
    return false;
  }
  Image& img = r->out.image;
  img.width = cinfo.output_width;
  img.height = cinfo.output_height;
  img.channels = channels;
  const std::size_t row = std::size_t{cinfo.output_width} * channels;
  photo_memory::size_pixels(img.samples8, row * cinfo.output_height);
  if (cmyk) r->cmyk_row.resize(std::size_t{cinfo.output_width} * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Computed before the read, which advances output_scanline.
    std::uint8_t* target = img.samples8.data() + std::size_t{cinfo.output_scanline} * row;
    JSAMPROW line = cmyk ? r->cmyk_row.data() : target;
    if (jpeg_read_scanlines(&cinfo, &line, 1) != 1) {
      r->error = "the decoder gave no row";
      return false;
    }
    // saw_Adobe_marker selects the inverted storage.
    if (cmyk) cmyk_row_to_rgb(r->cmyk_row.data(), cinfo.output_width, cinfo.saw_Adobe_marker, target);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// The error manager is installed before creation, so a failure in jpeg_create_decompress also
// reaches jpeg_error_exit_fn.
Result<DecodedPhoto> decode_jpeg(ByteView bytes, std::uint64_t budget) {
  JpegRead r;
  r.budget = budget;
  r.cinfo.err = jpeg_std_error(&r.err);
  r.err.error_exit = jpeg_error_exit_fn;
  r.err.output_message = jpeg_output_message_fn;
  r.cinfo.client_data = &r;
  bool ok = false;
  try {
    ok = jpeg_steps(&r, bytes);
  } catch (const std::bad_alloc&) {
    r.error = "out of memory";
  }
  // Safe on a decoder whose creation failed: it then owns no memory.
  jpeg_destroy_decompress(&r.cinfo);
  if (!ok) return Error{r.error.empty() ? "not a readable JPEG" : "JPEG: " + r.error};
  return std::move(r.out);
}

// ---------------------------------------------------------------- WebP

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Any failure to demux or find an EXIF chunk yields 1; chunk number 1 is the first EXIF chunk.
int webp_orientation(const WebPData& data) {
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return 1;
  WebPChunkIterator chunk;
  int orientation = 1;
  if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
    orientation = exif_orientation(ByteView(chunk.chunk.bytes, chunk.chunk.size)).value_or(1);
    // Released only when the lookup succeeded, as only then is the iterator filled.
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  return orientation;
}

Result<DecodedPhoto> decode_webp(ByteView bytes, std::uint64_t budget) {
  WebPBitstreamFeatures features;
  // Reads only the header, so size and flags are known before any pixels are allocated.
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return Error{"not a readable WebP"};
  const std::uint32_t channels = features.has_alpha ? 4 : 3;
  // Besides our pixels, libwebp keeps its own: a lossless picture as 4-byte
  // ARGB, an animation two RGBA canvases (the frame shown and the one before).
  std::uint64_t per_pixel = channels;
  if (features.has_animation) {
    per_pixel += 8;
  } else if (features.format == 2) {
    per_pixel += 4;
  }
  if (!within(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), per_pixel, 1,
              budget))
    return over_budget();
  const WebPData data{bytes.data(), bytes.size()};
  DecodedPhoto out;
  out.orientation = webp_orientation(data);
  Image& img = out.image;
  img.width = static_cast<std::uint32_t>(features.width);
  img.height = static_cast<std::uint32_t>(features.height);
  img.channels = channels;
  const std::size_t row = std::size_t{img.width} * channels;
  photo_memory::size_pixels(img.samples8, row * img.height);
  if (features.has_animation) {
    // The first frame as shown: composed on the canvas.
    WebPAnimDecoderOptions options;
    // Initialisation fails when the linked libwebp does not match the header's ABI version.
    if (!WebPAnimDecoderOptionsInit(&options)) return Error{"libwebp could not start"};
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> anim(WebPAnimDecoderNew(&data, &options));
    if (!anim) return Error{"not a readable animated WebP"};
    WebPAnimInfo info;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // The canvas must match the header size, because img.samples8 was sized from it and the copy
    // reads that many pixels.
    if (!WebPAnimDecoderGetInfo(anim.get(), &info) || info.canvas_width != img.width ||
        info.canvas_height != img.height || !WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp))
      return Error{"not a readable animated WebP"};
    const std::size_t pixels = std::size_t{img.width} * img.height;
    // Keeps the first channels bytes of each RGBA pixel, dropping A when the header reported no
    // alpha; the canvas belongs to anim and is copied before anim is freed.
    for (std::size_t i = 0; i < pixels; ++i)
      std::memcpy(img.samples8.data() + i * channels, canvas + i * 4, channels);
    return out;
  }
  const auto stride = static_cast<int>(row);
  // Decodes straight into img.samples8 with its size as the bound; a null result means failure.
  std::uint8_t* done = features.has_alpha
                           ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.samples8.data(), img.samples8.size(), stride)
                           : WebPDecodeRGBInto(bytes.data(), bytes.size(), img.samples8.data(), img.samples8.size(), stride);
  if (done == nullptr) return Error{"not a readable WebP"};
  return out;
}

}  // namespace

// The first matching signature in table order decides; a refused one returns none even when the
// name ends in .png. The extension counts only when no signature matches, e.g. a two-byte file
// named "a.JPEG" gives Jpeg.
std::optional<PhotoFormat> photo_format(ByteView head, std::string_view file_name) {
  for (const auto& s : kSignatures) {
    if (!matches(s, head)) continue;
    switch (s.kind) {
      case Kind::Png: return PhotoFormat::Png;
      case Kind::Jpeg: return PhotoFormat::Jpeg;
      case Kind::WebP: return PhotoFormat::WebP;
      case Kind::Refused: return std::nullopt;
    }
  }
  const std::string ext = lower_extension(file_name);
  if (ext == "png" || ext == "apng") return PhotoFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return PhotoFormat::Jpeg;
  if (ext == "webp") return PhotoFormat::WebP;
  return std::nullopt;
}

Result<DecodedPhoto> decode_photo(PhotoFormat format, ByteView bytes, std::uint64_t budget) {
  switch (format) {
    case PhotoFormat::Png: return decode_png(bytes, budget);
    case PhotoFormat::Jpeg: return decode_jpeg(bytes, budget);
    // The PNG and JPEG decoders catch bad_alloc themselves; WebP allocations are caught here.
    case PhotoFormat::WebP:
      try {
        return decode_webp(bytes, budget);
      } catch (const std::bad_alloc&) {
        return Error{"out of memory"};
      }
  }
  // Reached only for a value outside the enumerators.
  return Error{"unknown format"};
}

}  // namespace sorvane
