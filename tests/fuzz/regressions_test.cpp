// Replays the inputs that made the fuzzers find faults (fuzz/regressions/<target>/) and the seeds
// they start from through the same entry functions: each is accepted or refused with
// kavlen::Error; a crash, a sanitizer report or any other exception fails.
#include "fuzz/entries.hpp"

#include "imageio/load.hpp"
#include "pdf/reader.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kavlen::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

TEST(fuzz_regressions, every_kept_input_is_handled) {
  for (const Target &target : targets()) {
    const fs::path folder = fs::path(KAVLEN_FUZZ_REGRESSIONS) / target.name;
    if (!fs::is_directory(folder))
      continue;
    for (const auto &entry : fs::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      const auto bytes = file_bytes(entry.path());
      EXPECT_NO_THROW(target.entry(bytes));
    }
  }
}

TEST(fuzz_regressions, seeds_are_handled) {
  for (const Target &target : targets()) {
    int number = 0;
    for (const auto &seed : seeds(target.name)) {
      SCOPED_TRACE(std::string(target.name) + " seed " + std::to_string(++number));
      EXPECT_NO_THROW(target.entry(seed));
    }
  }
}

// Seeds that fail to load would start the fuzzer from the error paths only.
TEST(fuzz_regressions, document_and_image_seeds_are_valid) {
  test::TempDir dir;
  int number = 0;
  for (const auto &seed : seeds("pdf_reader")) {
    const std::string path = dir.file("seed-" + std::to_string(++number) + ".pdf");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(seed.data()), std::streamsize(seed.size()));
    EXPECT_NO_THROW(pdf::extract_images_from_pdf(path)) << path;
  }
  number = 0;
  for (const auto &seed : seeds("load_image")) {
    SCOPED_TRACE("image seed " + std::to_string(++number));
    EXPECT_NO_THROW(imageio::load_image(seed, "seed"));
  }
}

} // namespace
} // namespace kavlen::fuzz
