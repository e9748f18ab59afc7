// The key-seeded order of a 1024 x 1024 image's channel bytes, and embedding and extraction of
// the largest secret that fits that image at bit depths 1 and 4. The same shuffle in Python's
// random module, timed in the same run, serves as the yardstick for the order; embedding and
// extraction are compared with the order alone. The ratios are printed after the table.
#include "codec/balance.hpp"
#include "codec/position_order.hpp"
#include "codec/stego.hpp"
#include "core/image.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kavlen;

constexpr int side = 1024;
// 1024 × 1024 × 3 = 3,145,728 channel bytes. The unsigned 64-bit type also carries the products
// with n_bits further down.
constexpr std::uint64_t positions = std::uint64_t(side) * side * 3;
constexpr const char *key = "secret key";

// The generator's seed is fixed, so each run measures the same bytes; the cast keeps the low eight
// bits of each number drawn.
Image noise(int width, int height, Mode mode) {
  Image image(width, height, mode);
  std::mt19937 next(1);
  for (auto &byte : image.pixels())
    byte = std::uint8_t(next());
  return image;
}

// Built on the first call and shared from then on, so the embeddings being compared all start from
// one cover.
const Image &cover() {
  static const Image image = noise(side, side, Mode::RGB);
  return image;
}

// A grey secret whose payload fills every low bit of the cover at n_bits.
Image largest_secret(int n_bits) {
  // At depth 1 the low bits hold 3,145,728 / 8 = 393,216 bytes, which leaves 393,175 for the
  // pixels; at depth 4 it is 1,572,864 and 1,572,823. The secret is a single row, so its width
  // alone sets the size.
  const int pixel_bytes = int(positions * n_bits / 8 - 41);
  return noise(pixel_bytes, 1, Mode::L);
}

void settings(benchmark::internal::Benchmark *run) { bench::fastest_of(run, 7); }

// The order is computed afresh in every iteration. Its time is the denominator of the ratios main
// prints.
void position_order_1024x1024(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(codec::position_order(key, positions).data());
}
BENCHMARK(position_order_1024x1024)->Apply(settings);

void encode_stego_1024x1024(benchmark::State &state) {
  const int n_bits = int(state.range(0));
  // Made before the loop, so that generating the secret stays out of the embedding time.
  const Image secret = largest_secret(n_bits);
  for (auto _ : state)
    benchmark::DoNotOptimize(codec::encode_stego(cover(), secret, key, n_bits).pixels().data());
}
// Each Arg is appended to the benchmark's name, as in encode_stego_1024x1024/4. main looks the
// results up by these names, so a rename here must be repeated there.
BENCHMARK(encode_stego_1024x1024)->Arg(1)->Arg(4)->Apply(settings);

// Same cover, secret, key and depths as the standard embedding, so the ratio of the two shows the
// cost of the stealth option alone.
void encode_stego_stealth_1024x1024(benchmark::State &state) {
  const int n_bits = int(state.range(0));
  const Image secret = largest_secret(n_bits);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        codec::encode_stego(cover(), secret, key, n_bits, codec::Embedding::stealth)
            .pixels()
            .data());
}
BENCHMARK(encode_stego_stealth_1024x1024)->Arg(1)->Arg(4)->Apply(settings);

// Evening out the bits of the largest grey secret of a photograph's levels, once per secret.
void balance_secret_1024x1024(benchmark::State &state) {
  const int n_bits = int(state.range(0));
  // Must stay the same size as in largest_secret for the two to describe the same secret.
  const int pixel_bytes = int(positions * std::uint64_t(n_bits) / 8 - 41);
  Image photo_levels(pixel_bytes, 1, Mode::L);
  std::mt19937 next(2);
  // The level rises by one every 1024 pixels and starts over after 100 steps, with 0 to 4 of noise
  // on top. Values run from 60 to 60 + 99 + 4 = 163, so the cast never wraps.
  for (std::size_t i = 0; i < photo_levels.pixels().size(); ++i)
    photo_levels.pixels()[i] = std::uint8_t(60 + (i / 1024) % 100 + next() % 5);
  for (auto _ : state) {
    // A fresh copy each time, so that no iteration starts from levels already evened out. The copy
    // is part of the measured time.
    Image secret = photo_levels;
    benchmark::DoNotOptimize(codec::balance_secret(secret, n_bits).pixels_changed);
  }
}
BENCHMARK(balance_secret_1024x1024)->Arg(1)->Arg(4)->Apply(settings);

void decode_stego_1024x1024(benchmark::State &state) {
  const int n_bits = int(state.range(0));
  // Embedded once, outside the timing, with the same key and depth that the loop decodes with.
  const Image stego = codec::encode_stego(cover(), largest_secret(n_bits), key, n_bits);
  for (auto _ : state)
    benchmark::DoNotOptimize(codec::decode_stego(stego, key, n_bits).pixels().data());
}
BENCHMARK(decode_stego_1024x1024)->Arg(1)->Arg(4)->Apply(settings);

// random.seed(key); l = list(range(N)); random.shuffle(l), timed inside Python (best of 3).
void python_shuffle_1024x1024(benchmark::State &state) {
  // The key and the number of positions are spliced in from the constants above, so both shuffles
  // stay equally long when those change.
  const std::string script = "\n"
                             "import random, time\n"
                             "best = None\n"
                             "for _ in range(3):\n"
                             "    t = time.perf_counter()\n"
                             "    random.seed(\"" +
                             std::string(key) + "\"); l = list(range(" + std::to_string(positions) +
                             ")); random.shuffle(l)\n"
                             "    t = time.perf_counter() - t\n"
                             "    best = t if best is None else min(best, t)\n"
                             "print(best)\n";
  const double seconds = bench::python_seconds(script);
  if (seconds <= 0) {
    state.SkipWithError("python3 is not available");
    return;
  }
  // The loop does no work of its own: it reports the time Python measured, so interpreter start-up
  // is not counted.
  for (auto _ : state)
    state.SetIterationTime(seconds);
}
// One iteration is enough, since every further one would report the same number.
BENCHMARK(python_shuffle_1024x1024)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// A hand-written main in place of BENCHMARK_MAIN, because the ratios need the times that the
// reporter collects.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  bench::TimeKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto &ms = reporter.milliseconds;
  // Without a time for the order, for instance when a filter left it out, there is nothing to
  // divide by and no ratio is printed.
  const auto order = ms.find("position_order_1024x1024");
  if (order == ms.end())
    return 0;
  std::printf("\n");
  if (auto python = ms.find("python_shuffle_1024x1024"); python != ms.end())
    std::printf("position_order is %.1fx faster than the Python shuffle\n",
                python->second / order->second);
  // rfind with position 0 tests for a prefix, so the stealth variants and both depths are matched
  // as well.
  for (const auto &[name, time] : ms)
    if (name.rfind("encode_stego", 0) == 0 || name.rfind("decode_stego", 0) == 0)
      std::printf("%-36s %.2fx the time of position_order\n", name.c_str(), time / order->second);
  // Each depth is compared only with itself, and only if both variants ran. A result of 1.050x
  // means stealth took 5 % longer.
  for (const char *depth : {"1", "4"}) {
    const auto standard = ms.find(std::string("encode_stego_1024x1024/") + depth);
    const auto stealth = ms.find(std::string("encode_stego_stealth_1024x1024/") + depth);
    if (standard != ms.end() && stealth != ms.end())
      std::printf("stealth embedding at depth %s: %.3fx the time of the standard one\n", depth,
                  stealth->second / standard->second);
  }
  return 0;
}
