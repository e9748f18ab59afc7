#pragma once

// What the embedder and the detector share: the tile, the key's patterns and a planned FFT.

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlen::mark {

// Memory for a picture-sized plane, aligned to plane_alignment bytes, as the FFT's vector code
// reads it: in huge pages where the system lends them, as touching a plane's worth of fresh
// small pages costs as much as a pass of work on it.
inline constexpr std::size_t plane_alignment = 64;
void *allocate_plane(std::size_t bytes);
void free_plane(void *memory, std::size_t bytes);

// Makes a vector's new elements without setting them, for planes that are written whole before
// they are read: zeroing a picture's worth of floats costs as much as a pass of work on it.
template <typename T> class UnsetAllocator : public std::allocator<T> {
public:
  template <typename U> struct rebind { using other = UnsetAllocator<U>; };
  UnsetAllocator() = default;
  template <typename U> explicit UnsetAllocator(const UnsetAllocator<U> &) {}
  T *allocate(std::size_t count) { return static_cast<T *>(allocate_plane(count * sizeof(T))); }
  void deallocate(T *memory, std::size_t count) { free_plane(memory, count * sizeof(T)); }
  template <typename U> void construct(U *where) { ::new (static_cast<void *>(where)) U; }
  template <typename U, typename... Args> void construct(U *where, Args &&...args) {
    ::new (static_cast<void *>(where)) U(std::forward<Args>(args)...);
  }
};
using Floats = std::vector<float, UnsetAllocator<float>>;
using Spectrum = std::vector<std::complex<float>, UnsetAllocator<std::complex<float>>>;

// The pattern repeats every tile × tile pixels of the marked page.
inline constexpr int tile = 128;
inline constexpr int tile_cells = tile * tile;

// A real two-dimensional FFT of one size (row order, width fastest) and its inverse, both
// unnormalised. Plans are made under a lock, as the planner is not thread-safe; a made transform
// may be used from any thread.
class Fft2 {
public:
  Fft2(int width, int height);
  ~Fft2();
  Fft2(const Fft2 &) = delete;
  Fft2 &operator=(const Fft2 &) = delete;

  int bins() const { return height_ * (width_ / 2 + 1); }
  // in: width × height values; out: height × (width / 2 + 1) bins.
  void forward(Floats &in, Spectrum &out) const;
  // Overwrites in.
  void inverse(Spectrum &in, Floats &out) const;

private:
  int width_, height_;
  void *forward_, *inverse_;
};

// The brightness the mark is added to and read from: ITU-R 601 luma of an RGB pixel, or the
// grey value.
inline constexpr std::array<float, 3> luma_weights{0.299F, 0.587F, 0.114F};
inline float brightness(const std::uint8_t *pixel, bool colour) {
  return colour
             ? luma_weights[0] * pixel[0] + luma_weights[1] * pixel[1] + luma_weights[2] * pixel[2]
             : pixel[0];
}

// The tile-sized transform, made once.
const Fft2 &tile_fft();

// The weight of each bin of a tile's spectrum (tile × (tile / 2 + 1)) in the pattern's pass
// band: every pattern is filtered to it, and the detector filters with it.
const Floats &pass_band();

// The ±1 draws of pattern `index` (0 finds the mark, 1 and 2 carry the number) for key: one bit
// of the ChaCha20 key stream for each cell of the tile.
Floats draws(std::string_view key, int index);

// The draws filtered to the pass band, scaled to an RMS of 1.
Floats pattern(const Floats &draws);

// The two 14-bit shifts that carry a recipient number: its low 14 bits, and its high 6 bits
// with a CRC-8 of the number above them.
struct Shifts {
  int first, second;
};
Shifts id_shifts(std::uint32_t id);
// The number two read shifts carry, when their check holds.
bool id_from_shifts(Shifts shifts, std::uint32_t &id);

// Box means over (2 radius + 1)² pixels, the edges repeated outward.
Floats box_mean(const Floats &plane, int width, int height, int radius);

// The standard deviation over the same boxes.
Floats local_deviation(const Floats &plane, int width, int height, int radius);

} // namespace kavlen::mark
