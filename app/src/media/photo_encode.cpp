// Encoding photos as lossy WebP, and the whole preparation of one photo.
#include <webp/encode.h>

#include "sorvane/app/media/photo.h"
#include "sorvane/core/base64.h"

namespace sorvane {

namespace {

// 8 bits per channel, RGB or RGBA: grey is spread over the three colours and a
// 16-bit sample keeps its nearest 8-bit value.
template <class T>
std::vector<std::uint8_t> packed_rgb(const Image& img, const std::vector<T>& in) {
  const std::size_t pixels = std::size_t{img.width} * img.height;
  const std::size_t out_ch = img.has_alpha() ? 4 : 3;
  std::vector<std::uint8_t> out(pixels * out_ch);
  // Example: 65535 gives (65535 + 128) / 257 = 255 and 32768 gives 128; 8-bit samples pass
  // through.
  auto eight = [](T v) -> std::uint8_t {
    if constexpr (sizeof(T) == 1) {
      return v;
    } else {
      return static_cast<std::uint8_t>((std::uint32_t{v} + 128) / 257);
    }
  };
  const std::size_t ch = img.channels;
  for (std::size_t i = 0; i < pixels; ++i) {
    const T* p = in.data() + i * ch;
    std::uint8_t* q = out.data() + i * out_ch;
    // One or two channels are grey, or grey plus alpha, so the first sample fills all three
    // colours.
    if (ch <= 2) {
      q[0] = q[1] = q[2] = eight(p[0]);
    } else {
      q[0] = eight(p[0]);
      q[1] = eight(p[1]);
      q[2] = eight(p[2]);
    }
    // Alpha is always the last source channel.
    if (out_ch == 4) q[3] = eight(p[ch - 1]);
  }
  return out;
}

// Frees picture and writer on every return after both are initialised, including encoder failure.
struct PictureGuard {
  WebPPicture* picture;
  WebPMemoryWriter* writer;
  ~PictureGuard() {
    WebPPictureFree(picture);
    WebPMemoryWriterClear(writer);
  }
};

}  // namespace

Result<Bytes> encode_webp(const Image& image, int quality) {
  if (image.width == 0 || image.height == 0 || image.channels < 1 || image.channels > 4)
    return Error{"no image to encode"};
  const std::vector<std::uint8_t> rgb =
      image.wide ? packed_rgb(image, image.samples16) : packed_rgb(image, image.samples8);

  WebPConfig config;
  if (!WebPConfigInit(&config)) return Error{"libwebp could not start"};
  config.lossless = 0;
  config.quality = static_cast<float>(quality);
  config.alpha_compression = 1;
  WebPPicture picture;
  WebPMemoryWriter writer;
  if (!WebPPictureInit(&picture)) return Error{"libwebp could not start"};
  WebPMemoryWriterInit(&writer);
  // Declared only after both initialisations, so its destructor never sees an uninitialised
  // picture.
  PictureGuard guard{&picture, &writer};
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  // Output is collected in writer's memory instead of a file.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool imported =
      image.has_alpha() ? WebPPictureImportRGBA(&picture, rgb.data(), static_cast<int>(image.width * 4)) != 0
                        : WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(image.width * 3)) != 0;
  if (!imported || !WebPEncode(&config, &picture))
    return Error{"the WebP encoder failed (" + std::to_string(static_cast<int>(picture.error_code)) + ")"};
  // The copy is built before guard's destructor clears the writer's memory.
  return Bytes(writer.mem, writer.mem + writer.size);
}

bool thumb_text_fits(std::string_view text) { return text.size() <= kMaxThumbText; }

std::optional<std::string> thumb_text(ByteView thumb_webp) {
  // Base64 grows data by a third: a 3000-byte thumbnail becomes 4000 characters, which must fit
  // kMaxThumbText.
  std::string text = base64_encode(thumb_webp);
  if (!thumb_text_fits(text)) return std::nullopt;
  return text;
}

namespace {

Result<PreparedPhoto> prepare(ByteView bytes, std::string_view file_name, std::uint64_t budget) {
  // Sixteen bytes cover every signature, by the static_assert in photo_decode.cpp.
  auto format = photo_format(bytes.first(std::min<std::size_t>(bytes.size(), 16)), file_name);
  if (!format) return Error{"not a photo format this system sends"};
  auto decoded = decode_photo(*format, bytes, budget);
  if (!decoded) return Error{decoded.error()};
  // Turned upright before scaling, so the longest side is judged on the photo as shown.
  Image main = scale_to_fit(apply_orientation(std::move(decoded.value().image), decoded.value().orientation),
                            kPhotoLongestSide);
  auto webp = encode_webp(main, kPhotoQuality);
  if (!webp) return Error{webp.error()};
  // The thumbnail is scaled from main, already upright and fitted, not from the decoded image.
  auto thumb_webp = encode_webp(scale_to_fit(main, kThumbLongestSide), kThumbQuality);
  if (!thumb_webp) return Error{thumb_webp.error()};
  auto thumb = thumb_text(thumb_webp.value());
  if (!thumb) return Error{"the thumbnail is too large"};
  return PreparedPhoto{std::move(webp).value(), main.width, main.height, std::move(*thumb)};
}

}  // namespace

Result<PreparedPhoto> prepare_photo(ByteView bytes, std::string_view file_name, std::uint64_t budget) {
  // Within the budget a photo can still meet a machine short of memory; it
  // then fails like any photo that cannot be prepared.
  try {
    // Every bad_alloc from decoding, scaling or encoding ends here as an ordinary failed result.
    return prepare(bytes, file_name, budget);
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

}  // namespace sorvane
