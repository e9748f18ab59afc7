// Cover preparation: the dimension limit on a camera-sized photo, and the per-cover watermark
// step on the result. Pillow's Lanczos resize of an image of the same size, measured in the
// same run, serves as the yardstick.
#include "core/convert.hpp"
#include "core/error.hpp"
#include "imageio/png.hpp"
#include "imaging/cover.hpp"
#include "imaging/watermark.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace kavlen;

// A 500 × 250 logo: an opaque disc with a soft edge on a transparent ground.
Image logo() {
  Image image(500, 250, Mode::RGBA);
  std::uint8_t *p = image.pixels().data();
  for (int y = 0; y < 250; ++y)
    for (int x = 0; x < 500; ++x, p += 4) {
      const double d = std::hypot(x - 250.0, (y - 125.0) * 2) / 240;
      p[0] = 250;
      p[1] = std::uint8_t(x / 2);
      p[2] = std::uint8_t(y);
      p[3] = std::uint8_t(std::clamp(int(255 * (1.1 - d) * 10), 0, 255));
    }
  return image;
}

const Image &big_photo() {
  static const Image image = bench::photo(4000, 3000, 0);
  return image;
}

// The logo written as a PNG into a temporary folder that is removed at exit.
const std::string &logo_path() {
  static const fixtures::TempDir folder;
  static const std::string path = [] {
    imageio::save_png(logo(), folder.file("logo.png"));
    return folder.file("logo.png");
  }();
  return path;
}

constexpr imaging::Placements all_anchors = {true, true, true, true, true, true, true, true, true};

void resize_cover_4000x3000_to_1024(benchmark::State &state) {
  const Image &cover = big_photo();
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::resize_cover(cover, 1024));
}
BENCHMARK(resize_cover_4000x3000_to_1024)->Unit(benchmark::kMillisecond);

void watermark_cover_1024x768_nine_anchors(benchmark::State &state) {
  const Image cover = imaging::resize_cover(big_photo(), 1024);
  const std::string &path = logo_path();
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::watermark_cover(cover, path, all_anchors));
}
BENCHMARK(watermark_cover_1024x768_nine_anchors)->Unit(benchmark::kMillisecond);

// The blend alone: nine 102 × 51 placements on a 1024 × 768 RGBA base.
void apply_watermark_positions_nine_anchors(benchmark::State &state) {
  const Image base = convert(imaging::resize_cover(big_photo(), 1024), Mode::RGBA);
  const Image mark = imaging::scale_watermark(logo(), base.width());
  Image work = base;
  for (auto _ : state) {
    imaging::apply_watermark_positions(work, mark, all_anchors);
    benchmark::DoNotOptimize(work.pixels().data());
  }
}
BENCHMARK(apply_watermark_positions_nine_anchors)->Unit(benchmark::kMicrosecond);

// Pillow's Image.resize((1024, 768), LANCZOS) of a 4000 × 3000 RGB image, timed inside Python
// (median of several runs) and reported as this benchmark's time.
void pillow_resize_4000x3000_to_1024(benchmark::State &state) {
  const char *script = "\n"
                       "import os, time, statistics\n"
                       "from PIL import Image\n"
                       "im = Image.frombytes(\"RGB\", (4000, 3000), os.urandom(4000 * 3000 * 3))\n"
                       "times = []\n"
                       "for _ in range(7):\n"
                       "    t = time.perf_counter(); im.resize((1024, 768), Image.LANCZOS); "
                       "times.append(time.perf_counter() - t)\n"
                       "print(statistics.median(times))\n";
  const double seconds = bench::python_seconds(script);
  if (seconds <= 0) {
    state.SkipWithError("python3 with Pillow is not available");
    return;
  }
  for (auto _ : state)
    state.SetIterationTime(seconds);
}
BENCHMARK(pillow_resize_4000x3000_to_1024)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
