// The robust mark: adding it to a 1024-pixel page, and looking for it in that page and in a
// camera-sized picture. The yardstick, measured in the same run, is what every page costs anyway:
// compressing it for the document.
#include "mark/mark.hpp"
#include "pdf/writer.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kavlen;

const Image &page() {
  static const Image image = bench::grainy_photo(1024, 768, 3);
  return image;
}

void mark_embed_1024x768(benchmark::State &state) {
  for (auto _ : state) {
    Image work = page();
    mark::embed(work, "bench key", 4711);
    benchmark::DoNotOptimize(work.pixels().data());
  }
}
BENCHMARK(mark_embed_1024x768)->Unit(benchmark::kMillisecond);

void mark_detect_1024x768(benchmark::State &state) {
  Image marked = page();
  mark::embed(marked, "bench key", 4711);
  for (auto _ : state)
    benchmark::DoNotOptimize(mark::detect(marked, "bench key"));
}
BENCHMARK(mark_detect_1024x768)->Unit(benchmark::kMillisecond);

// A page without the mark: every tiling is tried, the key's search of scales and turns included.
// The search runs on every core: the time is the wall clock's, the CPU time all threads'.
void mark_detect_unmarked_1024x768(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(mark::detect(page(), "bench key"));
}
BENCHMARK(mark_detect_unmarked_1024x768)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void mark_detect_4000x3000(benchmark::State &state) {
  Image marked = bench::grainy_photo(4000, 3000, 5);
  mark::embed(marked, "bench key", 4711);
  for (auto _ : state)
    benchmark::DoNotOptimize(mark::detect(marked, "bench key"));
}
BENCHMARK(mark_detect_4000x3000)->Unit(benchmark::kMillisecond);

// The yardstick: the page compressed as the document stores it.
void compress_page_1024x768(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(pdf::compress_page(page()));
}
BENCHMARK(compress_page_1024x768)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
