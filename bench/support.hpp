#pragma once

#include "core/image.hpp"
#include "support/fixtures.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavlen::bench {

// Smooth gradients with a little grain, like a photograph; seed varies the picture.
Image photo(int width, int height, unsigned seed);

// A photo-like picture: smooth gradients under Gaussian-like grain of about sigma levels per
// channel, as a camera's sensor leaves it. Each seed gives another picture and other grain.
Image grainy_photo(int width, int height, unsigned seed, double sigma = 6);

// The machine is shared: a benchmark so set up reports, in milliseconds, the fastest of
// `repetitions` runs, the one least disturbed by other work.
void fastest_of(benchmark::internal::Benchmark *benchmark, int repetitions);

// Adds the "max" aggregate to a benchmark with repetitions: for figures where the worst run
// counts, such as peak memory.
void with_largest(benchmark::internal::Benchmark *benchmark);

// The console table, with each successful run's time (its "min" aggregate where repetitions
// are reported that way) kept in milliseconds under "function" or "function/args".
class TimeKeeper : public benchmark::ConsoleReporter {
public:
  TimeKeeper();
  void ReportRuns(const std::vector<Run> &runs) override;
  std::map<std::string, double> milliseconds;

  // What one row of the table says: wall and CPU milliseconds, and the user counters.
  struct Figures {
    double wall_ms = 0;
    double cpu_ms = 0;
    std::map<std::string, double> counters;
  };
  // Under the same names: the "min" aggregate (or the only run), the "median" aggregate, and the
  // "max" aggregate where a benchmark computes one (or the only run).
  std::map<std::string, Figures> fastest, median, largest;
};

// Runs the registered benchmarks with the repetitions of all of them shuffled together (Google
// Benchmark's random interleaving, unless the command line says otherwise), so that a figure and
// its yardstick meet the same load on this shared machine.
void run_interleaved(int argc, char **argv, TimeKeeper &reporter);

// What one run cost: wall and CPU seconds (all threads) and the peak resident memory.
struct Cost {
  double wall_seconds = 0;
  double cpu_seconds = 0;
  double peak_megabytes = 0;
};

// Runs argv as a child process (argv[0] looked up on PATH) with its standard output discarded,
// pinned to the one CPU `cpu` when given, and measures it through wait4. The child's peak memory
// includes what this process had resident when it forked, so keep this process small. Throws
// Error when the program cannot be run or does not exit with 0.
Cost run_program(const std::vector<std::string> &argv, std::optional<int> cpu = std::nullopt);

// A benchmark body that runs argv as a child once per iteration: the time is the child's wall
// time (use UseManualTime), the counters its CPU time (cpu_ms) and peak memory (peak_MB).
void child_process(benchmark::State &state, const std::vector<std::string> &argv,
                   std::optional<int> cpu = std::nullopt);

// `count` distinct 4000 × 3000 grainy photographs written as quality-90 JPEG files
// ("cover0.jpg", …) into the folder; their paths.
std::vector<std::string> camera_covers(const fixtures::TempDir &folder, unsigned count);

// Runs a python3 script (with Debian's python3, only ever a yardstick) that prints a number of
// seconds; returns it, or 0 when python3 or the script failed.
double python_seconds(const std::string &script);

} // namespace kavlen::bench
