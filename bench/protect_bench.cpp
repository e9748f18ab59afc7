// The protect of eight camera-sized covers (4000 × 3000 JPEG at quality 90, photo-like with
// grain), a 1000 × 1000 secret and a key, with the defaults otherwise, and the stages of one page
// one after the other. The yardstick, run in the same process with the repetitions of every
// benchmark shuffled together, is a plain libjpeg decode of the same covers at full scale. CPU
// time is that of the whole process, every thread included. The protect is also run as a child
// kavlen-cli on all CPUs and pinned to one, to see whether the threads help. Ratios follow the
// table.
#include "codec/position_order.hpp"
#include "codec/stego.hpp"
#include "core/convert.hpp"
#include "core/error.hpp"
#include "core/workers.hpp"
#include "imageio/load.hpp"
#include "imageio/load_reduced.hpp"
#include "imageio/png.hpp"
#include "imaging/cover.hpp"
#include "imaging/watermark.hpp"
#include "pdf/writer.hpp"
#include "protect/protect.hpp"
#include "protect/reveal.hpp"
#include "protect/secret.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using namespace kavlen;

constexpr int covers = 8;
constexpr const char *key = "benchmark key";

// Sample files in a temporary folder, removed at exit.
struct Samples {
  Samples() {
    paths = bench::camera_covers(folder, covers);
    settings.covers = paths;
    settings.secret = bench::grainy_photo(1000, 1000, 99);
    settings.key = key;
    settings.output_dir = folder.path().string();
    settings.output_name = "protected.pdf";
    secret_path = folder.file("secret.png");
    imageio::save_png(*settings.secret, secret_path);

    Image mark(500, 250, Mode::RGBA);
    for (std::size_t i = 0; i < mark.pixel_count(); ++i)
      mark.pixels()[i * 4] = 255, mark.pixels()[i * 4 + 3] = std::uint8_t(i % 256);
    watermark = folder.file("mark.png");
    imageio::save_png(mark, watermark);
  }
  fixtures::TempDir folder;
  std::vector<std::string> paths;
  std::string secret_path;
  std::string watermark;
  protect::ProtectSettings settings; // the defaults, with the covers, the secret and the key
};

Samples &samples() {
  static Samples instance;
  return instance;
}

// The same protect through the built kavlen-cli.
std::vector<std::string> cli_protect() {
  std::vector<std::string> argv = {KAVLEN_CLI, "protect",
                                   "-o",       samples().folder.file("cli.pdf"),
                                   "--secret", samples().secret_path,
                                   "--key",    key};
  argv.insert(argv.end(), samples().paths.begin(), samples().paths.end());
  return argv;
}

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Decodes the JPEG file at path at full scale with libjpeg's defaults (its default DCT, RGB out),
// row by row into one reused buffer, as a decoder writing to nowhere would. False on failure.
bool libjpeg_decode(const char *path) {
  std::FILE *file = std::fopen(path, "rb");
  if (!file)
    return false;
  jpeg_decompress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegFailure *>(common->err)->jump, 1);
  };
  // Nothing with a destructor lives between here and the jumps back.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.output_width * info.output_components,
                                              JDIMENSION(info.rec_outbuf_height));
  while (info.output_scanline < info.output_height)
    jpeg_read_scanlines(&info, rows, JDIMENSION(info.rec_outbuf_height));
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

void libjpeg_decode_8_covers(benchmark::State &state) {
  const auto &paths = samples().paths;
  for (auto _ : state)
    for (const auto &path : paths)
      if (!libjpeg_decode(path.c_str())) {
        state.SkipWithError("libjpeg cannot decode the cover");
        break;
      }
}

void protect_8_covers(benchmark::State &state) {
  const protect::ProtectSettings &settings = samples().settings; // made outside the timing
  for (auto _ : state)
    benchmark::DoNotOptimize(protect::protect(settings));
}

void protect_8_covers_cli(benchmark::State &state) {
  if (state.range(0) == 1)
    bench::child_process(state, cli_protect(), 0);
  else
    bench::child_process(state, cli_protect());
}

void reveal_document(benchmark::State &state) {
  static const auto written = protect::protect(samples().settings);
  for (auto _ : state)
    benchmark::DoNotOptimize(protect::reveal(written.path, written.path, key, {.n_bits = 1}));
}

// The stages of one page, one after the other, as protect runs them; each stage's input is made
// once, outside the timing.
const Image &page_cover() {
  static const Image cover = imaging::load_cover(samples().paths[0], 1024);
  return cover;
}

const Image &fitted_secret() {
  static const Image secret = protect::autofit_secret(
      *samples().settings.secret, page_cover().width(), page_cover().height(), 1, true);
  return secret;
}

codec::InverseOrders &orders() {
  static codec::InverseOrders shared(key);
  return shared;
}

const Image &embedded_page() {
  static const Image page = codec::encode_stego(page_cover(), fitted_secret(), orders(), 1);
  return page;
}

// Streamed decode with shrink-on-load, conversion and Lanczos-3 to 1024 × 768.
void stage_load_cover(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::load_cover(samples().paths[0], 1024));
}

// A full decode of the cover into memory, as a reveal or an embed at full size needs.
void stage_full_decode(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(imageio::load_image(samples().paths[0]));
}

// Argument: 0 RGBA to RGB and 1 RGB to L on a 1024 × 768 page; 2 RGB to RGB on a whole
// 4000 × 3000 decode, which hands its input back.
void stage_convert(benchmark::State &state) {
  static const Image rgba = convert(page_cover(), Mode::RGBA);
  static Image full = imageio::load_image(samples().paths[0]).image;
  const int which = int(state.range(0));
  for (auto _ : state) {
    if (which == 2) {
      full = convert(std::move(full), Mode::RGB);
      benchmark::DoNotOptimize(full.pixels().data());
      continue;
    }
    state.PauseTiming();
    Image input = which == 0 ? rgba : page_cover();
    state.ResumeTiming();
    benchmark::DoNotOptimize(convert(std::move(input), which == 0 ? Mode::RGB : Mode::L));
  }
}

void stage_watermark(benchmark::State &state) {
  imaging::Placements anchors;
  anchors.fill(true);
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::watermark_cover(page_cover(), samples().watermark, anchors));
}

void stage_fit(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(protect::autofit_secret(
        *samples().settings.secret, page_cover().width(), page_cover().height(), 1, true));
}

// Made once per page size and shared by the pages of that size.
void stage_order(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(codec::inverse_position_order(key, 1024 * 768 * 3));
}

// With the order already made, as every page after the first of its size finds it.
void stage_embed(benchmark::State &state) {
  fitted_secret();
  orders().get(std::uint64_t(page_cover().pixel_count()) * 3);
  for (auto _ : state) {
    state.PauseTiming();
    Image cover = page_cover();
    state.ResumeTiming();
    benchmark::DoNotOptimize(codec::encode_stego(std::move(cover), fitted_secret(), orders(), 1));
  }
}

void stage_compress(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    Image page = embedded_page();
    state.ResumeTiming();
    benchmark::DoNotOptimize(pdf::compress_page(std::move(page)));
  }
}

void whole_runs(benchmark::internal::Benchmark *run) {
  bench::fastest_of(run, 9);
  run->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();
}

void stages(benchmark::internal::Benchmark *run) {
  bench::fastest_of(run, 7);
  run->MinTime(0.2)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(libjpeg_decode_8_covers)->Apply(whole_runs);
BENCHMARK(protect_8_covers)->Apply(whole_runs);
BENCHMARK(reveal_document)->Apply(stages);
BENCHMARK(stage_load_cover)->Apply(stages);
BENCHMARK(stage_full_decode)->Apply(stages);
BENCHMARK(stage_convert)->Arg(0)->Arg(1)->Arg(2)->Apply(stages);
BENCHMARK(stage_watermark)->Apply(stages);
BENCHMARK(stage_fit)->Apply(stages);
BENCHMARK(stage_order)->Apply(stages);
BENCHMARK(stage_embed)->Apply(stages);
BENCHMARK(stage_compress)->Apply(stages);
// Argument: how many CPUs the child may use, 0 for all of them.
BENCHMARK(protect_8_covers_cli)->Arg(0)->Arg(1)->Apply([](benchmark::internal::Benchmark *run) {
  bench::fastest_of(run, 5);
  run->Iterations(1)->UseManualTime();
});

} // namespace

int main(int argc, char **argv) {
  samples(); // the covers are made before anything is timed
  bench::TimeKeeper reporter;
  bench::run_interleaved(argc, argv, reporter);

  const auto &fastest = reporter.fastest, &median = reporter.median;
  const auto both = [&](const char *name) { return fastest.count(name) && median.count(name); };
  if (!both("libjpeg_decode_8_covers"))
    return 0;
  // CPU milliseconds per cover of the yardstick.
  const double yard_fast = fastest.at("libjpeg_decode_8_covers").cpu_ms / covers;
  const double yard_median = median.at("libjpeg_decode_8_covers").cpu_ms / covers;
  std::printf("\nCPU time (all threads) per page or stage / a libjpeg decode of one cover, fastest "
              "of the repetitions and median:\n");
  if (both("protect_8_covers"))
    std::printf("%-28s %5.2fx  %5.2fx  (target at most 1.5x)\n", "protect_8_covers per page",
                fastest.at("protect_8_covers").cpu_ms / covers / yard_fast,
                median.at("protect_8_covers").cpu_ms / covers / yard_median);
  for (const auto &[name, figures] : fastest)
    if (name.rfind("stage_", 0) == 0 || name == "reveal_document")
      std::printf("%-28s %5.2fx  %5.2fx\n", name.c_str(), figures.cpu_ms / yard_fast,
                  median.count(name) ? median.at(name).cpu_ms / yard_median : 0.0);
  if (both("protect_8_covers"))
    std::printf("%-28s %5.2fx  %5.2fx  (wall per page / CPU of the decode)\n",
                "protect_8_covers wall",
                fastest.at("protect_8_covers").wall_ms / covers / yard_fast,
                median.at("protect_8_covers").wall_ms / covers / yard_median);

  if (both("protect_8_covers_cli/0") && both("protect_8_covers_cli/1")) {
    const auto ratio = [](const auto &figures, const char *what) {
      const auto &all = figures.at("protect_8_covers_cli/0");
      const auto &one = figures.at("protect_8_covers_cli/1");
      return what[0] == 'w' ? one.wall_ms / all.wall_ms
                            : one.counters.at("cpu_ms") / all.counters.at("cpu_ms");
    };
    std::printf("\nkavlen-cli protect of the 8 covers pinned to one CPU / on all %u CPUs, fastest "
                "and median:\n",
                worker_count());
    std::printf("%-28s %5.2fx  %5.2fx  (above 1: the threads help)\n", "wall time",
                ratio(fastest, "wall"), ratio(median, "wall"));
    std::printf("%-28s %5.2fx  %5.2fx  (below 1: the threads cost CPU)\n", "CPU time",
                ratio(fastest, "cpu"), ratio(median, "cpu"));
  }
  return 0;
}
