#include "support/test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace kavlen {

void PrintTo(const Image &image, std::ostream *out) {
  *out << image.width() << " x " << image.height() << " " << mode_name(image.mode()) << ":";
  for (std::size_t i = 0; i < std::min<std::size_t>(image.pixels().size(), 48); ++i)
    *out << " " << int(image.pixels()[i]);
}

} // namespace kavlen

namespace kavlen::test {

Image noise_image(int width, int height, Mode mode, std::uint32_t seed) {
  Image image(width, height, mode);
  std::minstd_rand next(seed);
  for (auto &byte : image.pixels())
    byte = static_cast<std::uint8_t>(next() >> 8);
  return image;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavlen-test-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw Error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

} // namespace kavlen::test
