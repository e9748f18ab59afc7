#include "pattern.hpp"

#include "core/error.hpp"
#include "core/image.hpp"

#include <fftw3.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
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

// Box means along a line of count values, the ends repeated outward: clamped indices only near
// the ends, a plain running sum between them.
void box_line(const float *in, float *out, int count, int radius) {
  const float scale = 1.0F / float(2 * radius + 1);
  auto at = [&](int i) { return in[std::clamp(i, 0, count - 1)]; };
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += at(i);
  const int plain_from = radius, plain_to = count - radius - 1; // at(i ± radius) in range
  int i = 0;
  for (; i < std::min(plain_from, count); ++i) {
    out[i] = sum * scale;
    sum += at(i + radius + 1) - at(i - radius);
  }
  for (; i < plain_to; ++i) {
    out[i] = sum * scale;
    sum += in[i + radius + 1] - in[i - radius];
  }
  for (; i < count; ++i) {
    out[i] = sum * scale;
    sum += at(i + radius + 1) - at(i - radius);
  }
}

constexpr std::size_t huge_page = std::size_t(2) << 20;
// From half a huge page up, a plane has a mapping of its own in huge pages: zeroing one costs
// less than first touches of half as much memory in small pages, which on the virtual machines
// measured cost 10 µs each.
constexpr std::size_t mapped_from = huge_page / 2;

// The length of a plane's own mapping: whole huge pages.
std::size_t mapped_length(std::size_t bytes) {
  return (bytes + huge_page - 1) / huge_page * huge_page;
}

} // namespace

void *allocate_plane(std::size_t bytes) {
  if (bytes < mapped_from)
    return ::operator new (bytes, std::align_val_t{plane_alignment});
  // On huge-page bounds, and not from malloc, whose memory may be paged in part in small pages.
  const std::size_t rounded = mapped_length(bytes);
  void *mapped = mmap(nullptr, rounded + huge_page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    throw std::bad_alloc();
  const std::size_t head =
      (huge_page - reinterpret_cast<std::uintptr_t>(mapped) % huge_page) % huge_page;
  char *memory = static_cast<char *>(mapped) + head;
  if (head > 0)
    munmap(mapped, head);
  munmap(memory + rounded, huge_page - head);
  madvise(memory, rounded, MADV_HUGEPAGE); // a hint: without it the plane is in small pages
  return memory;
}

void free_plane(void *memory, std::size_t bytes) {
  if (bytes < mapped_from)
    ::operator delete (memory, std::align_val_t{plane_alignment});
  else
    munmap(memory, mapped_length(bytes));
}

Fft2::Fft2(int width, int height) : width_(width), height_(height) {
  // Planned on arrays it does not touch (FFTW_ESTIMATE), so these are never written or paged in.
  // They are aligned as every plane and spectrum is, so the plans may use vector code.
  const std::unique_ptr<float, decltype(&fftwf_free)> real(
      fftwf_alloc_real(std::size_t(width) * std::size_t(height)), fftwf_free);
  const std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> spectrum(
      fftwf_alloc_complex(std::size_t(bins())), fftwf_free);
  const std::lock_guard lock(planner);
  constexpr unsigned flags = FFTW_ESTIMATE;
  forward_ = fftwf_plan_dft_r2c_2d(height, width, real.get(), spectrum.get(), flags);
  inverse_ = fftwf_plan_dft_c2r_2d(height, width, spectrum.get(), real.get(), flags);
  if (!real || !spectrum || !forward_ || !inverse_) {
    for (void *plan : {forward_, inverse_})
      if (plan)
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
    throw Error("cannot plan a Fourier transform of " + size_text(width, height));
  }
}

Fft2::~Fft2() {
  const std::lock_guard lock(planner);
  fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
  fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
}

void Fft2::forward(Floats &in, Spectrum &out) const {
  out.resize(std::size_t(bins()));
  fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), in.data(), as_fftw(out.data()));
}

void Fft2::inverse(Spectrum &in, Floats &out) const {
  out.resize(std::size_t(width_) * std::size_t(height_));
  fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_), as_fftw(in.data()), out.data());
}

const Fft2 &tile_fft() {
  static const Fft2 fft(tile, tile);
  return fft;
}

const Floats &pass_band() {
  // Flat from 6 to 16 cycles a tile (wavelengths of 8 to 21 pixels), falling off as a raised
  // cosine to 3 and to 22.4: below the band the picture itself is loud, above it JPEG and
  // shrinking take the pattern away.
  static const Floats band = [] {
    constexpr int columns = tile / 2 + 1;
    constexpr double low = 6, high = 16, low_taper = 3, high_taper = 6.4;
    Floats weights(std::size_t(tile) * columns);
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

Floats draws(std::string_view key, int index) {
  const std::vector<std::uint8_t> stream = key_stream(key, index, tile_cells / 8);
  Floats values(tile_cells);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = (stream[i / 8] >> (i % 8)) & 1U ? 1.0F : -1.0F;
  return values;
}

Floats pattern(const Floats &draws) {
  Floats values = draws;
  Spectrum spectrum;
  tile_fft().forward(values, spectrum);
  const Floats &band = pass_band();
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

Floats box_mean(const Floats &plane, int width, int height, int radius) {
  // Sums down each column over the rows around the current one, kept up to date row by row, then
  // summed across: two passes in reading order.
  Floats out(plane.size());
  Floats columns(std::size_t(width), 0.0F);
  auto row = [&](int y) {
    return plane.data() + std::size_t(std::clamp(y, 0, height - 1)) * std::size_t(width);
  };
  for (int y = -radius; y <= radius; ++y) {
    const float *in = row(y);
    for (int x = 0; x < width; ++x)
      columns[std::size_t(x)] += in[x];
  }
  const float scale = 1.0F / float(2 * radius + 1);
  for (int y = 0; y < height; ++y) {
    float *line = out.data() + std::size_t(y) * std::size_t(width);
    box_line(columns.data(), line, width, radius);
    const float *entering = row(y + radius + 1), *leaving = row(y - radius);
    for (int x = 0; x < width; ++x) {
      line[x] *= scale;
      columns[std::size_t(x)] += entering[x] - leaving[x];
    }
  }
  return out;
}

Floats local_deviation(const Floats &plane, int width, int height, int radius) {
  // As box_mean, with the sums of the values and of their squares kept side by side.
  const auto columns = std::size_t(width);
  Floats out(plane.size()), mean(columns), mean_square(columns);
  Floats sums(columns, 0.0F), square_sums(columns, 0.0F);
  auto row = [&](int y) {
    return plane.data() + std::size_t(std::clamp(y, 0, height - 1)) * std::size_t(width);
  };
  for (int y = -radius; y <= radius; ++y) {
    const float *in = row(y);
    for (int x = 0; x < width; ++x) {
      sums[std::size_t(x)] += in[x];
      square_sums[std::size_t(x)] += in[x] * in[x];
    }
  }
  const float scale = 1.0F / float(2 * radius + 1);
  for (int y = 0; y < height; ++y) {
    box_line(sums.data(), mean.data(), width, radius);
    box_line(square_sums.data(), mean_square.data(), width, radius);
    float *line = out.data() + std::size_t(y) * std::size_t(width);
    const float *entering = row(y + radius + 1), *leaving = row(y - radius);
    for (int x = 0; x < width; ++x) {
      const float m = mean[std::size_t(x)] * scale;
      line[x] = std::sqrt(std::max(0.0F, mean_square[std::size_t(x)] * scale - m * m));
      sums[std::size_t(x)] += entering[x] - leaving[x];
      square_sums[std::size_t(x)] += entering[x] * entering[x] - leaving[x] * leaving[x];
    }
  }
  return out;
}

} // namespace kavlen::mark
