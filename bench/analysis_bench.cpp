// The analysis of a 12-Mpixel page (4000 × 3000 RGB): every figure of its three channels, as
// `kavlen-cli analyze` computes them (at most 1 s is the aim), and each test alone on one
// channel.
#include "analysis/steganalysis.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace kavlen;

const Image &page() {
  static const Image image = bench::grainy_photo(4000, 3000, 1);
  return image;
}

// The page's green channel.
const analysis::Plane &plane() {
  static const std::vector<std::uint8_t> samples = [] {
    std::vector<std::uint8_t> green(page().pixel_count());
    for (std::size_t i = 0; i < green.size(); ++i)
      green[i] = page().pixels()[i * 3 + 1];
    return green;
  }();
  static const analysis::Plane green{samples, page().width(), page().height()};
  return green;
}

void settings(benchmark::internal::Benchmark *run) { bench::fastest_of(run, 5); }

void analyze_image_4000x3000(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(analysis::analyze_image(page()));
}
BENCHMARK(analyze_image_4000x3000)->Apply(settings);

template <double (*test)(const analysis::Plane &)> void one_channel(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(test(plane()));
}
BENCHMARK(one_channel<analysis::rs_estimate>)->Name("rs_estimate_4000x3000")->Apply(settings);
BENCHMARK(one_channel<analysis::spa_estimate>)->Name("spa_estimate_4000x3000")->Apply(settings);
BENCHMARK(one_channel<analysis::ws_estimate>)->Name("ws_estimate_4000x3000")->Apply(settings);
BENCHMARK(one_channel<analysis::parity_bias>)->Name("parity_bias_4000x3000")->Apply(settings);

} // namespace

BENCHMARK_MAIN();
