#pragma once

#include "core/error.hpp"
#include "core/image.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kavlen::codec {

// The failure of a read whose digest does not match: the key, the bit depth or the data is not
// what the secret was hidden with. Its message is the words users know (Wrong key, bit depth, or
// corrupted data), followed by the detail in brackets when one is given.
class WrongKey : public Error {
public:
  WrongKey();
  explicit WrongKey(std::string_view detail);
};

// The payload starts with a header of height and width (32-bit big-endian) and the channel count,
// then the SHA-256 digest of the secret's pixel bytes, which follow.
inline constexpr std::size_t payload_header_bytes = 9;
inline constexpr std::size_t payload_fixed_bytes = payload_header_bytes + 32;

// The mode a secret is stored in: L stays L, every other mode becomes RGB (alpha dropped).
Mode stored_mode(Mode mode);

// The secret converted to its stored mode.
Image stored_form(Image secret);

// Throws Error "the bit depth must be 1 to 4, not <n_bits>" for any other depth.
void check_bit_depth(int n_bits);

// How many bytes of secret pixels a cover of width × height pixels with `channels` channel bytes
// each carries at n_bits: the payload bytes its low bits hold, less the fixed part. Negative when
// the fixed part alone does not fit. With fill_percent below 100, the payload may take only that
// share of the low bits.
std::int64_t capacity_bytes(int width, int height, int channels, int n_bits,
                            int fill_percent = 100);

// The share of a cover's low bits at n_bits that the payload of a secret of secret_bytes pixel
// bytes takes, from 0 to 1 (above 1 when it does not fit).
double fill_share(int cover_width, int cover_height, std::size_t secret_bytes, int n_bits);

// How a channel byte is made to carry a payload group in its low n_bits. Both give the same low
// bits, so every reader reads both alike.
enum class Embedding {
  // The low n_bits are replaced by the group; the upper bits stay.
  standard,
  // The byte moves to the nearest value whose low n_bits are the group, a tie broken by a coin
  // from a generator keyed by the key, the cover and the secret: at depth 1 a byte that must
  // change moves up or down by 1 at random (0 up, 255 down). Changes each byte as little as
  // possible and does not pair values as replacing the low bits does.
  stealth,
};

// Hides secret in the n_bits (1-4) lowest bits of the cover's RGB channel bytes, in the order
// that key gives, behind a header (height, width, channel count) and a SHA-256 of its pixels.
// An L secret is stored grey; any other mode as RGB (alpha dropped). Returns the cover as RGB
// carrying the secret (a cover passed by move is written in place). Throws Error "Secret too
// large for selected bit depth" when it does not fit. The same inputs give the same image.
Image encode_stego(Image cover, const Image &secret, std::string_view key, int n_bits,
                   Embedding embedding = Embedding::standard);

class InverseOrders;
class ShuffleDraws;

// As encode_stego, with the key and its order for the cover's channel bytes from `orders`, which
// may be shared between threads.
Image encode_stego(Image cover, const Image &secret, InverseOrders &orders, int n_bits,
                   Embedding embedding = Embedding::standard);

// Reads back the image that encode_stego hid with the same key and n_bits: L or RGB. Throws
// WrongKey when the digest does not match, and Error when the image is too small to hold a
// header.
Image decode_stego(const Image &stego, std::string_view key, int n_bits);

// As decode_stego, with the key and its order from `orders`.
Image decode_stego(const Image &stego, InverseOrders &orders, int n_bits);

// An image's RGB channel bytes put in the order a key gives them, once, to be read at one bit
// depth or several. Made from the key's ShuffleDraws for the image's channel bytes, this needs
// no order table: it is how a single image is read fastest.
class KeyedChannels {
public:
  // draws: ShuffleDraws(key, stego.pixel_count() * 3), taken as they are made; throws Error when
  // they do not fit. With none (no key) an RGB image is read where it is, and must outlive this
  // object.
  KeyedChannels(const Image &stego, const ShuffleDraws &draws);
  // The same with the image's own pixels, put in order where they are instead of in a copy.
  KeyedChannels(Image &&stego, const ShuffleDraws &draws);
  KeyedChannels(const KeyedChannels &) = delete; // channels_ may point into own_
  KeyedChannels &operator=(const KeyedChannels &) = delete;
  // decode_stego(stego, key, n_bits), and throws as it does.
  Image decode(int n_bits) const;
  // Whether decode(n_bits) gives a secret. Reads only the payload that the header claims, so a
  // depth that holds none costs next to nothing.
  bool holds_secret(int n_bits) const;

private:
  int width_;
  int height_;
  std::vector<std::uint8_t> own_; // the channel bytes in the key's order, unless read in place
  std::span<const std::uint8_t> channels_;
};

} // namespace kavlen::codec
