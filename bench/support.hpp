#pragma once

#include "core/image.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kavlen::bench {

// Smooth gradients with a little grain, like a photograph; seed varies the picture.
Image photo(int width, int height, unsigned seed);

// The machine is shared: a benchmark so set up reports, in milliseconds, the fastest of
// `repetitions` runs, the one least disturbed by other work.
void fastest_of(benchmark::internal::Benchmark *benchmark, int repetitions);

// The console table, with each successful run's time (its "min" aggregate where repetitions
// are reported that way) kept in milliseconds under "function" or "function/args".
class TimeKeeper : public benchmark::ConsoleReporter {
public:
  TimeKeeper();
  void ReportRuns(const std::vector<Run> &runs) override;
  std::map<std::string, double> milliseconds;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

// Runs a python3 script (with Debian's python3, only ever a yardstick) that prints a number of
// seconds; returns it, or 0 when python3 or the script failed.
double python_seconds(const std::string &script);

} // namespace kavlen::bench
