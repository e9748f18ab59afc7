// The built kavlen-cli as a user meets it: whole processes, start-up, dynamic linking and exit
// included, each measured through wait4 (wall time, the CPU time of all its threads, peak
// resident memory). The repetitions of every benchmark are shuffled together, so that each
// figure and its yardstick meet the same load:
// - protect of one 4000 × 3000 JPEG cover, no secret, against `vips thumbnail` of it to 1024;
// - reveal of a one-page document against `kavlen-cli --version`, and of a 1,000-page document
//   (the secret on page 1) against the one-page one;
// - peak memory of protect with a secret and a key for 2 covers against 32, and for 20 covers at
//   full size (--max-dim 0), an absolute figure since memory does not depend on load.
// In the table, Time is the child's wall time and cpu_ms its CPU time; the CPU column is this
// program's own and means nothing here. Ratios follow the table.
#include "imageio/load_reduced.hpp"
#include "imageio/png.hpp"
#include "imaging/cover.hpp"
#include "pdf/writer.hpp"
#include "protect/protect.hpp"
#include "protect/reveal.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

using namespace kavlen;

constexpr const char *key = "benchmark key";
constexpr unsigned distinct_covers = 8; // longer lists use them again in turn

// Sample files in a temporary folder, removed at exit.
struct Samples {
  Samples() {
    covers = bench::camera_covers(folder, distinct_covers);
    secret = folder.file("secret.png");
    imageio::save_png(bench::grainy_photo(1000, 1000, 99), secret);

    one_page = folder.file("one.pdf");
    bench::run_program(
        {KAVLEN_CLI, "protect", "-o", one_page, "--secret", secret, "--key", key, covers[0]});
    thousand_pages = folder.file("thousand.pdf");
    write_thousand_pages();
    // A child's peak memory can include what this process holds when it forks: give back the rest.
    malloc_trim(0);
  }

  // Page 1 is the protected page of one.pdf; pages 2 to 1000 each hold their own copy of one
  // ordinary 1024 × 768 page, so that reading them all would show.
  void write_thousand_pages() const {
    const pdf::CompressedPage first =
        pdf::compress_page(protect::reveal(one_page, one_page, key, {.n_bits = 1}).page);
    const pdf::CompressedPage other = pdf::compress_page(imaging::load_cover(covers[1], 1024));
    pdf::DocumentWriter writer(thousand_pages,
                               protect::document_metadata({}, protect::local_date()));
    writer.add_page(first);
    for (int page = 2; page <= 1000; ++page)
      writer.add_page(other);
    writer.finish();
  }

  // protect with the secret and the key of count covers.
  std::vector<std::string> protect(int count, bool full_size) const {
    std::vector<std::string> argv = {KAVLEN_CLI, "protect", "-o",    folder.file("many.pdf"),
                                     "--secret", secret,    "--key", key};
    if (full_size)
      argv.insert(argv.end(), {"--max-dim", "0"});
    for (int i = 0; i < count; ++i)
      argv.push_back(covers[std::size_t(i) % covers.size()]);
    return argv;
  }

  fixtures::TempDir folder;
  std::vector<std::string> covers;
  std::string secret;
  std::string one_page;
  std::string thousand_pages;
};

// This process's resident memory now, in decimal megabytes.
double resident_megabytes() {
  long pages = 0, resident = 0;
  if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(statm);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

Samples &samples() {
  static Samples instance;
  return instance;
}

void protect_one_cover(benchmark::State &state) {
  bench::child_process(state, {KAVLEN_CLI, "protect", "-o", samples().folder.file("one-cover.pdf"),
                               samples().covers[0]});
}

void vips_thumbnail(benchmark::State &state) {
  bench::child_process(
      state, {"vips", "thumbnail", samples().covers[0], samples().folder.file("out.v"), "1024"});
}

void reveal_one_page(benchmark::State &state) {
  bench::child_process(state, {KAVLEN_CLI, "reveal", "-o", samples().folder.file("s1.png"), "--key",
                               key, samples().one_page});
}

void reveal_1000_pages(benchmark::State &state) {
  bench::child_process(state, {KAVLEN_CLI, "reveal", "-o", samples().folder.file("s1000.png"),
                               "--key", key, samples().thousand_pages});
}

void cli_version(benchmark::State &state) {
  bench::child_process(state, {KAVLEN_CLI, "--version"});
}

// Argument: the number of covers.
void protect_covers(benchmark::State &state) {
  bench::child_process(state, samples().protect(int(state.range(0)), false));
}

void protect_20_covers_full_size(benchmark::State &state) {
  bench::child_process(state, samples().protect(20, true));
}

void repeated(benchmark::internal::Benchmark *run, int repetitions, int iterations) {
  bench::fastest_of(run, repetitions);
  bench::with_largest(run);
  run->Iterations(iterations)->UseManualTime();
}

BENCHMARK(protect_one_cover)->Apply([](auto *run) { repeated(run, 9, 1); });
BENCHMARK(vips_thumbnail)->Apply([](auto *run) { repeated(run, 9, 1); });
// Short runs: more of them, for the same confidence.
BENCHMARK(reveal_one_page)->Apply([](auto *run) { repeated(run, 15, 5); });
BENCHMARK(reveal_1000_pages)->Apply([](auto *run) { repeated(run, 15, 5); });
BENCHMARK(cli_version)->Apply([](auto *run) { repeated(run, 15, 5); });
BENCHMARK(protect_covers)->Arg(2)->Arg(32)->Apply([](auto *run) { repeated(run, 3, 1); });
// Peak memory depends on how the two workers' pages overlap in time: the worst of two runs.
BENCHMARK(protect_20_covers_full_size)->Apply([](auto *run) { repeated(run, 2, 1); });

} // namespace

int main(int argc, char **argv) {
  samples(); // the sample files are made before anything is timed
  bench::TimeKeeper reporter;
  bench::run_interleaved(argc, argv, reporter);

  const auto &fastest = reporter.fastest, &median = reporter.median;
  const auto have = [&](const char *a, const char *b) {
    return fastest.count(a) && fastest.count(b) && median.count(a) && median.count(b);
  };
  std::printf("\nWhole process, fastest of the repetitions and median:\n");
  const auto compare = [&](const char *label, const char *measured, const char *yardstick,
                           const char *target) {
    if (!have(measured, yardstick))
      return;
    const auto cpu = [](const auto &figures) { return figures.counters.at("cpu_ms"); };
    std::printf("%-44s wall %5.2fx  %5.2fx   CPU %5.2fx  %5.2fx  (target at most %s)\n", label,
                fastest.at(measured).wall_ms / fastest.at(yardstick).wall_ms,
                median.at(measured).wall_ms / median.at(yardstick).wall_ms,
                cpu(fastest.at(measured)) / cpu(fastest.at(yardstick)),
                cpu(median.at(measured)) / cpu(median.at(yardstick)), target);
  };
  compare("protect one cover / vips thumbnail", "protect_one_cover", "vips_thumbnail", "1.3x");
  compare("reveal one page / kavlen-cli --version", "reveal_one_page", "cli_version", "2x");
  compare("reveal 1,000 pages / reveal one page", "reveal_1000_pages", "reveal_one_page", "1.1x");

  const auto &largest = reporter.largest;
  const auto peak = [&](const char *name) { return largest.at(name).counters.at("peak_MB"); };
  std::printf("\nPeak resident memory of the whole process, the largest of the repetitions:\n");
  if (largest.count("protect_covers/2") && largest.count("protect_covers/32"))
    std::printf("%-44s %6.3fx  (%.1f MB / %.1f MB; target at most 1.15x)\n",
                "protect 32 covers / 2 covers",
                peak("protect_covers/32") / peak("protect_covers/2"), peak("protect_covers/32"),
                peak("protect_covers/2"));
  if (largest.count("protect_20_covers_full_size"))
    std::printf("%-44s %6.1f MB  (target at most 400 MB)\n", "protect 20 covers at full size",
                peak("protect_20_covers_full_size"));
  std::printf("(a child's peak can include up to what this program holds when it forks: %.0f MB "
              "now)\n",
              resident_megabytes());
  return 0;
}
