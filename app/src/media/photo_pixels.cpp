// Turning and scaling decoded photos. The scaler is a separable triangle
// filter with single-precision weights and intermediate values, heights
// first: its arithmetic decides the pixels peers receive, so it is written
// out here rather than left to a library whose rounding might change.
#include <algorithm>
#include <cmath>
#include <limits>

#include "photo_memory.h"
#include "sorvane/app/media/photo.h"

namespace sorvane {

namespace {

template <class T>
std::vector<T>& samples_of(Image& img) {
  if constexpr (sizeof(T) == 1) {
    return img.samples8;
  } else {
    return img.samples16;
  }
}

template <class T>
const std::vector<T>& samples_of(const Image& img) {
  return samples_of<T>(const_cast<Image&>(img));
}

// The source pixel that lands at (x, y) of the upright image (of width w2)
// for a source of width w and height h.
struct SourceOf {
  int orientation;
  std::uint32_t w, h;
  std::pair<std::uint32_t, std::uint32_t> operator()(std::uint32_t x, std::uint32_t y) const {
    switch (orientation) {
      case 2: return {w - 1 - x, y};
      case 3: return {w - 1 - x, h - 1 - y};
      case 4: return {x, h - 1 - y};
      case 5: return {y, x};
      case 6: return {y, h - 1 - x};
      case 7: return {w - 1 - y, h - 1 - x};
      case 8: return {w - 1 - y, x};
      default: return {x, y};
    }
  }
};

template <class T>
Image oriented(const Image& src, int orientation) {
  const bool turned = orientation >= 5;
  Image out;
  out.width = turned ? src.height : src.width;
  out.height = turned ? src.width : src.height;
  out.channels = src.channels;
  out.wide = src.wide;
  const auto& in = samples_of<T>(src);
  auto& to = samples_of<T>(out);
  photo_memory::size_pixels(to, in.size());
  const SourceOf source{orientation, src.width, src.height};
  const std::size_t ch = src.channels;
  T* dst = to.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      auto [sx, sy] = source(x, y);
      const T* p = in.data() + (std::size_t{sy} * src.width + sx) * ch;
      for (std::size_t c = 0; c < ch; ++c) *dst++ = p[c];
    }
  }
  return out;
}

// The taps of one output pixel along one axis: the first source index and
// its normalised weights.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

float triangle(float x) {
  x = std::fabs(x);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

std::vector<Taps> taps_for(std::uint32_t from, std::uint32_t to) {
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float support = 1.0f * sratio;  // the triangle's own support is 1
  std::vector<Taps> all(to);
  for (std::uint32_t o = 0; o < to; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto left = std::clamp<std::int64_t>(lo, 0, std::int64_t{from} - 1);
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const auto right = std::clamp<std::int64_t>(hi, left + 1, std::int64_t{from});
    // Pixel centres sit at +0.5; the kernel measures from them.
    const float at = centre - 0.5f;
    Taps& t = all[o];
    t.first = static_cast<std::uint32_t>(left);
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = triangle((static_cast<float>(i) - at) / sratio);
      t.weights.push_back(w);
      sum += w;
    }
    for (float& w : t.weights) w /= sum;
  }
  return all;
}

template <class T>
Image resized(const Image& src, PixelSize size) {
  const std::size_t ch = src.channels;
  const std::size_t src_row = std::size_t{src.width} * ch;
  const auto& in = samples_of<T>(src);
  const std::vector<Taps> down = taps_for(src.height, size.height);
  const std::vector<Taps> across = taps_for(src.width, size.width);

  Image out;
  out.width = size.width;
  out.height = size.height;
  out.channels = src.channels;
  out.wide = src.wide;
  auto& to = samples_of<T>(out);
  to.resize(std::size_t{size.width} * size.height * ch);
  const float top = static_cast<float>(std::numeric_limits<T>::max());

  // One output row at a time: heights first, summing its source rows in tap
  // order into one row of floats (the loop runs along memory), then widths
  // from that row. The whole intermediate image is never held.
  std::vector<float> mid(src_row);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    float* __restrict acc = mid.data();
    const Taps& t = down[y];
    for (std::size_t i = 0; i < t.weights.size(); ++i) {
      const float w = t.weights[i];
      const T* __restrict row = in.data() + (t.first + i) * src_row;
      if (i == 0) {
        for (std::size_t k = 0; k < src_row; ++k) acc[k] = static_cast<float>(row[k]) * w;
      } else {
        for (std::size_t k = 0; k < src_row; ++k) acc[k] += static_cast<float>(row[k]) * w;
      }
    }
    // Rounded to the nearest value and clamped to the channel.
    T* dst = to.data() + std::size_t{y} * size.width * ch;
    for (std::uint32_t x = 0; x < size.width; ++x) {
      const Taps& tx = across[x];
      for (std::size_t c = 0; c < ch; ++c) {
        float sum = 0.0f;
        const float* p = acc + std::size_t{tx.first} * ch + c;
        for (std::size_t i = 0; i < tx.weights.size(); ++i) sum += p[i * ch] * tx.weights[i];
        *dst++ = static_cast<T>(std::round(std::clamp(sum, 0.0f, top)));
      }
    }
  }
  return out;
}

}  // namespace

Image apply_orientation(Image image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.width == 0 || image.height == 0) return image;
  return image.wide ? oriented<std::uint16_t>(image, orientation) : oriented<std::uint8_t>(image, orientation);
}

PixelSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t longest) {
  const std::uint32_t m = std::max(width, height);
  if (m <= longest) return {width, height};
  const float s = static_cast<float>(longest) / static_cast<float>(m);
  auto side = [s](std::uint32_t v) {
    const float f = static_cast<float>(v) * s;
    // Truncated and saturated; the range test comes first so the cast is defined.
    std::uint32_t out = f >= 4294967296.0f ? 0xFFFFFFFFu : f <= 0.0f ? 0u : static_cast<std::uint32_t>(f);
    return out == 0 ? 1u : out;
  };
  return {side(width), side(height)};
}

Image resize_triangle(const Image& image, PixelSize size) {
  if (size.width == 0 || size.height == 0 || image.width == 0 || image.height == 0) return image;
  return image.wide ? resized<std::uint16_t>(image, size) : resized<std::uint8_t>(image, size);
}

Image scale_to_fit(Image image, std::uint32_t longest) {
  const PixelSize size = fitted_size(image.width, image.height, longest);
  if (size == PixelSize{image.width, image.height}) return image;
  return resize_triangle(image, size);
}

}  // namespace sorvane
