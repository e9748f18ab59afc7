/*
 * Builds synthetic pictures, measures child programs and keeps benchmark results by name. The
 * set-up functions name their aggregates "min" and "max", and TimeKeeper::ReportRuns matches those
 * names when it files each row, so the two sides must change together. child_process calls
 * run_program once per iteration, which finds the program, forks, execs and waits, and the cost
 * comes back as the iteration's manual time and the counters.
 */
#include "support.hpp"

#include "core/error.hpp"
#include "imageio/jpeg.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavlen::bench {

Image photo(int width, int height, unsigned seed) {
  Image image(width, height, Mode::RGB);
  // Seed 0 would put this generator in the same state as seed 1, so the + 1 keeps pictures 0 and 1
  // from sharing their grain.
  std::minstd_rand grain(seed + 1);
  std::uint8_t *p = image.pixels().data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      const int values[] = {int(255 * u), int(128 + 100 * std::sin(6 * v + 3 * u + seed)),
                            int(255 * (1 - v))};
      for (int value : values)
        *p++ = std::uint8_t(std::clamp(value + int(grain() % 9) - 4, 0, 255));
    }
  return image;
}

Image grainy_photo(int width, int height, unsigned seed, double sigma) {
  Image image(width, height, Mode::RGB);
  // The sum of four random bytes is close to Gaussian: mean 510, standard deviation 147.8.
  const double grain_scale = sigma / 147.8;
  // An xorshift state of 0 stays 0 for good, so seed 0 has to be moved off it.
  std::uint64_t state = 0x9e3779b97f4a7c15u * (seed + 1);
  const auto grain = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    const auto bytes = std::uint32_t(state >> 32);
    const int sum =
        int(bytes & 255) + int(bytes >> 8 & 255) + int(bytes >> 16 & 255) + int(bytes >> 24);
    return (sum - 510) * grain_scale;
  };
  const double phase = 1.7 * seed;
  std::uint8_t *p = image.pixels().data();
  for (int y = 0; y < height; ++y) {
    const double v = double(y) / height;
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width;
      // The channels stay within 38 to 218, 40 to 200 and 60 to 210. At sigma 6 the grain is at
      // most 510 × 6 / 147.8, about 20.7 levels, so the clamp below acts only for a larger sigma.
      const double values[] = {128 + 90 * std::sin(3 * u + 2 * v + phase),
                               120 + 80 * std::sin(4 * v - 2 * u + 2 * phase),
                               60 + 150 * (1 - v) * (0.6 + 0.4 * std::cos(5 * u + phase))};
      for (double value : values)
        *p++ = std::uint8_t(std::clamp(int(std::lround(value + grain())), 0, 255));
    }
  }
  return image;
}

void fastest_of(benchmark::internal::Benchmark *benchmark, int repetitions) {
  // The reporter takes times in the benchmark's own unit without converting them, so its
  // millisecond fields hold true only for benchmarks set to this unit.
  benchmark->Unit(benchmark::kMillisecond)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double> &times) {
        return *std::min_element(times.begin(), times.end());
      });
}

void with_largest(benchmark::internal::Benchmark *benchmark) {
  // The library applies this to the times and to each counter separately, so one "max" row can mix
  // figures from different repetitions.
  benchmark->ComputeStatistics("max", [](const std::vector<double> &values) {
    return *std::max_element(values.begin(), values.end());
  });
}

TimeKeeper::TimeKeeper() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

void TimeKeeper::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const auto &run : runs) {
    if (run.error_occurred)
      continue;
    // Built from the function name and arguments alone, without suffixes such as the repetition
    // count, so that a benchmark's min, median and max rows share one key: "f" with "8" gives
    // "f/8".
    const std::string name =
        run.run_name.function_name + (run.run_name.args.empty() ? "" : "/") + run.run_name.args;
    Figures figures{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), {}};
    for (const auto &[counter, value] : run.counters)
      figures.counters[counter] = value.value;
    if (run.run_type == Run::RT_Iteration || run.aggregate_name == "min") {
      milliseconds[name] = figures.wall_ms;
      fastest[name] = figures;
    }
    if (run.aggregate_name == "median")
      median[name] = figures;
    if (run.run_type == Run::RT_Iteration || run.aggregate_name == "max")
      largest[name] = figures;
  }
}

void run_interleaved(int argc, char **argv, TimeKeeper &reporter) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char *> args(argv, argv + argc);
  // Matching only the start of the flag also catches "=false", so a caller's own setting is kept.
  if (std::none_of(args.begin(), args.end(), [](const char *arg) {
        return std::strncmp(arg, interleave, std::strlen("--benchmark_enable_random")) == 0;
      }))
    args.insert(args.begin() + 1, interleave);
  int count = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

namespace {

// The program's path: as given when it names a folder, else the first match on PATH.
std::string find_program(const std::string &name) {
  if (name.find('/') != std::string::npos)
    return name;
  const char *path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  // For "/a:/b" start is 0, then 3; the last end, 5, moves it to 6, past the size, which ends the
  // loop.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos)
      end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  throw Error("cannot find the program '" + name + "'");
}

double seconds(const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; }

} // namespace

Cost run_program(const std::vector<std::string> &argv, std::optional<int> cpu) {
  // Resolved before the fork, since searching PATH allocates memory, which the child must not do.
  const std::string program = find_program(argv.at(0));
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  if (cpu)
    CPU_SET(*cpu, &pinned);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0)
    throw Error("cannot start '" + argv[0] + "': " + std::strerror(errno));
  if (child == 0) {
    // This process has threads: only async-signal-safe calls until exec.
    if (cpu && sched_setaffinity(0, sizeof pinned, &pinned) != 0)
      _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
      _exit(126);
    execv(program.c_str(), args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. The parent reports
    // the raw wait status, so this 127 appears in its message as 32512.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR)
      throw Error("cannot wait for '" + argv[0] + "': " + std::strerror(errno));
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Error("'" + argv[0] + "' failed with status " + std::to_string(status));
  // ru_maxrss is in KiB; the figure is in decimal megabytes.
  return {wall.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime),
          double(usage.ru_maxrss) * 1024 / 1e6};
}

void child_process(benchmark::State &state, const std::vector<std::string> &argv,
                   std::optional<int> cpu) {
  double cpu_seconds = 0, peak = 0;
  for (auto _ : state) {
    Cost cost;
    try {
      cost = run_program(argv, cpu);
    } catch (const Error &error) {
      // SkipWithError does not leave the loop by itself, hence the break; the check after the loop
      // then keeps figures from a partial run out of the counters.
      state.SkipWithError(error.what());
      break;
    }
    state.SetIterationTime(cost.wall_seconds);
    cpu_seconds += cost.cpu_seconds;
    peak = std::max(peak, cost.peak_megabytes);
  }
  if (state.error_occurred())
    return;
  state.counters["cpu_ms"] = 1e3 * cpu_seconds / double(state.iterations());
  state.counters["peak_MB"] = peak;
}

double python_seconds(const std::string &script) {
  // The shell gets the script in single quotes, so the script must contain none itself.
  std::string command = "/usr/bin/python3 -c '" + script + "' 2>/dev/null";
  double seconds = 0;
  // popen starts a shell and so can succeed without python3; the failure shows only as output with
  // no number to read, which gives 0.
  if (FILE *pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &seconds) != 1)
      seconds = 0;
    pclose(pipe);
  }
  return seconds;
}

std::vector<std::string> camera_covers(const fixtures::TempDir &folder, unsigned count) {
  std::vector<std::string> paths;
  for (unsigned i = 0; i < count; ++i) {
    paths.push_back(folder.file("cover" + std::to_string(i) + ".jpg"));
    // Each picture is 36 MB of raw pixels, held in a temporary that is freed when this statement
    // ends, so they do not pile up.
    const auto jpeg = imageio::encode_jpeg(grainy_photo(4000, 3000, i + 1), 90);
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char *>(jpeg.data()), std::streamsize(jpeg.size()));
  }
  return paths;
}

} // namespace kavlen::bench
