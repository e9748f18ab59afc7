#include "support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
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
