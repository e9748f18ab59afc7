// Sample images for `make demo`, made in code: two covers, a secret and a watermark.
// With --same A B it instead tells whether two image files hold the same pixels.
#include "core/error.hpp"
#include "imageio/jpeg.hpp"
#include "imageio/load.hpp"
#include "imageio/png.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

namespace {

using kavlen::Image;
using kavlen::Mode;

// A smooth colour field with a little noise, like a photograph.
Image photo(int width, int height, unsigned seed) {
  Image image(width, height, Mode::RGB);
  std::minstd_rand noise(seed);
  // The pointer walks the buffer in storage order, so y must stay the outer loop and each pass
  // must write exactly three bytes.
  auto *pixel = image.pixels().data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      // The seed shifts the phase, so covers differ in their waves as well as their noise. Red
      // stays between 20 and 248: 40 + 180u, give or take 20 of wave, plus 0 to 8 of noise.
      const double wave = std::sin(6 * u + 3 * v + seed);
      *pixel++ = std::uint8_t(std::clamp(40 + 180 * u + 20 * wave + int(noise() % 9), 0.0, 255.0));
      *pixel++ = std::uint8_t(std::clamp(60 + 150 * v + 20 * wave + int(noise() % 9), 0.0, 255.0));
      *pixel++ = std::uint8_t(std::clamp(200 - 120 * u * v + int(noise() % 9), 0.0, 255.0));
    }
  return image;
}

// Concentric rings: easy to recognise when revealed.
Image secret(int width, int height) {
  Image image(width, height, Mode::RGB);
  auto *pixel = image.pixels().data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double r = std::hypot(x - width / 2.0, y - height / 2.0);
      // Each ring is 8 pixels wide: r = 12 gives 1, odd and dark in red; r = 20 gives 2, even and
      // bright.
      const bool ring = int(r / 8) % 2 == 0;
      *pixel++ = ring ? 230 : 20;
      *pixel++ = std::uint8_t(x * 255 / width);
      *pixel++ = ring ? 40 : 220;
    }
  return image;
}

// A white disc with a soft edge on a transparent ground.
Image watermark(int width, int height) {
  Image image(width, height, Mode::RGBA);
  auto *pixel = image.pixels().data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Scaling each axis by its own size makes r = 0.5 touch the middle of all four sides, so a
      // wide image gets an ellipse.
      const double r = std::hypot((x - width / 2.0) / width, (y - height / 2.0) / height);
      // Opacity is full at 0.8 (alpha byte 204) up to r of about 0.37, then falls to 0 at r = 0.5;
      // r = 0.45 gives about 0.3, byte 76.
      const double alpha = std::clamp((0.5 - r) * 6, 0.0, 0.8);
      *pixel++ = 255, *pixel++ = 255, *pixel++ = 255;
      *pixel++ = std::uint8_t(alpha * 255);
    }
  return image;
}

void write(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  // A failed open leaves the stream in a failed state, so the single check after the write catches
  // that too.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!out)
    throw kavlen::Error("cannot write '" + path + "'");
}

} // namespace

int main(int argc, char **argv) {
  try {
    // Exit status 0 means equal pixels and 1 different ones; an exception while loading also ends
    // in 1, but with a message on stderr.
    if (argc == 4 && std::strcmp(argv[1], "--same") == 0)
      return kavlen::imageio::load_image(argv[2]).image ==
                     kavlen::imageio::load_image(argv[3]).image
                 ? 0
                 : 1;
    if (argc != 2) {
      std::cerr << "usage: kavlen-demo-images FOLDER | --same IMAGE IMAGE\n";
      return 2;
    }
    const std::string folder = argv[1];
    // The folder must already exist: ofstream creates no directories, so this first write would
    // throw and no later image would be made.
    write(folder + "/cover-landscape.jpg", kavlen::imageio::encode_jpeg(photo(1600, 1000, 1), 92));
    kavlen::imageio::save_png(photo(800, 1100, 2), folder + "/cover-portrait.png");
    kavlen::imageio::save_png(secret(240, 180), folder + "/secret.png");
    kavlen::imageio::save_png(watermark(400, 160), folder + "/watermark.png");
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "kavlen-demo-images: " << error.what() << "\n";
    return 1;
  }
}
