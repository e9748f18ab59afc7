#include "codec/stego.hpp"

#include "codec/position_order.hpp"
#include "codec/sha.hpp"
#include "core/error.hpp"
#include "core/image_io.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavlen::codec {

namespace {

constexpr std::size_t header_size = 9; // height, width (4 bytes each, big-endian), channels
constexpr std::size_t fixed_size = 41; // header and SHA-256 of the pixel bytes

// The channel byte that carries group t: the index itself without a key, else the key's order.
struct PlainOrder {
  std::size_t operator[](std::size_t t) const { return t; }
};
struct KeyedOrder {
  const std::uint32_t *table;
  std::size_t operator[](std::size_t t) const { return table[t]; }
};

// Payload bits are handled a unit at a time: unit_bytes payload bytes fill exactly unit_groups
// groups of n bits (one byte for n = 1, 2, 4; three bytes, eight groups, for n = 3), so no group
// is split between two loads and the inner loops run without a branch per bit.
template <int n> constexpr std::size_t unit_bytes = n == 3 ? 3 : 1;
template <int n> constexpr std::size_t unit_groups = unit_bytes<n> * 8 / n;
template <int n> constexpr std::uint32_t field = (1U << n) - 1; // the low n bits of a byte

template <int n> std::uint32_t load_unit(const std::uint8_t *bytes) {
  std::uint32_t value = 0;
  for (std::size_t b = 0; b < unit_bytes<n>; ++b)
    value = value << 8 | bytes[b];
  return value;
}

template <int n> void store_unit(std::uint32_t value, std::uint8_t *bytes) {
  for (std::size_t b = unit_bytes<n>; b-- > 0; value >>= 8)
    bytes[b] = std::uint8_t(value);
}

template <int n> constexpr int group_shift(std::size_t g) {
  return int(8 * unit_bytes<n> - n * (g + 1));
}

// Writes the first `groups` groups of payload (zero-padded to whole units) into the channel
// bytes that order names, keeping each byte's upper 8 - n bits.
template <int n, class Order>
void embed(std::span<const std::uint8_t> payload, std::size_t groups, Order order,
           std::uint8_t *channels) {
  constexpr std::uint8_t keep = std::uint8_t(0xff << n);
  const std::size_t whole_units = groups / unit_groups<n>;
  std::size_t t = 0;
  for (std::size_t u = 0; u < whole_units; ++u, t += unit_groups<n>) {
    const std::uint32_t value = load_unit<n>(payload.data() + u * unit_bytes<n>);
    for (std::size_t g = 0; g < unit_groups<n>; ++g) {
      std::uint8_t &byte = channels[order[t + g]];
      byte = std::uint8_t((byte & keep) | ((value >> group_shift<n>(g)) & field<n>));
    }
  }
  if (t < groups) {
    const std::uint32_t value = load_unit<n>(payload.data() + whole_units * unit_bytes<n>);
    for (std::size_t g = 0; t + g < groups; ++g) {
      std::uint8_t &byte = channels[order[t + g]];
      byte = std::uint8_t((byte & keep) | ((value >> group_shift<n>(g)) & field<n>));
    }
  }
}

// Fills data[first, last) (first a multiple of unit_bytes, data sized to whole units past last)
// with the packed low bits of the channel bytes in order; groups past the n positions read as 0.
template <int n, class Order>
void extract(const std::uint8_t *channels, std::size_t positions, Order order, std::size_t first,
             std::size_t last, std::uint8_t *data) {
  const std::size_t first_unit = first / unit_bytes<n>;
  const std::size_t end_unit = (last + unit_bytes<n> - 1) / unit_bytes<n>;
  const std::size_t whole_end = std::min(end_unit, positions / unit_groups<n>);
  std::size_t u = first_unit;
  for (; u < whole_end; ++u) {
    const std::size_t t = u * unit_groups<n>;
    std::uint32_t value = 0;
    for (std::size_t g = 0; g < unit_groups<n>; ++g)
      value |= (channels[order[t + g]] & field<n>) << group_shift<n>(g);
    store_unit<n>(value, data + u * unit_bytes<n>);
  }
  for (; u < end_unit; ++u) {
    const std::size_t t = u * unit_groups<n>;
    std::uint32_t value = 0;
    for (std::size_t g = 0; g < unit_groups<n> && t + g < positions; ++g)
      value |= (channels[order[t + g]] & field<n>) << group_shift<n>(g);
    store_unit<n>(value, data + u * unit_bytes<n>);
  }
}

std::size_t round_to_unit(std::size_t size) { return (size + 2) / 3 * 3; }

void check_depth(int n_bits) {
  if (n_bits < 1 || n_bits > 4)
    throw Error("bit depth " + std::to_string(n_bits) + " is not between 1 and 4");
}

template <class Order>
void embed_any(int n_bits, std::span<const std::uint8_t> payload, std::size_t groups, Order order,
               std::uint8_t *channels) {
  switch (n_bits) {
  case 1: return embed<1>(payload, groups, order, channels);
  case 2: return embed<2>(payload, groups, order, channels);
  case 3: return embed<3>(payload, groups, order, channels);
  default: return embed<4>(payload, groups, order, channels);
  }
}

template <class Order>
void extract_any(int n_bits, const std::uint8_t *channels, std::size_t positions, Order order,
                 std::size_t first, std::size_t last, std::uint8_t *data) {
  switch (n_bits) {
  case 1: return extract<1>(channels, positions, order, first, last, data);
  case 2: return extract<2>(channels, positions, order, first, last, data);
  case 3: return extract<3>(channels, positions, order, first, last, data);
  default: return extract<4>(channels, positions, order, first, last, data);
  }
}

std::uint32_t read_be32(const std::uint8_t *bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
         std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

void write_be32(std::uint32_t value, std::uint8_t *bytes) {
  for (int b = 3; b >= 0; --b, value >>= 8)
    bytes[b] = std::uint8_t(value);
}

} // namespace

Image encode_stego(const Image &cover, const Image &secret, std::string_view key, int n_bits) {
  check_depth(n_bits);
  if (secret.empty())
    throw Error("the secret image is empty (" + std::to_string(secret.width()) + " x " +
                std::to_string(secret.height()) + " pixels)");
  Image converted_secret;
  const Image *hidden = &secret;
  if (secret.mode() != Mode::L && secret.mode() != Mode::RGB) {
    converted_secret = convert(secret, Mode::RGB);
    hidden = &converted_secret;
  }
  const std::span<const std::uint8_t> pixels = hidden->pixels();
  const std::size_t payload_size = fixed_size + pixels.size();
  const std::size_t positions = cover.pixel_count() * 3;
  if (payload_size * 8 > positions * std::size_t(n_bits))
    throw Error("Secret too large for selected bit depth");

  std::vector<std::uint8_t> payload(round_to_unit(payload_size), 0);
  write_be32(std::uint32_t(hidden->height()), payload.data());
  write_be32(std::uint32_t(hidden->width()), payload.data() + 4);
  payload[8] = hidden->mode() == Mode::L ? 1 : 3;
  const auto digest = sha256(pixels);
  std::copy(digest.begin(), digest.end(), payload.begin() + header_size);
  std::copy(pixels.begin(), pixels.end(), payload.begin() + fixed_size);
  const std::size_t groups = (payload_size * 8 + n_bits - 1) / n_bits;

  Image stego = cover.mode() == Mode::RGB ? cover : convert(cover, Mode::RGB);
  std::uint8_t *channels = stego.pixels().data();
  if (key.empty()) {
    embed_any(n_bits, payload, groups, PlainOrder{}, channels);
  } else {
    const auto order = position_order(key, positions);
    embed_any(n_bits, payload, groups, KeyedOrder{order.data()}, channels);
  }
  return stego;
}

Image decode_stego(const Image &stego, std::string_view key, int n_bits) {
  check_depth(n_bits);
  Image converted;
  const Image *image = &stego;
  if (stego.mode() != Mode::RGB) {
    converted = convert(stego, Mode::RGB);
    image = &converted;
  }
  const std::size_t positions = image->pixel_count() * 3;
  const std::size_t available = (positions * std::size_t(n_bits) + 7) / 8;
  if (available < header_size)
    throw Error(
        "an image of " + std::to_string(image->width()) + " x " + std::to_string(image->height()) +
        " pixels is too small to hold a hidden image at " + "bit depth " + std::to_string(n_bits) +
        ": it yields " + std::to_string(available) + " of the 9 header bytes");

  std::vector<std::uint32_t> table;
  if (!key.empty())
    table = position_order(key, positions);
  const std::uint8_t *channels = image->pixels().data();
  const auto read = [&](std::size_t first, std::size_t last, std::uint8_t *data) {
    if (key.empty())
      extract_any(n_bits, channels, positions, PlainOrder{}, first, last, data);
    else
      extract_any(n_bits, channels, positions, KeyedOrder{table.data()}, first, last, data);
  };

  std::vector<std::uint8_t> data(round_to_unit(header_size));
  read(0, header_size, data.data());
  const std::uint64_t height = read_be32(data.data());
  const std::uint64_t width = read_be32(data.data() + 4);
  const std::uint64_t channel_count = data[8];

  // height × width fits in 64 bits; × channel_count may not, so compare by division.
  const std::uint64_t pixel_room = available > fixed_size ? available - fixed_size : 0;
  const bool complete = channel_count == 0 || height * width <= pixel_room / channel_count;
  const std::size_t end = complete ? fixed_size + height * width * channel_count : available;
  data.resize(round_to_unit(end));
  read(header_size, end, data.data());
  data.resize(end);

  const std::span<const std::uint8_t> stored_digest =
      std::span(data).subspan(header_size, std::min(end, fixed_size) - header_size);
  const std::span<const std::uint8_t> pixels = std::span(data).subspan(std::min(end, fixed_size));
  const auto digest = sha256(pixels);
  if (stored_digest.size() != digest.size() ||
      !std::equal(digest.begin(), digest.end(), stored_digest.begin()))
    throw Error("Wrong key, bit depth, or corrupted data");

  const std::string claimed = std::to_string(width) + " x " + std::to_string(height) + " x " +
                              std::to_string(channel_count);
  if (!complete)
    throw Error("the hidden image header claims " + claimed +
                " pixel bytes, more than the image holds");
  if ((channel_count != 1 && channel_count != 3) || height == 0 || width == 0 || height > INT_MAX ||
      width > INT_MAX)
    throw Error("the hidden image header claims an unusable size of " + claimed +
                " (width x height x channels)");
  return Image(int(width), int(height), channel_count == 1 ? Mode::L : Mode::RGB,
               std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
}

} // namespace kavlen::codec
