// links: sorvane_media sorvane_testing sorvane_testing_photos
// Photos per second through import_photo on a generated 12-megapixel JPEG
// (4000 x 3000, read from a file, decoded at full size, scaled to 1280 x 960,
// encoded as WebP with its 48-pixel thumbnail), and its three stages apart:
// the decode, the scale (turning included, here a no-op) and the two encodes.
// Aim: at least 5 photos per second on one core. Run with
// --benchmark_min_time=3 for steadier numbers.
#include <benchmark/benchmark.h>

#include "sorvane/app/media/photo.h"
#include "sorvane/app/media/prepare.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/photos.h"
#include "sorvane/testing/temp_dir.h"

using namespace sorvane;

namespace {

const Bytes& twelve_megapixels() {
  static const Bytes jpeg = make_jpeg({.width = 4000, .height = 3000, .quality = 90});
  return jpeg;
}

void BM_ImportPhoto(benchmark::State& state) {
  TempDir dir("sorvane-bench-photo");
  const auto path = dir / "IMG_0001.JPG";
  write_file(path, twelve_megapixels());
  for (auto _ : state) {
    auto photo = import_photo(path);
    if (!photo) state.SkipWithError(photo.error().c_str());
    benchmark::DoNotOptimize(photo);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("photos");
}
BENCHMARK(BM_ImportPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) {
    auto decoded = decode_photo(PhotoFormat::Jpeg, twelve_megapixels());
    if (!decoded) state.SkipWithError(decoded.error().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scale(benchmark::State& state) {
  auto decoded = decode_photo(PhotoFormat::Jpeg, twelve_megapixels());
  if (!decoded) {
    state.SkipWithError(decoded.error().c_str());
    return;
  }
  for (auto _ : state) {
    // The copy stands in for the decoded image the import hands on; it is not timed.
    state.PauseTiming();
    Image source = decoded.value().image;
    state.ResumeTiming();
    Image main = scale_to_fit(apply_orientation(std::move(source), decoded.value().orientation), kPhotoLongestSide);
    benchmark::DoNotOptimize(main);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode(benchmark::State& state) {
  auto decoded = decode_photo(PhotoFormat::Jpeg, twelve_megapixels());
  if (!decoded) {
    state.SkipWithError(decoded.error().c_str());
    return;
  }
  const Image main = scale_to_fit(decoded.value().image, kPhotoLongestSide);
  for (auto _ : state) {
    auto webp = encode_webp(main, kPhotoQuality);
    auto thumb = encode_webp(scale_to_fit(main, kThumbLongestSide), kThumbQuality);
    benchmark::DoNotOptimize(webp);
    benchmark::DoNotOptimize(thumb);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
