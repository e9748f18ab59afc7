/*
 * Estimates the Huffman-only size by arithmetic and measures the size with matches by really
 * compressing, both on the same sample, so the two compare directly.
 */
#include "compress/trial.hpp"

#include <algorithm>
#include <cmath>

namespace kavlen::compress {

std::vector<std::pair<std::size_t, std::size_t>> trial_bands(std::size_t height) {
  constexpr std::size_t bands = 4, band_rows = 8;
  std::vector<std::pair<std::size_t, std::size_t>> found;
  // Height 100 steps by 25, for bands at rows 0, 25, 50 and 75; height 103 adds a fifth, (100, 3).
  const std::size_t step = std::max(band_rows, height / bands);
  for (std::size_t first = 0; first < height; first += step)
    found.emplace_back(first, std::min(band_rows, height - first));
  return found;
}

std::vector<std::uint8_t> trial_sample(std::span<const std::uint8_t> rows, std::size_t stride) {
  std::vector<std::uint8_t> sample;
  // The stride must not be zero; bytes after the last whole row are left out.
  for (const auto &[first, count] : trial_bands(rows.size() / stride)) {
    const auto band = rows.subspan(first * stride, count * stride);
    sample.insert(sample.end(), band.begin(), band.end());
  }
  return sample;
}

double huffman_only_estimate(std::span<const std::uint8_t> data) {
  std::size_t counts[256] = {};
  for (std::uint8_t byte : data)
    ++counts[byte];
  double bits = 0;
  // Four equal bytes have no entropy but count one bit each, giving 0.5 bytes.
  for (std::size_t count : counts)
    if (count)
      bits += double(count) * std::max(1.0, std::log2(double(data.size()) / double(count)));
  return bits / 8;
}

MatchCompressor &fastest_compressor() {
  thread_local MatchCompressor compressor(1);
  return compressor;
}

Trial run_trial(std::span<const std::uint8_t> sample) {
  return {huffman_only_estimate(sample), double(fastest_compressor().zlib(sample).size())};
}

} // namespace kavlen::compress
