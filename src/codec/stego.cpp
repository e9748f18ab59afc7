#include "codec/stego.hpp"

#include "codec/chacha.hpp"
#include "codec/position_order.hpp"
#include "codec/sha.hpp"
#include "core/convert.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlen::codec {

namespace {

// The two failures users meet most, worded as they have always been (documents and scripts rely
// on the words; the tests hold them).
constexpr const char *too_large = "Secret too large for selected bit depth";
constexpr std::string_view no_secret_here = "Wrong key, bit depth, or corrupted data";

constexpr std::size_t header_size = payload_header_bytes;
constexpr std::size_t fixed_size = payload_fixed_bytes;

// The payload group that channel byte p carries: p itself without a key, else the inverse of the
// key's order. Walking the channel bytes in their own order keeps the accesses to the image
// sequential; the random ones land in the payload, which is smaller and stays closer in cache.
struct PlainGroups {
  std::size_t operator[](std::size_t p) const { return p; }
  std::size_t ahead(std::size_t) const { return 0; }
};
struct KeyedGroups {
  const std::uint32_t *inverse;
  std::size_t positions;
  std::size_t operator[](std::size_t p) const { return inverse[p]; }
  // The group some way ahead, so that its payload byte can be fetched early (0 past the end).
  std::size_t ahead(std::size_t p) const {
    constexpr std::size_t distance = 64;
    return p + distance < positions ? inverse[p + distance] : 0;
  }
};

template <int n> constexpr std::uint32_t field = (1U << n) - 1; // the low n bits of a byte

// Where group t of the bit stream lies: the byte that holds its first bit, and how far its
// lowest bit sits above bit 0 of that byte (or of the two bytes from there on, at depth 3,
// where a group can straddle two bytes).
template <int n> constexpr bool straddles = 8 % n != 0;
template <int n> std::size_t group_byte(std::size_t t) { return t * n / 8; }
template <int n> int group_shift(std::size_t t) {
  return (straddles<n> ? 16 : 8) - n - int(t * n % 8);
}

// Writes groups 0 .. groups - 1 of payload (which has a spare zero byte at its end) into the low
// n bits of their channel bytes from `first` to before `last`, keeping the upper 8 - n bits;
// other bytes stay as they are.
template <int n, class Groups>
void embed(const std::uint8_t *payload, std::size_t groups, Groups group_of, std::uint8_t *channels,
           std::size_t first, std::size_t last) {
  constexpr std::uint32_t keep = 0xff & ~field<n>;
  for (std::size_t p = first; p < last; ++p) {
    __builtin_prefetch(payload + group_byte<n>(std::min(group_of.ahead(p), groups)));
    const std::size_t t = group_of[p];
    const bool used = t < groups;
    const std::size_t at = group_byte<n>(used ? t : 0);
    std::uint32_t bits = payload[at];
    if constexpr (straddles<n>)
      bits = bits << 8 | payload[at + 1];
    const std::uint32_t byte = channels[p];
    const std::uint32_t stego = (byte & keep) | ((bits >> group_shift<n>(used ? t : 0)) & field<n>);
    channels[p] = std::uint8_t(used ? stego : byte);
  }
}

// Turns the low bits that embed() wrote into the stealth embedding's changes: each stego byte
// becomes the value nearest the cover's byte with the same low n bits. That is at most 2^(n-1)
// away; at exactly that distance (at depth 1, every change) there are two, and the lowest bit of
// coin byte p chooses; where one of them lies outside 0 .. 255, the other is taken. A byte embed()
// left alone stays. Without branches, which the cover's noisy low bits would mispredict, and
// without the payload's scattered reads, so that the compiler makes it a vector loop.
template <int n>
void move_to_nearest(const std::uint8_t *cover, std::uint8_t *channels, std::size_t positions,
                     const std::uint8_t *coins) {
  // In byte arithmetic, modulo 256, so that the vectors hold as many bytes as they can.
  constexpr std::uint8_t half = 1 << (n - 1);
  constexpr std::uint8_t low = (1 << n) - 1;
  for (std::size_t p = 0; p < positions; ++p) {
    const std::uint8_t from = cover[p];
    // the change that carries the group is distance - half, from -half to half - 1; a distance
    // of 0 is a tie, which the coin may turn into +half
    const std::uint8_t distance = std::uint8_t(channels[p] - from + half) & low;
    const std::uint8_t up = std::uint8_t(distance == 0) & coins[p];
    std::uint8_t value = std::uint8_t(from + distance - half + (up << n));
    // Below 0 wraps to the top and above 255 to the bottom: then the other candidate it is.
    const std::uint8_t under = std::uint8_t(from < half) & std::uint8_t(value >= 256 - half);
    const std::uint8_t over = std::uint8_t(from >= 256 - half) & std::uint8_t(value < half);
    value = std::uint8_t(value + ((under - over) << n));
    channels[p] = value;
  }
}

// Packs the low n bits of every channel byte into the zeroed data at the place of its group
// (data has a spare byte past the ceil(positions × n / 8) bytes of the stream).
template <int n, class Groups>
void extract(const std::uint8_t *channels, std::size_t positions, Groups group_of,
             std::uint8_t *data) {
  for (std::size_t p = 0; p < positions; ++p) {
    __builtin_prefetch(data + group_byte<n>(group_of.ahead(p)), 1);
    const std::size_t t = group_of[p];
    const std::uint32_t bits = (channels[p] & field<n>) << group_shift<n>(t);
    const std::size_t at = group_byte<n>(t);
    if constexpr (straddles<n>) {
      data[at] |= std::uint8_t(bits >> 8);
      data[at + 1] |= std::uint8_t(bits);
    } else {
      data[at] |= std::uint8_t(bits);
    }
  }
}

// extract for channel bytes already in group order: eight groups at a time fill n whole bytes.
template <int n>
void extract(const std::uint8_t *channels, std::size_t positions, PlainGroups, std::uint8_t *data) {
  const std::size_t whole = positions / 8 * 8;
  for (std::size_t p = 0; p < whole; p += 8, data += n) {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 8; ++k)
      bits = bits << n | (channels[p + k] & field<n>);
    for (int b = 0; b < n; ++b)
      data[b] = std::uint8_t(bits >> (8 * (n - 1 - b)));
  }
  // The last groups, fewer than eight, one at a time from the byte they start at.
  extract<n, PlainGroups>(channels + whole, positions - whole, PlainGroups{}, data);
}

template <class Groups>
void embed_any(int n_bits, const std::uint8_t *payload, std::size_t groups, Groups group_of,
               std::uint8_t *channels, std::size_t first, std::size_t last) {
  switch (n_bits) {
  case 1: return embed<1>(payload, groups, group_of, channels, first, last);
  case 2: return embed<2>(payload, groups, group_of, channels, first, last);
  case 3: return embed<3>(payload, groups, group_of, channels, first, last);
  default: return embed<4>(payload, groups, group_of, channels, first, last);
  }
}

void move_to_nearest_any(int n_bits, const std::uint8_t *cover, std::uint8_t *channels,
                         std::size_t positions, const std::uint8_t *coins) {
  switch (n_bits) {
  case 1: return move_to_nearest<1>(cover, channels, positions, coins);
  case 2: return move_to_nearest<2>(cover, channels, positions, coins);
  case 3: return move_to_nearest<3>(cover, channels, positions, coins);
  default: return move_to_nearest<4>(cover, channels, positions, coins);
  }
}

// Embeds the payload's groups in all channel bytes, in the standard way or, a block at a time
// so that the cover's bytes and the coins stay in the cache, the stealth one.
template <class Groups>
void embed_all(int n_bits, Embedding embedding, KeyStream *coin_stream, const std::uint8_t *payload,
               std::size_t groups, Groups group_of, std::uint8_t *channels, std::size_t positions) {
  if (embedding == Embedding::standard)
    return embed_any(n_bits, payload, groups, group_of, channels, 0, positions);
  constexpr std::size_t block = std::size_t(1) << 15;
  std::vector<std::uint8_t> cover(block), coins(block);
  for (std::size_t first = 0; first < positions; first += block) {
    const std::size_t size = std::min(block, positions - first);
    std::copy_n(channels + first, size, cover.begin());
    embed_any(n_bits, payload, groups, group_of, channels, first, first + size);
    coin_stream->fill(std::span(coins).first(size));
    move_to_nearest_any(n_bits, cover.data(), channels + first, size, coins.data());
  }
}

template <class Groups>
void extract_any(int n_bits, const std::uint8_t *channels, std::size_t positions, Groups group_of,
                 std::uint8_t *data) {
  switch (n_bits) {
  case 1: return extract<1>(channels, positions, group_of, data);
  case 2: return extract<2>(channels, positions, group_of, data);
  case 3: return extract<3>(channels, positions, group_of, data);
  default: return extract<4>(channels, positions, group_of, data);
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

// The coins of the stealth embedding's ties, a byte per channel byte. Keyed by the key, the cover
// and the secret, so that the same inputs give the same image, while the coins tell nothing of
// the key. Of the cover, 32 rows spread over its height stand for the whole: hashing all of it
// cost a third of the embedding.
std::array<std::uint8_t, 32> coin_key(std::string_view key, const Image &cover,
                                      const std::array<std::uint8_t, 32> &secret_digest,
                                      int n_bits) {
  constexpr std::string_view purpose = "Kavlen stealth embedding 1";
  std::vector<std::uint8_t> seed(purpose.begin(), purpose.end());
  const auto key_digest =
      sha256(std::span(reinterpret_cast<const std::uint8_t *>(key.data()), key.size()));
  std::vector<std::uint8_t> rows;
  const std::size_t row_bytes = std::size_t(cover.width()) * 3;
  const int sampled = std::min(cover.height(), 32);
  for (int k = 0; k < sampled; ++k) {
    const auto row = cover.pixels().subspan(
        std::size_t(std::int64_t(k) * (cover.height() - 1) / std::max(1, sampled - 1)) * row_bytes,
        row_bytes);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  const auto cover_digest = sha256(rows);
  for (const auto *digest : {&key_digest, &cover_digest, &secret_digest})
    seed.insert(seed.end(), digest->begin(), digest->end());
  seed.push_back(std::uint8_t(n_bits));
  for (const int side : {cover.width(), cover.height()})
    for (int shift = 24; shift >= 0; shift -= 8)
      seed.push_back(std::uint8_t(side >> shift));
  return sha256(seed);
}

} // namespace

WrongKey::WrongKey() : Error(std::string(no_secret_here)) {}

WrongKey::WrongKey(std::string_view detail)
    : Error(std::string(no_secret_here) + " (" + std::string(detail) + ")") {}

Mode stored_mode(Mode mode) { return mode == Mode::L ? Mode::L : Mode::RGB; }

Image stored_form(Image secret) {
  const Mode mode = stored_mode(secret.mode());
  return secret.mode() == mode ? std::move(secret) : convert(std::move(secret), mode);
}

void check_bit_depth(int n_bits) {
  if (n_bits < 1 || n_bits > 4)
    throw Error("the bit depth must be 1 to 4, not " + std::to_string(n_bits));
}

std::int64_t capacity_bytes(int width, int height, int channels, int n_bits, int fill_percent) {
  const std::int64_t bits = std::int64_t(width) * height * channels * n_bits * fill_percent / 100;
  return bits / 8 - std::int64_t(payload_fixed_bytes);
}

double fill_share(int cover_width, int cover_height, std::size_t secret_bytes, int n_bits) {
  return double(payload_fixed_bytes + secret_bytes) * 8 /
         (double(cover_width) * double(cover_height) * 3 * n_bits);
}

Image encode_stego(Image cover, const Image &secret, InverseOrders &orders, int n_bits,
                   Embedding embedding) {
  check_bit_depth(n_bits);
  if (secret.empty())
    throw Error("the secret image is empty (" + size_text(secret.width(), secret.height()) +
                " pixels)");
  Image converted_secret;
  const Image *hidden = &secret;
  if (secret.mode() != stored_mode(secret.mode())) {
    converted_secret = stored_form(secret);
    hidden = &converted_secret;
  }
  const std::span<const std::uint8_t> pixels = hidden->pixels();
  const std::size_t payload_size = fixed_size + pixels.size();
  const std::size_t positions = cover.pixel_count() * 3;
  if (payload_size * 8 > positions * std::size_t(n_bits))
    throw Error(too_large);

  // the payload and a spare zero byte for the reads of the last group
  std::vector<std::uint8_t> payload(payload_size + 1, 0);
  write_be32(std::uint32_t(hidden->height()), payload.data());
  write_be32(std::uint32_t(hidden->width()), payload.data() + 4);
  payload[8] = hidden->mode() == Mode::L ? 1 : 3;
  const auto digest = sha256(pixels);
  std::copy(digest.begin(), digest.end(), payload.begin() + header_size);
  std::copy(pixels.begin(), pixels.end(), payload.begin() + fixed_size);
  const std::size_t groups = (payload_size * 8 + n_bits - 1) / n_bits;

  Image stego = convert(std::move(cover), Mode::RGB);
  std::optional<KeyStream> coins;
  if (embedding == Embedding::stealth)
    coins.emplace(coin_key(orders.key(), stego, digest, n_bits));
  KeyStream *coin_stream = coins ? &*coins : nullptr;
  std::uint8_t *channels = stego.pixels().data();
  if (!orders.key().empty()) {
    const auto inverse = orders.get(positions);
    embed_all(n_bits, embedding, coin_stream, payload.data(), groups,
              KeyedGroups{inverse->data(), inverse->size()}, channels, positions);
  } else {
    embed_all(n_bits, embedding, coin_stream, payload.data(), groups, PlainGroups{}, channels,
              positions);
  }
  return stego;
}

Image encode_stego(Image cover, const Image &secret, std::string_view key, int n_bits,
                   Embedding embedding) {
  InverseOrders orders{std::string(key)};
  return encode_stego(std::move(cover), secret, orders, n_bits, embedding);
}

namespace {

// The stego image as RGB: the image itself when it already is, else a converted copy in `held`.
const Image &as_rgb(const Image &stego, Image &held) {
  if (stego.mode() == Mode::RGB)
    return stego;
  held = convert(stego, Mode::RGB);
  return held;
}

// The payload bytes that `positions` channel bytes hold at n_bits, with a spare zero byte past
// them for the writes of the last group. Throws Error when they cannot hold the header.
std::vector<std::uint8_t> payload_space(std::size_t positions, int width, int height, int n_bits) {
  check_bit_depth(n_bits);
  const std::size_t available = (positions * std::size_t(n_bits) + 7) / 8;
  if (available < header_size)
    throw Error("an image of " + size_text(width, height) +
                " pixels is too small to hold a hidden image at bit depth " +
                std::to_string(n_bits) + ": it yields " + std::to_string(available) +
                " of the 9 header bytes");
  return large_vector<std::uint8_t>(available + 1);
}

// The hidden image in a payload read back whole (with its spare byte), once its digest matches.
Image hidden_image(std::vector<std::uint8_t> data) {
  data.pop_back();
  const std::size_t available = data.size();
  const std::uint64_t height = read_be32(data.data());
  const std::uint64_t width = read_be32(data.data() + 4);
  const std::uint64_t channel_count = data[8];

  // height × width fits in 64 bits; × channel_count may not, so compare by division. Whatever
  // the header claims, the digest and pixel bytes are cut at the end of the stream.
  const std::uint64_t pixel_room = available > fixed_size ? available - fixed_size : 0;
  const bool complete = channel_count == 0 || height * width <= pixel_room / channel_count;
  const std::size_t end =
      complete ? std::min(available, fixed_size + height * width * channel_count) : available;

  const std::span<const std::uint8_t> stored_digest =
      std::span(data).subspan(header_size, std::min(end, fixed_size) - header_size);
  const std::span<const std::uint8_t> pixels =
      std::span(data).subspan(std::min(end, fixed_size), end - std::min(end, fixed_size));
  const auto digest = sha256(pixels);
  if (stored_digest.size() != digest.size() ||
      !std::equal(digest.begin(), digest.end(), stored_digest.begin()))
    throw WrongKey();

  const std::string claimed =
      size_text(static_cast<long long>(width), static_cast<long long>(height)) + " × " +
      std::to_string(channel_count);
  if (!complete)
    throw Error("the hidden image header claims " + claimed +
                " pixel bytes, more than the image holds");
  if ((channel_count != 1 && channel_count != 3) || height == 0 || width == 0 || height > INT_MAX ||
      width > INT_MAX)
    throw Error("the hidden image header claims an unusable size of " + claimed +
                " (width × height × channels)");
  data.resize(end);
  data.erase(data.begin(), data.begin() + fixed_size);
  return Image(int(width), int(height), channel_count == 1 ? Mode::L : Mode::RGB, std::move(data));
}

} // namespace

Image decode_stego(const Image &stego, InverseOrders &orders, int n_bits) {
  Image held;
  const Image &image = as_rgb(stego, held);
  const std::size_t positions = image.pixel_count() * 3;
  auto data = payload_space(positions, image.width(), image.height(), n_bits);
  const std::uint8_t *channels = image.pixels().data();
  if (!orders.key().empty()) {
    const auto inverse = orders.get(positions);
    extract_any(n_bits, channels, positions, KeyedGroups{inverse->data(), inverse->size()},
                data.data());
  } else {
    extract_any(n_bits, channels, positions, PlainGroups{}, data.data());
  }
  return hidden_image(std::move(data));
}

Image decode_stego(const Image &stego, std::string_view key, int n_bits) {
  check_bit_depth(n_bits);
  ShuffleDraws draws(key, stego.pixel_count() * 3);
  draws.make();
  return KeyedChannels(stego, draws).decode(n_bits);
}

KeyedChannels::KeyedChannels(const Image &stego, const ShuffleDraws &draws)
    : width_(stego.width()), height_(stego.height()) {
  if (stego.mode() != Mode::RGB) {
    own_ = convert(stego, Mode::RGB).take_pixels();
  } else if (draws.size() > 0) {
    // A stretch at a time, stopping with the draws: a large page's copy takes most of a second.
    constexpr std::size_t stretch = std::size_t(16) << 20;
    const std::span<const std::uint8_t> pixels = stego.pixels();
    own_.reserve(pixels.size());
    advise_huge_pages(own_.data(), pixels.size());
    for (std::size_t at = 0; at < pixels.size(); at += stretch) {
      draws.check_stop();
      const auto part = pixels.subspan(at, std::min(stretch, pixels.size() - at));
      own_.insert(own_.end(), part.begin(), part.end());
    }
  }
  if (!own_.empty())
    put_in_key_order(own_, draws);
  channels_ = own_.empty() ? stego.pixels() : std::span<const std::uint8_t>(own_);
}

KeyedChannels::KeyedChannels(Image &&stego, const ShuffleDraws &draws)
    : width_(stego.width()), height_(stego.height()),
      own_(stego.mode() == Mode::RGB ? std::move(stego).take_pixels()
                                     : convert(stego, Mode::RGB).take_pixels()),
      channels_(own_) {
  if (!own_.empty())
    put_in_key_order(own_, draws);
}

Image KeyedChannels::decode(int n_bits) const {
  auto data = payload_space(channels_.size(), width_, height_, n_bits);
  extract_any(n_bits, channels_.data(), channels_.size(), PlainGroups{}, data.data());
  return hidden_image(std::move(data));
}

bool KeyedChannels::holds_secret(int n_bits) const {
  check_bit_depth(n_bits);
  const std::size_t available = (channels_.size() * std::size_t(n_bits) + 7) / 8;
  // The first `bytes` of the payload, from the groups that carry them (and zeroed spare bytes
  // for the last group's writes).
  const auto first_bytes = [&](std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes + 2);
    const std::size_t groups = (bytes * 8 + std::size_t(n_bits) - 1) / std::size_t(n_bits);
    extract_any(n_bits, channels_.data(), std::min(channels_.size(), groups), PlainGroups{},
                data.data());
    return data;
  };
  if (available < fixed_size)
    return false;
  const auto header = first_bytes(header_size);
  const std::uint64_t height = read_be32(header.data());
  const std::uint64_t width = read_be32(header.data() + 4);
  const std::uint64_t channel_count = header[8];
  if ((channel_count != 1 && channel_count != 3) || height == 0 || width == 0 || height > INT_MAX ||
      width > INT_MAX || height * width > (available - fixed_size) / channel_count)
    return false;
  const std::size_t pixel_bytes = height * width * channel_count;
  const auto data = first_bytes(fixed_size + pixel_bytes);
  const auto digest = sha256(std::span(data).subspan(fixed_size, pixel_bytes));
  return std::equal(digest.begin(), digest.end(), data.begin() + header_size);
}

} // namespace kavlen::codec
