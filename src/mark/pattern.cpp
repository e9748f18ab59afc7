#include "pattern.hpp"

#include "core/error.hpp"
#include "core/image.hpp"

#include <fftw3.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>

namespace kavlen::mark {

namespace {

std::mutex planner;

fftwf_complex *as_fftw(std::complex<float> *data) {
  return reinterpret_cast<fftwf_complex *>(data);
}

// Bits of the ChaCha20 stream (RFC 8439: counter 0, nonce = index and eleven zero bytes) under
// the key SHA-256("kavlen robust mark 1", a zero byte, the key's bytes).
std::vector<std::uint8_t> key_stream(std::string_view key, int index, std::size_t bytes) {
  constexpr std::string_view domain = "kavlen robust mark 1";
  std::array<unsigned char, 32> digest{};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
  const unsigned char zero = 0;
  if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(hash.get(), domain.data(), domain.size()) != 1 ||
      EVP_DigestUpdate(hash.get(), &zero, 1) != 1 ||
      EVP_DigestUpdate(hash.get(), key.data(), key.size()) != 1 ||
      EVP_DigestFinal_ex(hash.get(), digest.data(), nullptr) != 1)
    throw Error("SHA-256 is not available");
  std::array<unsigned char, 16> iv{}; // 32-bit counter, then the 96-bit nonce
  iv[4] = std::uint8_t(index);
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(),
                                                                               EVP_CIPHER_CTX_free);
  std::vector<std::uint8_t> stream(bytes);
  int written = 0;
  if (!cipher ||
      EVP_EncryptInit_ex(cipher.get(), EVP_chacha20(), nullptr, digest.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(cipher.get(), stream.data(), &written, stream.data(), int(bytes)) != 1)
    throw Error("ChaCha20 is not available");
  return stream;
}

std::uint8_t crc8(std::uint32_t value) { // polynomial x⁸ + x² + x + 1 over the 3 low bytes
  std::uint8_t crc = 0;
  for (int i = 0; i < 3; ++i) {
    crc ^= std::uint8_t(value >> (8 * i));
    for (int bit = 0; bit < 8; ++bit)
      crc = std::uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Box sums along one axis: count values `step` apart from start, the ends repeated outward.
void box_line(const float *in, float *out, int count, std::ptrdiff_t step, int radius) {
  const float scale = 1.0F / float(2 * radius + 1);
  auto at = [&](int i) { return in[std::ptrdiff_t(std::clamp(i, 0, count - 1)) * step]; };
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += at(i);
  for (int i = 0; i < count; ++i) {
    out[std::ptrdiff_t(i) * step] = sum * scale;
    sum += at(i + radius + 1) - at(i - radius);
  }
}

} // namespace

Fft2::Fft2(int width, int height) : width_(width), height_(height) {
  std::vector<float> real(std::size_t(width) * std::size_t(height));
  std::vector<std::complex<float>> spectrum(std::size_t(this->bins()));
  const std::lock_guard lock(planner);
  constexpr unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
  forward_ = fftwf_plan_dft_r2c_2d(height, width, real.data(), as_fftw(spectrum.data()), flags);
  inverse_ = fftwf_plan_dft_c2r_2d(height, width, as_fftw(spectrum.data()), real.data(), flags);
  if (!forward_ || !inverse_)
    throw Error("cannot plan a Fourier transform of " + size_text(width, height));
}

Fft2::~Fft2() {
  const std::lock_guard lock(planner);
  fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
  fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
}

void Fft2::forward(std::vector<float> &in, std::vector<std::complex<float>> &out) const {
  out.resize(std::size_t(bins()));
  fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), in.data(), as_fftw(out.data()));
}

void Fft2::inverse(std::vector<std::complex<float>> &in, std::vector<float> &out) const {
  out.resize(std::size_t(width_) * std::size_t(height_));
  fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_), as_fftw(in.data()), out.data());
}

const Fft2 &tile_fft() {
  static const Fft2 fft(tile, tile);
  return fft;
}

const std::vector<float> &pass_band() {
  // Flat from 6 to 16 cycles a tile (wavelengths of 8 to 21 pixels), falling off as a raised
  // cosine to 3 and to 22.4: below the band the picture itself is loud, above it JPEG and
  // shrinking take the pattern away.
  static const std::vector<float> band = [] {
    constexpr int columns = tile / 2 + 1;
    constexpr double low = 6, high = 16, low_taper = 3, high_taper = 6.4;
    std::vector<float> weights(std::size_t(tile) * columns);
    for (int row = 0; row < tile; ++row)
      for (int column = 0; column < columns; ++column) {
        const int fy = row < tile / 2 ? row : row - tile;
        const double radius = std::hypot(double(column), double(fy));
        double weight = 0;
        if (radius >= low && radius <= high)
          weight = 1;
        else if (radius > low - low_taper && radius < low)
          weight = 0.5 - 0.5 * std::cos(M_PI * (radius - low + low_taper) / low_taper);
        else if (radius > high && radius < high + high_taper)
          weight = 0.5 + 0.5 * std::cos(M_PI * (radius - high) / high_taper);
        weights[std::size_t(row) * columns + std::size_t(column)] = float(weight);
      }
    return weights;
  }();
  return band;
}

std::vector<float> draws(std::string_view key, int index) {
  const std::vector<std::uint8_t> stream = key_stream(key, index, tile_cells / 8);
  std::vector<float> values(tile_cells);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = (stream[i / 8] >> (i % 8)) & 1U ? 1.0F : -1.0F;
  return values;
}

std::vector<float> pattern(const std::vector<float> &draws) {
  std::vector<float> values = draws;
  std::vector<std::complex<float>> spectrum;
  tile_fft().forward(values, spectrum);
  const std::vector<float> &band = pass_band();
  for (std::size_t i = 0; i < spectrum.size(); ++i)
    spectrum[i] *= band[i];
  tile_fft().inverse(spectrum, values);
  const double energy =
      std::inner_product(values.begin(), values.end(), values.begin(), 0.0) / tile_cells;
  const float scale = float(1 / std::sqrt(energy));
  for (float &value : values)
    value *= scale;
  return values;
}

Shifts id_shifts(std::uint32_t id) {
  return {int(id & 0x3FFFU), int((id >> 14) | (std::uint32_t(crc8(id)) << 6))};
}

bool id_from_shifts(Shifts shifts, std::uint32_t &id) {
  const std::uint32_t read =
      std::uint32_t(shifts.first) | (std::uint32_t(shifts.second & 63) << 14);
  if (crc8(read) != std::uint32_t(shifts.second) >> 6)
    return false;
  id = read;
  return true;
}

std::vector<float> box_mean(const std::vector<float> &plane, int width, int height, int radius) {
  std::vector<float> across(plane.size()), both(plane.size());
  for (int y = 0; y < height; ++y) {
    const std::size_t row = std::size_t(y) * std::size_t(width);
    box_line(plane.data() + row, across.data() + row, width, 1, radius);
  }
  for (int x = 0; x < width; ++x)
    box_line(across.data() + x, both.data() + x, height, width, radius);
  return both;
}

} // namespace kavlen::mark
