#pragma once

#include "core/image.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace kavlen::bench {

// Smooth gradients with a little grain, like a photograph; seed varies the picture.
Image photo(int width, int height, unsigned seed);

// The machine is shared: a benchmark so set up reports, in milliseconds, the fastest of
// `repetitions` runs, the one least disturbed by other work.
void fastest_of(benchmark::internal::Benchmark *benchmark, int repetitions);

// Runs a python3 script (with Debian's python3, only ever a yardstick) that prints a number of
// seconds; returns it, or 0 when python3 or the script failed.
double python_seconds(const std::string &script);

} // namespace kavlen::bench
