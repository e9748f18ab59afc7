// The whole protect of four camera-sized JPEG covers (limit 1024, a watermark at all nine
// anchors, a 1000 × 1000 secret fitted grey, bit depth 1, a key), stage by stage, and the
// reveal of the document it writes.
#include "codec/autofit.hpp"
#include "codec/position_order.hpp"
#include "codec/stego.hpp"
#include "core/error.hpp"
#include "core/convert.hpp"
#include "core/image_io.hpp"
#include "core/png.hpp"
#include "imaging/cover.hpp"
#include "imaging/watermark.hpp"
#include "protect/protect.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace kavlen;

// Sample files in a temporary folder, removed at exit.
struct Samples {
  Samples() {
    for (unsigned i = 0; i < 4; ++i) {
      covers.push_back(folder.file("cover" + std::to_string(i) + ".jpg"));
      const auto jpeg = encode_jpeg(bench::photo(4000, 3000, i + 1), 90);
      std::ofstream(covers.back(), std::ios::binary)
          .write(reinterpret_cast<const char *>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    Image mark(500, 250, Mode::RGBA);
    for (std::size_t i = 0; i < mark.pixel_count(); ++i)
      mark.pixels()[i * 4] = 255, mark.pixels()[i * 4 + 3] = std::uint8_t(i % 256);
    watermark = folder.file("mark.png");
    save_png(mark, watermark);
    settings.covers = covers;
    settings.watermark = watermark;
    settings.anchors.fill(true);
    settings.secret = bench::photo(1000, 1000, 9);
    settings.key = "benchmark key";
    settings.output_dir = folder.path().string();
    settings.output_name = "protected.pdf";
  }
  bench::TempFolder folder;
  std::vector<std::string> covers;
  std::string watermark;
  protect::ProtectSettings settings;
};

Samples &samples() {
  static Samples instance;
  return instance;
}

void per_page(benchmark::State &state, int pages) {
  state.counters["s_per_page"] =
      benchmark::Counter(double(state.iterations()) * pages,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void protect_four_covers(benchmark::State &state) {
  const protect::ProtectSettings &settings = samples().settings; // made outside the timing
  for (auto _ : state)
    benchmark::DoNotOptimize(protect::protect(settings));
  per_page(state, 4);
}

void reveal_document(benchmark::State &state) {
  const auto written = protect::protect(samples().settings);
  for (auto _ : state)
    benchmark::DoNotOptimize(protect::reveal(written.path, samples().settings.key, 1));
}

// The stages of one page, one after the other, as protect runs them.
void stage_decode(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(load_image(samples().covers[0]));
}

Image decoded_cover() { return convert(load_image(samples().covers[0]).image, Mode::RGB); }

void stage_resize(benchmark::State &state) {
  const Image cover = decoded_cover();
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::resize_cover(cover, 1024));
}

Image resized_cover() { return imaging::resize_cover(decoded_cover(), 1024); }

void stage_watermark(benchmark::State &state) {
  const Image cover = resized_cover();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        imaging::watermark_cover(cover, samples().watermark, samples().settings.anchors));
}

void stage_fit(benchmark::State &state) {
  const Image cover = resized_cover();
  for (auto _ : state)
    benchmark::DoNotOptimize(codec::autofit_secret(*samples().settings.secret, cover, 1, true));
}

void stage_order(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(codec::position_order("benchmark key", 1024 * 768 * 3));
}

void stage_embed(benchmark::State &state) {
  const Image cover = resized_cover();
  const Image secret = codec::autofit_secret(*samples().settings.secret, cover, 1, true);
  for (auto _ : state)
    benchmark::DoNotOptimize(codec::encode_stego(cover, secret, "benchmark key", 1));
}

void stage_compress_and_write(benchmark::State &state) {
  const Image cover = resized_cover();
  const Image page = codec::encode_stego(
      cover, codec::autofit_secret(*samples().settings.secret, cover, 1, true), "k", 1);
  const std::string path = samples().folder.file("one.pdf");
  for (auto _ : state)
    pdf::images_to_pdf(std::span(&page, 1), path, {});
}

BENCHMARK(protect_four_covers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reveal_document)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stage_decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stage_resize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stage_watermark)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stage_fit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stage_order)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stage_embed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stage_compress_and_write)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
