#include "support.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <vector>

namespace kavlen::bench {

Image photo(int width, int height, unsigned seed) {
  Image image(width, height, Mode::RGB);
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

void fastest_of(benchmark::internal::Benchmark *benchmark, int repetitions) {
  benchmark->Unit(benchmark::kMillisecond)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double> &times) {
        return *std::min_element(times.begin(), times.end());
      });
}

TimeKeeper::TimeKeeper() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

void TimeKeeper::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const auto &run : runs)
    if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "min"))
      milliseconds[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/") +
                   run.run_name.args] = run.GetAdjustedRealTime();
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavlen-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw Error("cannot make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

double python_seconds(const std::string &script) {
  std::string command = "/usr/bin/python3 -c '" + script + "' 2>/dev/null";
  double seconds = 0;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &seconds) != 1)
      seconds = 0;
    pclose(pipe);
  }
  return seconds;
}

} // namespace kavlen::bench
