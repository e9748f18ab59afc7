#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kavlen::compress {

// PNG row filters, as PNG image data and PDF's FlateDecode with /Predictor 10 to 15 use them:
// each row of row_bytes bytes follows a filter type byte (0 None, 1 Sub, 2 Up, 3 Average,
// 4 Paeth), pixel_bytes bytes to a pixel.

// The rows of pixels filtered, each with whichever filter gives the least sum of residual
// magnitudes (the usual PNG heuristic), into out: rows × (1 + row_bytes) bytes.
void filter_rows(std::span<const std::uint8_t> pixels, std::size_t row_bytes,
                 std::size_t pixel_bytes, std::vector<std::uint8_t> &out);

// Undoes the filters in place: the rows × (1 + row_bytes) bytes of data become rows × row_bytes
// bytes at its start. False for an unknown filter type, and once `stop` is set (looked at every
// few rows).
bool unfilter_rows(std::uint8_t *data, std::size_t rows, std::size_t row_bytes,
                   std::size_t pixel_bytes, const std::atomic<bool> *stop = nullptr);

} // namespace kavlen::compress
