// Recognising, decoding, turning, scaling and encoding photos in memory.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <string>
#include <vector>

#include "sorvane/app/media/photo.h"
#include "sorvane/core/base64.h"
#include "sorvane/testing/photos.h"

namespace sorvane {
namespace {

// Copies the characters of text into Bytes. A string_view made from a bare literal stops at its
// first NUL, so the cases whose bytes hold NULs build a std::string with an explicit length first.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct WebPInfo {
  int width = 0;
  int height = 0;
  bool alpha = false;
};

// Reads width, height and the alpha flag from a WebP header through libwebp's WebPGetFeatures. A
// status other than VP8_STATUS_OK is recorded as a non-fatal failure, and the test goes on.
WebPInfo webp_info(ByteView webp) {
  WebPBitstreamFeatures f;
  EXPECT_EQ(WebPGetFeatures(webp.data(), webp.size(), &f), VP8_STATUS_OK);
  return {f.width, f.height, f.has_alpha != 0};
}

// Content decides first. The name's extension counts only when the bytes match no known signature,
// and that match ignores case, as .PNG and .JFIF show. A recognised but unsupported signature
// (GIF, BMP, TIFF and the rest) gives no format even when the name says .png or .jpg.
TEST(PhotoFormat, ContentFirstThenExtension) {
  const std::optional<PhotoFormat> none;
  struct Case {
    const char* what;
    Bytes head;
    const char* name;
    std::optional<PhotoFormat> format;
  };
  const Bytes text = bytes_of("hello, this is text");
  const Case cases[] = {
      {"PNG", make_png({}), "a.bin", PhotoFormat::Png},
      {"JPEG named .png", make_jpeg({}), "a.png", PhotoFormat::Jpeg},
      {"WebP", make_webp({}), "", PhotoFormat::WebP},
      {"GIF named .jpg", bytes_of("GIF89a\x01\x00\x01\x00"), "a.jpg", none},
      {"BMP", bytes_of("BM\x36\x00\x00\x00\x00\x00"), "a.png", none},
      {"TIFF", bytes_of(std::string("II*\0\x08\0\0\0", 8)), "a.png", none},
      {"HEIC", bytes_of(std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16)), "a.jpeg", none},
      {"ICO", bytes_of(std::string("\0\0\1\0\1\0", 6)), "a.png", none},
      {"QOI", bytes_of("qoif\0\0\0\x10"), "a.png", none},
      {"PNM", bytes_of("P6\n4 4\n255\n"), "a.png", none},
      {"text named .PNG", text, "shot.PNG", PhotoFormat::Png},
      {"text named .apng", text, "x.apng", PhotoFormat::Png},
      {"text named .JFIF", text, "x.JFIF", PhotoFormat::Jpeg},
      {"text named .webp", text, "x.webp", PhotoFormat::WebP},
      {"text named .txt", text, "x.txt", none},
      {"text without extension", text, "photo", none},
      {"nothing at all", {}, "", none},
      {"RIFF that is not WebP", bytes_of("RIFF\x10\0\0\0WAVEfmt "), "a.wav", none},
  };
  for (const auto& c : cases) {
    // photo_format is handed at most the first 16 bytes, so every signature in the table must be
    // recognisable from that much.
    ByteView head = ByteView(c.head).first(std::min<std::size_t>(c.head.size(), 16));
    EXPECT_EQ(photo_format(head, c.name), c.format) << c.what;
  }
}

// Orientations 1 to 8 must read back unchanged in both byte orders.
TEST(ExifOrientation, ReadsTheFirstDirectoryOnly) {
  for (std::uint16_t o = 1; o <= 8; ++o) {
    EXPECT_EQ(exif_orientation(exif_block(o, ExifOrder::Little)), o);
    EXPECT_EQ(exif_orientation(exif_block(o, ExifOrder::Big)), o);
  }
  // Dropping the 6-byte prefix leaves the bare TIFF header, which is also accepted.
  Bytes raw = exif_block(6);
  raw.erase(raw.begin(), raw.begin() + 6);  // no "Exif\0\0" before the TIFF header
  EXPECT_EQ(exif_orientation(raw), 6);

  Bytes no_tag = exif_block(6);
  // The offset is 6 prefix bytes plus the 8-byte TIFF header, the 2-byte entry count and one
  // 12-byte entry, so it lands on the second entry's tag.
  no_tag[6 + 8 + 2 + 12] = 0x13;  // the orientation entry names tag 0x0113 instead
  Bytes far_directory = exif_block(6);
  // 6 + 4 is inside the TIFF header's field giving where the first directory starts.
  far_directory[6 + 4] = 0xF0;  // the first directory lies past the end
  Bytes many_entries = exif_block(6);
  // The 2-byte entry count at 6 + 8 becomes 0xFFFF. The entries are walked one by one, so the
  // orientation is still found before the data runs out.
  many_entries[6 + 8] = 0xFF;  // more entries than bytes; the orientation is the second
  many_entries[6 + 8 + 1] = 0xFF;
  const Bytes whole = exif_block(6);
  Bytes bad_order = exif_block(6);
  // The first TIFF header byte is its byte-order mark; any other value makes the block unreadable.
  bad_order[6] = 'X';
  // Each case must give nullopt. 10 bytes end inside the TIFF header. 6 + 8 + 2 + 12 + 9 bytes end
  // nine bytes into the 12-byte orientation entry. 0 and 9 lie outside 1 to 8.
  const std::vector<std::pair<const char*, Bytes>> unreadable = {
      {"orientation 0", exif_block(0)},
      {"orientation 9", exif_block(9)},
      {"no orientation tag", no_tag},
      {"directory past the end", far_directory},
      {"cut inside the header", Bytes(whole.begin(), whole.begin() + 10)},
      {"cut inside the entry", Bytes(whole.begin(), whole.begin() + 6 + 8 + 2 + 12 + 9)},
      {"no byte order", bad_order},
      {"empty", {}},
  };
  for (const auto& [what, block] : unreadable) EXPECT_EQ(exif_orientation(block), std::nullopt) << what;
  // The oversized count from above still yields 6, because the reader stops on the orientation
  // entry and never needs the rest.
  EXPECT_EQ(exif_orientation(many_entries), 6);
}

// A 3 x 2 image whose grey values are the letters a-f, row by row.
std::string layout(const Image& img) {
  // Walks 8-bit samples row by row with stride width, one sample per pixel, so only single-channel
  // images give a meaningful string. '/' separates rows.
  std::string out;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    if (y > 0) out += '/';
    for (std::uint32_t x = 0; x < img.width; ++x) out += static_cast<char>(img.samples8[y * img.width + x]);
  }
  return out;
}

// Orientations 5 to 8 swap the sides, so the 3 x 2 picture comes back 2 x 3. For example, 6 gives
// da/eb/fc: the stored left column, read bottom to top, becomes the first row. Values outside 1 to
// 8 (0 and 9) leave the picture as stored.
TEST(Orientation, TurnsAndMirrorsUpright) {
  Image src;
  src.width = 3;
  src.height = 2;
  src.channels = 1;
  src.samples8 = {'a', 'b', 'c', 'd', 'e', 'f'};
  // What each EXIF orientation shows when the stored picture is abc/def.
  const std::pair<int, const char*> cases[] = {
      {1, "abc/def"}, {2, "cba/fed"}, {3, "fed/cba"},    {4, "def/abc"}, {5, "ad/be/cf"},
      {6, "da/eb/fc"}, {7, "fc/eb/da"}, {8, "cf/be/ad"}, {0, "abc/def"}, {9, "abc/def"},
  };
  for (auto [orientation, upright] : cases) EXPECT_EQ(layout(apply_orientation(src, orientation)), upright) << orientation;

  // With 16-bit samples and two channels, each pixel moves as a unit. The pairs 1/10 through 6/60
  // stand for a to f, and after orientation 6 they must come out in the order 4, 1, 5, 2, 6, 3,
  // the same as da/eb/fc.
  Image wide = src;
  wide.wide = true;
  wide.channels = 2;
  wide.samples8.clear();
  wide.samples16 = {1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6, 60};
  Image turned = apply_orientation(wide, 6);
  EXPECT_EQ(turned.width, 2u);
  EXPECT_EQ(turned.height, 3u);
  EXPECT_EQ(turned.samples16, (std::vector<std::uint16_t>{4, 40, 1, 10, 5, 50, 2, 20, 6, 60, 3, 30}));
}

// Images already within the limit keep their size (1280 x 720, 48 x 48, 1 x 1). Larger ones are
// expected just below the exact ratio: 2128 x 1596 gives 1279 x 959 rather than 1280 x 960, and 74
// x 74 gives 47 x 47. A side that would drop under one pixel stays 1, so 100000 x 10 gives 1280 x
// 1.
TEST(Scaling, SinglePrecisionSizes) {
  struct Case {
    std::uint32_t w, h, longest;
    PixelSize size;
  };
  const Case cases[] = {
      {4000, 3000, 1280, {1280, 960}}, {1280, 960, 48, {48, 36}},  {3000, 4000, 1280, {960, 1280}},
      {5000, 3333, 1280, {1280, 853}}, {1280, 853, 48, {48, 31}},  {100000, 10, 1280, {1280, 1}},
      {2128, 1596, 1280, {1279, 959}}, {74, 74, 48, {47, 47}},     {1280, 720, 1280, {1280, 720}},
      {48, 48, 48, {48, 48}},          {1281, 1, 1280, {1280, 1}}, {1, 1, 48, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_size(c.w, c.h, c.longest), c.size) << c.w << "x" << c.h;
}

TEST(Scaling, TriangleFilterHeightsThenWidths) {
  // Reducing 4 to 2 doubles the filter's reach: output 0 centres at 1.0 and
  // weighs sources 0, 1, 2 by 0.75, 0.75, 0.25 (normalised by 1.75); output 1
  // weighs sources 1, 2, 3 by 0.25, 0.75, 0.75. 500/7 = 71.4 and 208/1.75 = 118.9.
  Image row;
  row.width = 4;
  row.height = 1;
  row.channels = 1;
  row.samples8 = {0, 100, 200, 44};
  // Only the width changes here. The column case below must give the same two values, which shows
  // the vertical pass uses the same weights.
  Image across = resize_triangle(row, {2, 1});
  EXPECT_EQ(across.samples8, (std::vector<std::uint8_t>{71, 119}));

  Image column = row;
  column.width = 1;
  column.height = 4;
  Image down = resize_triangle(column, {1, 2});
  EXPECT_EQ(down.samples8, (std::vector<std::uint8_t>{71, 119}));

  // An even field stays even at any size and depth: the weights sum to one.
  Image flat;
  flat.width = 301;
  flat.height = 203;
  flat.channels = 4;
  flat.wide = true;
  flat.samples16.assign(std::size_t{301} * 203 * 4, 65535);
  Image small = scale_to_fit(flat, 48);
  ASSERT_EQ(small.width, 48u);
  ASSERT_EQ(small.height, 32u);
  for (auto v : small.samples16) ASSERT_EQ(v, 65535);
}

// Each generated picture is 64 x 48. The orientation is only reported, not applied: a file tagged
// 6 still decodes 64 wide. A CMYK JPEG comes back as three-channel RGB, and only the 16-bit PNG
// sets wide.
TEST(PhotoDecode, EveryLayoutAndContainer) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint32_t channels;
    bool wide;
    int orientation;
  };
  const Case cases[] = {
      {"PNG grey", make_png({.channels = 1}), 1, false, 1},
      {"PNG grey and alpha", make_png({.channels = 2}), 2, false, 1},
      {"PNG RGB 16 bits", make_png({.depth = 16}), 3, true, 1},
      {"PNG RGBA", make_png({.channels = 4, .orientation = 6}), 4, false, 6},
      {"JPEG RGB", make_jpeg({.orientation = 8}), 3, false, 8},
      {"JPEG grey", make_jpeg({.grey = true}), 1, false, 1},
      {"JPEG CMYK", make_jpeg({.cmyk = true}), 3, false, 1},
      {"JPEG progressive", make_jpeg({.progressive = true, .orientation = 3}), 3, false, 3},
      {"WebP lossy", make_webp({.orientation = 5}), 3, false, 5},
      {"WebP lossless with alpha", make_webp({.alpha = true, .lossless = true, .orientation = 2}), 4, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto format = photo_format(c.bytes, "");
    ASSERT_TRUE(format);
    auto decoded = decode_photo(*format, c.bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    const Image& img = decoded.value().image;
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, 48u);
    EXPECT_EQ(img.channels, c.channels);
    EXPECT_EQ(img.wide, c.wide);
    EXPECT_EQ(decoded.value().orientation, c.orientation);
  }

  // Lossless files come back exactly; the 16-bit samples keep their width.
  auto png = decode_photo(PhotoFormat::Png, make_png({.depth = 16}));
  ASSERT_TRUE(png);
  const Image& wide = png.value().image;
  // The index is (row × 64 + column) × 3 + channel. 255 × 257 is 65535, so the full 8-bit value
  // maps to full 16-bit scale.
  EXPECT_EQ(wide.samples16[(10 * 64 + 63) * 3 + 0], 255 * 257);  // red at the right edge
  EXPECT_EQ(wide.samples16[(47 * 64 + 0) * 3 + 1], 255 * 257);   // green at the bottom
  // The CMYK sample decodes back near its RGB gradient (JPEG is lossy).
  auto cmyk = decode_photo(PhotoFormat::Jpeg, make_jpeg({.cmyk = true}));
  ASSERT_TRUE(cmyk);
  // A tolerance of 12 allows for JPEG's lossy round trip at both ends of the gradient.
  EXPECT_NEAR(cmyk.value().image.samples8[(20 * 64 + 63) * 3 + 0], 255, 12);
  EXPECT_NEAR(cmyk.value().image.samples8[(20 * 64 + 0) * 3 + 0], 0, 12);
}

// Only the first frame of the animation is decoded. Every one of its 8 × 6 pixels must be pure
// red, and pixels are strided by channels because either RGB or RGBA is accepted.
TEST(PhotoDecode, AnAnimationGivesItsFirstPicture) {
  auto decoded = decode_photo(PhotoFormat::WebP, make_animated_webp(8, 6));
  ASSERT_TRUE(decoded) << decoded.error();
  const Image& img = decoded.value().image;
  ASSERT_EQ(img.width, 8u);
  ASSERT_EQ(img.height, 6u);
  ASSERT_GE(img.channels, 3u);
  for (std::size_t i = 0; i < std::size_t{8} * 6; ++i) {
    const std::uint8_t* p = img.samples8.data() + i * img.channels;
    ASSERT_EQ(p[0], 255) << i;
    ASSERT_EQ(p[1], 0) << i;
    ASSERT_EQ(p[2], 0) << i;
  }
}

// Truncated, mislabelled and empty input must each fail as a whole; no partial image is returned.
TEST(PhotoDecode, BrokenFilesFail) {
  Bytes png = make_png({});
  Bytes jpeg = make_jpeg({});
  Bytes webp = make_webp({});
  struct Case {
    const char* what;
    PhotoFormat format;
    Bytes bytes;
  };
  const Case cases[] = {
      {"PNG cut in half", PhotoFormat::Png, Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"PNG signature only", PhotoFormat::Png, Bytes(png.begin(), png.begin() + 8)},
      {"JPEG header only", PhotoFormat::Jpeg, Bytes(jpeg.begin(), jpeg.begin() + 20)},
      {"WebP cut short", PhotoFormat::WebP, Bytes(webp.begin(), webp.begin() + 30)},
      {"text as PNG", PhotoFormat::Png, bytes_of("not a picture at all")},
      {"text as JPEG", PhotoFormat::Jpeg, bytes_of("not a picture at all")},
      {"text as WebP", PhotoFormat::WebP, bytes_of("not a picture at all")},
      {"nothing", PhotoFormat::Jpeg, {}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_photo(c.format, c.bytes)) << c.what;
}

// The budget is counted in bytes as width × height × channels × bytes per sample, and it is
// checked before any pixels are decoded.
TEST(PhotoDecode, BudgetJudgedFromTheHeader) {
  // 100000 x 100000 RGB would need 30 GB; the header alone refuses it, before
  // the (missing) pixel data is read.
  auto huge = decode_photo(PhotoFormat::Png, png_header_claiming(100000, 100000));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("budget"), std::string::npos) << huge.error();

  // The seam: 64 x 48 x 3 bytes fit a budget of exactly that, not one less.
  const std::uint64_t exact = 64 * 48 * 3;
  const std::pair<PhotoFormat, Bytes> files[] = {
      {PhotoFormat::Png, make_png({})}, {PhotoFormat::Jpeg, make_jpeg({})}, {PhotoFormat::WebP, make_webp({})}};
  for (const auto& [format, bytes] : files) {
    EXPECT_TRUE(decode_photo(format, bytes, exact)) << static_cast<int>(format);
    auto over = decode_photo(format, bytes, exact - 1);
    ASSERT_FALSE(over) << static_cast<int>(format);
    EXPECT_NE(over.error().find("budget"), std::string::npos) << over.error();
  }
  // 16-bit samples count two bytes each.
  EXPECT_FALSE(decode_photo(PhotoFormat::Png, make_png({.depth = 16}), exact));
  EXPECT_TRUE(decode_photo(PhotoFormat::Png, make_png({.depth = 16}), 2 * exact));
}

// Encoding at quality 70 keeps the size. An alpha channel is written only for grey+alpha (2) and
// RGBA (4) sources, never for grey or RGB.
TEST(WebPEncoding, AlphaOnlyWhenTheImageHasIt) {
  for (int channels : {1, 2, 3, 4}) {
    auto decoded = decode_photo(PhotoFormat::Png, make_png({.channels = channels}));
    ASSERT_TRUE(decoded);
    auto webp = encode_webp(decoded.value().image, 70);
    ASSERT_TRUE(webp) << webp.error();
    WebPInfo info = webp_info(webp.value());
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.alpha, channels == 2 || channels == 4) << channels;
  }
}

// The limit is on base64 characters, not on raw bytes. thumb_text gives nullopt once the encoding
// would pass 12,000 characters.
TEST(ThumbText, TwelveThousandCharactersAtMost) {
  EXPECT_TRUE(thumb_text_fits(std::string(12'000, 'A')));
  EXPECT_FALSE(thumb_text_fits(std::string(12'001, 'A')));
  // 9000 bytes are exactly 12,000 base64 characters; one byte more needs 12,004.
  auto fits = thumb_text(Bytes(9000, 7));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 12'000u);
  EXPECT_EQ(base64_decode(*fits), Bytes(9000, 7));
  EXPECT_FALSE(thumb_text(Bytes(9001, 7)));
}

// The 4000 x 3000 JPEG tagged 6 is turned to 3000 x 4000 before fitting, so its longest side of
// 4000 scales to 1280, giving 960 x 1280. The thumbnail is fitted to 48, giving 36 x 48, and a
// JPEG source gives no alpha.
TEST(PreparePhoto, TurnedJpegScaledWithThumbnail) {
  auto photo = prepare_photo(make_jpeg({.width = 4000, .height = 3000, .orientation = 6}), "IMG_1.JPG");
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_EQ(photo.value().width, 960u);
  EXPECT_EQ(photo.value().height, 1280u);
  WebPInfo main = webp_info(photo.value().webp);
  EXPECT_EQ(main.width, 960);
  EXPECT_EQ(main.height, 1280);
  EXPECT_FALSE(main.alpha);
  auto thumb = base64_decode(photo.value().thumb);
  ASSERT_TRUE(thumb);
  WebPInfo small = webp_info(*thumb);
  EXPECT_EQ(small.width, 36);
  EXPECT_EQ(small.height, 48);
}

// 200 x 100 is within 1280 and is not scaled. Its thumbnail of 48 x 24 keeps the alpha channel,
// like the main WebP. A GIF is refused outright.
TEST(PreparePhoto, TransparencySurvivesSmallPhotosStayUnscaled) {
  auto photo = prepare_photo(make_png({.width = 200, .height = 100, .channels = 4}), "");
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_EQ(photo.value().width, 200u);
  EXPECT_EQ(photo.value().height, 100u);
  EXPECT_TRUE(webp_info(photo.value().webp).alpha);
  auto thumb = base64_decode(photo.value().thumb);
  ASSERT_TRUE(thumb);
  WebPInfo small = webp_info(*thumb);
  EXPECT_EQ(small.width, 48);
  EXPECT_EQ(small.height, 24);
  EXPECT_TRUE(small.alpha);

  EXPECT_FALSE(prepare_photo(bytes_of("GIF89a\x01\x00\x01\x00\x80\x00\x00"), "a.gif"));
}

}  // namespace
}  // namespace sorvane
