#include "compress/png_predictor.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kavlen::compress {

namespace {

// The sum of the residuals' magnitudes, in 32-bit pieces that the compiler vectorises.
std::uint64_t magnitude_sum(const std::uint8_t *residuals, std::size_t n) {
  constexpr std::size_t piece = std::size_t(1) << 24; // 2^24 magnitudes of at most 128 fit
  std::uint64_t total = 0;
  for (std::size_t start = 0; start < n; start += piece) {
    std::uint32_t sum = 0;
    for (std::size_t i = start; i < std::min(n, start + piece); ++i) {
      const auto r = static_cast<std::int8_t>(residuals[i]);
      sum += static_cast<std::uint8_t>(r < 0 ? -r : r);
    }
    total += sum;
  }
  return total;
}

inline std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Filters one row into `out` after its type byte. The rows come with pixel_bytes zero bytes in
// front, so that no loop has an edge case; one simple loop per filter lets the compiler
// vectorise each (a fused loop ran 10 times slower).
class RowFilter {
public:
  RowFilter(std::size_t row_bytes, std::size_t pixel_bytes) : n_(row_bytes), bpp_(pixel_bytes) {
    for (auto &residuals : residuals_)
      residuals.resize(n_);
  }

  void filter(const std::uint8_t *padded_row, const std::uint8_t *padded_prior, std::uint8_t *out) {
    const std::uint8_t *x = padded_row + bpp_, *a = padded_row;
    const std::uint8_t *b = padded_prior + bpp_, *c = padded_prior;
    std::uint8_t *sub = residuals_[0].data(), *up = residuals_[1].data(),
                 *average = residuals_[2].data(), *paeth = residuals_[3].data();
    for (std::size_t i = 0; i < n_; ++i)
      sub[i] = static_cast<std::uint8_t>(x[i] - a[i]);
    for (std::size_t i = 0; i < n_; ++i)
      up[i] = static_cast<std::uint8_t>(x[i] - b[i]);
    for (std::size_t i = 0; i < n_; ++i) // floor((a + b) / 2) without leaving 8 bits
      average[i] = static_cast<std::uint8_t>(x[i] - ((a[i] & b[i]) + ((a[i] ^ b[i]) >> 1)));
    for (std::size_t i = 0; i < n_; ++i) {
      const std::int16_t ai = a[i], bi = b[i], ci = c[i];
      std::int16_t pa = std::int16_t(bi - ci), pb = std::int16_t(ai - ci);
      std::int16_t pc = std::int16_t(pa + pb);
      pa = pa < 0 ? std::int16_t(-pa) : pa;
      pb = pb < 0 ? std::int16_t(-pb) : pb;
      pc = pc < 0 ? std::int16_t(-pc) : pc;
      const std::int16_t predicted = pa <= pb && pa <= pc ? ai : pb <= pc ? bi : ci;
      paeth[i] = static_cast<std::uint8_t>(x[i] - predicted);
    }
    const std::uint64_t sums[5] = {magnitude_sum(x, n_), magnitude_sum(sub, n_),
                                   magnitude_sum(up, n_), magnitude_sum(average, n_),
                                   magnitude_sum(paeth, n_)};
    const int type = int(std::min_element(sums, sums + 5) - sums);
    out[0] = static_cast<std::uint8_t>(type);
    std::memcpy(out + 1, type == 0 ? x : residuals_[type - 1].data(), n_);
  }

private:
  std::size_t n_;
  std::size_t bpp_;
  std::vector<std::uint8_t> residuals_[4];
};

// Sub, Average and Paeth for a pixel size known when compiling, with the pixel to the left and
// the one above it held in locals. Read back from memory instead, each byte waits on the store of
// the byte one pixel before it: Average on RGB rows took twice as long. Needs whole pixels in a
// row.
template <std::size_t bpp, class Predict>
void unfilter_carried(const std::uint8_t *src, std::uint8_t *dst, const std::uint8_t *prior,
                      std::size_t row, Predict predict) {
  std::uint8_t left[bpp] = {}, upper_left[bpp] = {};
  for (std::size_t i = 0; i < row; i += bpp)
    for (std::size_t c = 0; c < bpp; ++c) {
      const std::uint8_t up = prior[i + c];
      left[c] = static_cast<std::uint8_t>(src[i + c] + predict(left[c], up, upper_left[c]));
      dst[i + c] = left[c];
      upper_left[c] = up;
    }
}

// unfilter_carried for the usual pixel sizes; false for others.
template <class Predict>
bool unfilter_usual(std::size_t bpp, const std::uint8_t *src, std::uint8_t *dst,
                    const std::uint8_t *prior, std::size_t row, Predict predict) {
  if (row % bpp != 0)
    return false;
  switch (bpp) {
  case 1: unfilter_carried<1>(src, dst, prior, row, predict); return true;
  case 3: unfilter_carried<3>(src, dst, prior, row, predict); return true;
  case 4: unfilter_carried<4>(src, dst, prior, row, predict); return true;
  default: return false;
  }
}

} // namespace

void filter_rows(std::span<const std::uint8_t> pixels, std::size_t row_bytes,
                 std::size_t pixel_bytes, std::vector<std::uint8_t> &out) {
  const std::size_t rows = row_bytes ? pixels.size() / row_bytes : 0;
  out.resize(rows * (row_bytes + 1));
  std::vector<std::uint8_t> row(row_bytes + pixel_bytes, 0), prior(row_bytes + pixel_bytes, 0);
  RowFilter filter(row_bytes, pixel_bytes);
  for (std::size_t y = 0; y < rows; ++y) {
    std::memcpy(row.data() + pixel_bytes, pixels.data() + y * row_bytes, row_bytes);
    filter.filter(row.data(), prior.data(), out.data() + y * (row_bytes + 1));
    row.swap(prior);
  }
}

// The output rows are written over the input from the front, never past what is still unread.
bool unfilter_rows(std::uint8_t *data, std::size_t rows, std::size_t row, std::size_t bpp,
                   const std::atomic<bool> *stop) {
  const auto sub = [](int a, int, int) { return a; };
  const auto average = [](int a, int b, int) { return (a + b) >> 1; };
  const auto paeth_of = [](int a, int b, int c) { return paeth(a, b, c); };
  const std::vector<std::uint8_t> zero(row, 0);
  for (std::size_t y = 0; y < rows; ++y) {
    if (stop && y % 64 == 0 && stop->load(std::memory_order_relaxed))
      return false;
    const std::uint8_t *src = data + y * (row + 1);
    const std::uint8_t type = src[0];
    ++src;
    std::uint8_t *dst = data + y * row;
    const std::uint8_t *prior = y ? dst - row : zero.data();
    const std::size_t lead = bpp < row ? bpp : row;
    switch (type) {
    case 0: std::memmove(dst, src, row); break;
    case 1:
      if (unfilter_usual(bpp, src, dst, prior, row, sub))
        break;
      std::memmove(dst, src, lead);
      for (std::size_t i = bpp; i < row; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + dst[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < row; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + prior[i]);
      break;
    case 3:
      if (unfilter_usual(bpp, src, dst, prior, row, average))
        break;
      for (std::size_t i = 0; i < lead; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + (prior[i] >> 1));
      for (std::size_t i = bpp; i < row; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + ((dst[i - bpp] + prior[i]) >> 1));
      break;
    case 4:
      if (unfilter_usual(bpp, src, dst, prior, row, paeth_of))
        break;
      for (std::size_t i = 0; i < lead; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + prior[i]);
      for (std::size_t i = bpp; i < row; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + paeth(dst[i - bpp], prior[i], prior[i - bpp]));
      break;
    default: return false;
    }
  }
  return true;
}

} // namespace kavlen::compress
