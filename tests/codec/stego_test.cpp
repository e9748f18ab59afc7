#include "codec/stego.hpp"

#include "codec/position_order.hpp"
#include "codec/sha.hpp"
#include "core/convert.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kavlen::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::noise_image;

// The payload of a secret as it is stored (L or RGB): header, SHA-256 of the pixels, pixels.
Bytes payload_of(const Image &stored) {
  Bytes payload;
  for (std::uint32_t field : {std::uint32_t(stored.height()), std::uint32_t(stored.width())})
    for (int shift = 24; shift >= 0; shift -= 8)
      payload.push_back(std::uint8_t(field >> shift));
  payload.push_back(stored.mode() == Mode::L ? 1 : 3);
  const auto digest = sha256(stored.pixels());
  payload.insert(payload.end(), digest.begin(), digest.end());
  payload.insert(payload.end(), stored.pixels().begin(), stored.pixels().end());
  return payload;
}

// Bit t of the payload stream, most significant bit of each byte first; 0 past the end.
int stream_bit(const Bytes &payload, std::size_t t) {
  return t / 8 < payload.size() ? (payload[t / 8] >> (7 - t % 8)) & 1 : 0;
}

// Checks the stego bytes bit by bit: group t (zero-padded when short) in the low n_bits of the
// channel byte order[t], every other byte as in the cover. The standard embedding keeps the
// cover's upper bits there; the stealth one moves the byte to the nearest value carrying it.
void expect_embedded(const Image &cover, const Image &stego, const Image &stored,
                     std::string_view key, int n_bits, Embedding embedding = Embedding::standard) {
  ASSERT_EQ(stego.mode(), Mode::RGB);
  ASSERT_EQ(stego.width(), cover.width());
  ASSERT_EQ(stego.height(), cover.height());
  const Bytes payload = payload_of(stored);
  const std::size_t groups = (payload.size() * 8 + n_bits - 1) / n_bits;
  const auto order = position_order(key, cover.pixel_count() * 3);
  const auto in = cover.pixels();
  const auto out = stego.pixels();
  std::vector<bool> used(in.size(), false);
  for (std::size_t t = 0; t < groups; ++t) {
    int group = 0;
    for (int b = 0; b < n_bits; ++b)
      group = group << 1 | stream_bit(payload, t * n_bits + b);
    const std::size_t at = order[t];
    used[at] = true;
    ASSERT_EQ(out[at] & ((1 << n_bits) - 1), group) << "group " << t;
    if (embedding == Embedding::standard) {
      ASSERT_EQ(out[at] >> n_bits, in[at] >> n_bits) << "group " << t;
    } else {
      int nearest = 256;
      for (int value = 0; value < 256; ++value)
        if ((value & ((1 << n_bits) - 1)) == group)
          nearest = std::min(nearest, std::abs(value - in[at]));
      ASSERT_EQ(std::abs(out[at] - in[at]), nearest) << "group " << t;
    }
  }
  for (std::size_t at = 0; at < in.size(); ++at) {
    if (!used[at]) {
      ASSERT_EQ(out[at], in[at]) << "untouched channel byte " << at;
    }
  }
}

// An image with one bit of the stream per channel byte: what an empty key at bit depth 1 reads.
Image carrier(const Bytes &stream, int width, int height) {
  Image image = noise_image(width, height, Mode::RGB, 7);
  auto bytes = image.pixels();
  for (std::size_t t = 0; t < bytes.size(); ++t)
    bytes[t] = std::uint8_t((bytes[t] & 0xfe) | stream_bit(stream, t));
  return image;
}

Bytes header(std::uint32_t height, std::uint32_t width, std::uint8_t channels) {
  return {std::uint8_t(height >> 24), std::uint8_t(height >> 16), std::uint8_t(height >> 8),
          std::uint8_t(height),       std::uint8_t(width >> 24),  std::uint8_t(width >> 16),
          std::uint8_t(width >> 8),   std::uint8_t(width),        channels};
}

TEST(stego, bits_land_in_order_and_depth) {
  struct Case {
    int cover_width, cover_height;
    int secret_width, secret_height;
    Mode secret_mode;
    const char *key;
    int n_bits;
  };
  const Case cases[] = {
      {16, 7, 1, 1, Mode::L, "", 1}, // exactly full: all 336 channel bytes used
      {20, 10, 3, 2, Mode::RGB, "", 1},
      {20, 10, 3, 2, Mode::RGB, "", 3},
      {20, 10, 3, 2, Mode::RGB, "", 4},
      {20, 10, 2, 1, Mode::L, "", 3},   // 43 bytes: 115 positions, the last with 2 bits
      {20, 10, 1, 1, Mode::RGB, "", 3}, // 44 bytes: 118 positions, the last with 1 bit
      {20, 10, 5, 3, Mode::L, "", 2},
      {20, 10, 3, 2, Mode::RGB, "key", 1},
      {20, 10, 2, 1, Mode::L, "key", 3},
      {20, 10, 5, 5, Mode::RGB, "key", 4},
      {64, 64, 40, 30, Mode::RGB, "a longer key", 3},
      // exactly full at depth 4: 87 channel bytes, the last 7 after the final run of eight, of
      // which 6 carry payload
      {29, 1, 2, 1, Mode::L, "key", 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.secret_width << "x" << c.secret_height << " " << mode_name(c.secret_mode)
                 << " key '" << c.key << "' depth " << c.n_bits);
    const Image cover = noise_image(c.cover_width, c.cover_height, Mode::RGB, 3);
    const Image secret = noise_image(c.secret_width, c.secret_height, c.secret_mode, 5);
    const Image stego = encode_stego(cover, secret, c.key, c.n_bits);
    expect_embedded(cover, stego, secret, c.key, c.n_bits);
    EXPECT_EQ(decode_stego(stego, c.key, c.n_bits), secret);
  }
}

TEST(stego, empty_key_places_the_first_bits_from_the_first_channel_byte) {
  // A 1 x 1 grey secret: payload 00 00 00 01 00 00 00 01 01, the digest, then the pixel 0xa5.
  const Image secret(1, 1, Mode::L, {0xa5});
  const Image cover(16, 7, Mode::RGB, Bytes(336, 0xff));

  // Depth 1: bit t in bit 0 of channel byte t; bit 8, the top bit of byte 1, in blue of pixel 2.
  const Image stego1 = encode_stego(cover, secret, "", 1);
  const auto depth1 = stego1.pixels();
  for (int t = 0; t < 72; ++t)
    EXPECT_EQ(depth1[t], t == 31 || t == 63 || t == 71 ? 0xff : 0xfe) << t;
  EXPECT_EQ(Bytes(depth1.begin() + 328, depth1.end()),
            (Bytes{0xff, 0xfe, 0xff, 0xfe, 0xfe, 0xff, 0xfe, 0xff}));

  // Depth 4: the high nibble of a payload byte first, then its low nibble.
  const Image stego4 = encode_stego(cover, secret, "", 4);
  const auto depth4 = stego4.pixels();
  const Bytes header_nibbles = {0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf1, 0xf0,
                                0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf1, 0xf0, 0xf1};
  EXPECT_EQ(Bytes(depth4.begin(), depth4.begin() + 18), header_nibbles);
  EXPECT_EQ(depth4[82], 0xfa);
  EXPECT_EQ(depth4[83], 0xf5);
  EXPECT_EQ(depth4[84], 0xff); // the first byte past the payload
}

TEST(stego, short_last_group_is_zero_padded) {
  const Image cover(20, 10, Mode::RGB, Bytes(600, 0xff));
  struct Case {
    Image secret;
    std::size_t positions;
    std::uint8_t padding_mask; // bits of the last position that must be 0
  };
  const Case cases[] = {
      {noise_image(2, 1, Mode::L, 9), 115, 0x01},
      {noise_image(1, 1, Mode::RGB, 9), 118, 0x03},
  };
  for (const auto &c : cases) {
    const Image stego = encode_stego(cover, c.secret, "", 3);
    const auto bytes = stego.pixels();
    EXPECT_EQ(bytes[c.positions - 1] & c.padding_mask, 0) << c.positions;
    for (std::size_t t = c.positions; t < bytes.size(); ++t)
      ASSERT_EQ(bytes[t], 0xff) << t;
    EXPECT_EQ(decode_stego(stego, "", 3), c.secret);
  }
}

TEST(stego, refuses_a_secret_one_byte_too_large) {
  const Image cover = noise_image(16, 7, Mode::RGB);
  EXPECT_NO_THROW(encode_stego(cover, Image(1, 1, Mode::L), "k", 1));
  EXPECT_ERROR(encode_stego(cover, Image(2, 1, Mode::L), "k", 1),
               "Secret too large for selected bit depth");
  EXPECT_ERROR(encode_stego(cover, Image(1, 1, Mode::RGB), "", 1),
               "Secret too large for selected bit depth");
  // at depth 4 the same cover holds 168 bytes: 127 pixel bytes
  EXPECT_NO_THROW(encode_stego(cover, Image(127, 1, Mode::L), "", 4));
  EXPECT_ERROR(encode_stego(cover, Image(128, 1, Mode::L), "", 4),
               "Secret too large for selected bit depth");
}

TEST(stego, secret_modes_are_stored_grey_or_rgb) {
  Image bilevel(4, 3, Mode::One);
  for (std::size_t i = 0; i < bilevel.pixels().size(); i += 3)
    bilevel.pixels()[i] = 255;
  Image grey_palette = noise_image(4, 3, Mode::P, 2);
  for (std::size_t i = 0; i < grey_palette.pixels().size(); i += 4)
    grey_palette.pixels()[i + 1] = grey_palette.pixels()[i + 2] = grey_palette.pixels()[i];
  const Image secrets[] = {
      noise_image(4, 3, Mode::L),    noise_image(4, 3, Mode::RGB), noise_image(4, 3, Mode::LA),
      noise_image(4, 3, Mode::RGBA), noise_image(4, 3, Mode::P),   grey_palette,
      noise_image(4, 3, Mode::CMYK), noise_image(4, 3, Mode::I16), bilevel,
  };
  const Image cover = noise_image(30, 20, Mode::RGB);
  for (const auto &secret : secrets) {
    SCOPED_TRACE(mode_name(secret.mode()));
    const Image stored = secret.mode() == Mode::L ? secret : convert(secret, Mode::RGB);
    const Image stego = encode_stego(cover, secret, "key", 2);
    expect_embedded(cover, stego, stored, "key", 2);
    EXPECT_EQ(decode_stego(stego, "key", 2), stored);
  }
}

TEST(stego, covers_in_other_modes_are_taken_as_rgb) {
  const Image secret = noise_image(3, 3, Mode::RGB);
  for (Mode mode : {Mode::L, Mode::RGBA, Mode::P}) {
    const Image cover = noise_image(20, 20, mode);
    const Image stego = encode_stego(cover, secret, "key", 1);
    expect_embedded(convert(cover, Mode::RGB), stego, secret, "key", 1);
    EXPECT_EQ(decode_stego(stego, "key", 1), secret);
    // a stego image handed back in RGBA form reads the same
    EXPECT_EQ(decode_stego(convert(stego, Mode::RGBA), "key", 1), secret);
  }
}

TEST(stego, extraction_with_other_settings_fails) {
  const Image cover = noise_image(40, 30, Mode::RGB);
  const Image secret = noise_image(10, 8, Mode::RGB, 4);
  const Image keyed = encode_stego(cover, secret, "secret key", 2);
  const Image plain = encode_stego(cover, secret, "", 2);
  struct Case {
    const Image *stego;
    const char *key;
    int n_bits;
  };
  const Case cases[] = {
      {&keyed, "secret ke", 2},  {&keyed, "Secret key", 2}, {&keyed, "", 2},
      {&keyed, "secret key", 1}, {&keyed, "secret key", 3}, {&plain, "secret key", 2},
      {&plain, "", 4},           {&cover, "", 2},           {&cover, "secret key", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "key '" << c.key << "' depth " << c.n_bits);
    EXPECT_ERROR_OF(WrongKey, decode_stego(*c.stego, c.key, c.n_bits),
                    "Wrong key, bit depth, or corrupted data");
  }

  Image altered = keyed;
  altered.pixels()[position_order("secret key", 3600)[200]] ^= 1;
  EXPECT_ERROR_OF(WrongKey, decode_stego(altered, "secret key", 2),
                  "Wrong key, bit depth, or corrupted data");
}

TEST(stego, images_below_a_header_are_refused) {
  struct Case {
    int pixels, n_bits;
    bool holds_header;
  };
  const Case cases[] = {
      {21, 1, false}, {22, 1, true}, {10, 2, false}, {11, 2, true},
      {7, 3, false},  {8, 3, true},  {5, 4, false},  {6, 4, true},
  };
  // All-zero images: the header claims 0 x 0 x 0, and the digest runs past the end of the stream.
  for (const auto &c : cases) {
    const Image image(c.pixels, 1, Mode::RGB);
    if (c.holds_header)
      EXPECT_ERROR(decode_stego(image, "k", c.n_bits), "Wrong key, bit depth, or corrupted data");
    else
      EXPECT_ERROR(decode_stego(image, "k", c.n_bits), "too small to hold a hidden image");
  }
  EXPECT_ERROR(decode_stego(Image(), "", 1), "too small to hold a hidden image");
}

TEST(stego, headers_are_checked_after_the_digest) {
  // 16 x 8 pixels at depth 1 yield 48 data bytes: 7 pixel bytes at hand after the fixed 41.
  const Bytes at_hand = {1, 2, 3, 4, 5, 6, 7};
  const auto stream = [](Bytes bytes, const Bytes &pixels, bool matching) {
    const auto digest = sha256(pixels);
    if (matching)
      bytes.insert(bytes.end(), digest.begin(), digest.end());
    else
      bytes.resize(bytes.size() + digest.size(), 0);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
  };
  struct Case {
    Bytes stream;
    const char *error;
  };
  const Case cases[] = {
      // the largest claim there is, about 4.7e21 bytes: no product may wrap around
      {stream(header(0xffffffff, 0xffffffff, 255), at_hand, false),
       "Wrong key, bit depth, or corrupted data"},
      {stream(header(0xffffffff, 0xffffffff, 255), at_hand, true), "more than the image holds"},
      {stream(header(0x10000, 0x10000, 255), at_hand, true), "more than the image holds"},
      {stream(header(1, 8, 1), at_hand, true), "more than the image holds"},
      {stream(header(1, 3, 2), {1, 2, 3, 4, 5, 6}, true), "unusable size"},
      {stream(header(0, 7, 1), {}, true), "unusable size"},
      {stream(header(7, 0, 1), {}, true), "unusable size"},
      {stream(header(1, 1, 0), {}, true), "unusable size"},
  };
  for (const auto &c : cases)
    EXPECT_ERROR(decode_stego(carrier(c.stream, 16, 8), "", 1), c.error);

  EXPECT_EQ(decode_stego(carrier(stream(header(1, 7, 1), at_hand, true), 16, 8), "", 1),
            Image(7, 1, Mode::L, at_hand));
}

// holds_secret says whether decode gives a secret, without reading more than the header claims.
TEST(stego, holds_secret_where_decode_gives_one) {
  const Image cover = noise_image(40, 30, Mode::RGB);
  const Image stego = encode_stego(cover, noise_image(10, 8, Mode::RGB, 4), "k", 2);
  Image altered = stego;
  altered.pixels()[position_order("k", 3600)[200]] ^= 1;
  Bytes too_much = header(1, 8, 1); // 8 pixel bytes, where 16 × 8 pixels at depth 1 hold 7
  too_much.resize(48, 0);
  const Image claims_too_much = carrier(too_much, 16, 8);
  struct Case {
    const char *name;
    const Image *image;
    const char *key;
    int n_bits;
    bool holds;
  };
  const Image below_a_header(5, 1, Mode::RGB);
  const Case cases[] = {
      {"its depth", &stego, "k", 2, true},
      {"depth 1", &stego, "k", 1, false},
      {"depth 3", &stego, "k", 3, false},
      {"depth 4", &stego, "k", 4, false},
      {"another key", &stego, "K", 2, false},
      {"altered", &altered, "k", 2, false},
      {"a plain cover", &cover, "", 1, false},
      {"a header claiming more than the image", &claims_too_much, "", 1, false},
      {"an image below a header", &below_a_header, "", 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ShuffleDraws draws(c.key, c.image->pixel_count() * 3);
    draws.make();
    const KeyedChannels channels(*c.image, draws);
    EXPECT_EQ(channels.holds_secret(c.n_bits), c.holds);
    if (c.holds)
      EXPECT_NO_THROW(channels.decode(c.n_bits));
    else
      EXPECT_THROW(channels.decode(c.n_bits), Error);
  }
}

// A cover with long runs of 0 and 255, where the nearest value lies one way only.
Image cover_with_extremes(int width, int height) {
  Image cover = noise_image(width, height, Mode::RGB, 11);
  auto bytes = cover.pixels();
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (i % 5 < 2)
      bytes[i] = i % 10 < 5 ? 0 : 255;
  return cover;
}

TEST(stego, stealth_embedding_reads_as_any_embedding) {
  const Image cover = cover_with_extremes(40, 30);
  for (int n_bits = 1; n_bits <= 4; ++n_bits)
    for (const char *key : {"", "key"})
      for (Mode mode : {Mode::L, Mode::RGB}) {
        SCOPED_TRACE(testing::Message()
                     << "depth " << n_bits << " key '" << key << "' " << mode_name(mode));
        const Image secret = noise_image(11, 6 * n_bits, mode, 3);
        const Image stego = encode_stego(cover, secret, key, n_bits, Embedding::stealth);
        expect_embedded(cover, stego, secret, key, n_bits, Embedding::stealth);
        EXPECT_EQ(decode_stego(stego, key, n_bits), secret);
      }
}

// Mean squared change of the channel bytes.
double squared_change(const Image &cover, const Image &stego) {
  double sum = 0;
  for (std::size_t i = 0; i < cover.pixels().size(); ++i) {
    const double change = double(stego.pixels()[i]) - double(cover.pixels()[i]);
    sum += change * change;
  }
  return sum / double(cover.pixels().size());
}

TEST(stego, stealth_embedding_changes_less) {
  const Image cover = fixtures::photo_image(64, 48);
  for (int n_bits = 1; n_bits <= 4; ++n_bits) {
    SCOPED_TRACE(testing::Message() << "depth " << n_bits);
    // a secret that fills the cover
    const int pixel_bytes = 64 * 48 * 3 * n_bits / 8 - 41;
    const Image secret = noise_image(pixel_bytes, 1, Mode::L, 4);
    const double standard = squared_change(cover, encode_stego(cover, secret, "k", n_bits));
    const double stealth =
        squared_change(cover, encode_stego(cover, secret, "k", n_bits, Embedding::stealth));
    EXPECT_LE(stealth, standard * 1.02);
    if (n_bits == 2) { // in PSNR: 10 log10(standard / stealth) dB better
      EXPECT_GE(10 * std::log10(standard / stealth), 1.5);
    }
  }
}

TEST(stego, stealth_ties_go_both_ways_and_repeat_for_the_same_inputs) {
  const Image cover = fixtures::photo_image(64, 48);
  const Image secret = noise_image(300, 1, Mode::L, 4);
  const Image stego = encode_stego(cover, secret, "k", 1, Embedding::stealth);
  EXPECT_EQ(encode_stego(cover, secret, "k", 1, Embedding::stealth), stego);
  // At depth 1 every change is a tie: about as many go up as down.
  int up = 0, down = 0;
  for (std::size_t i = 0; i < cover.pixels().size(); ++i) {
    const int change = stego.pixels()[i] - cover.pixels()[i];
    up += change > 0;
    down += change < 0;
  }
  EXPECT_GT(up + down, 1000);
  EXPECT_NEAR(double(up) / double(up + down), 0.5, 0.05);
  // Another cover of the same size, or another key, makes other choices for the same bytes.
  Image other_cover = cover;
  other_cover.pixels()[cover.pixels().size() - 1] ^= 0x80; // a byte the payload does not use
  const Image plain = encode_stego(cover, secret, "", 1, Embedding::stealth);
  const Image other = encode_stego(other_cover, secret, "", 1, Embedding::stealth);
  std::size_t differ = 0;
  for (std::size_t i = 0; i + 1 < cover.pixels().size(); ++i)
    differ += plain.pixels()[i] != other.pixels()[i];
  EXPECT_GT(differ, 500U);
}

// The stealth embedding of fixed inputs, byte for byte: its coins come from the ChaCha20 key
// stream, keyed by the key, the cover and the secret, so a change to any of these shows here.
TEST(stego, stealth_embedding_of_fixed_inputs_is_pinned) {
  const Image cover = noise_image(24, 16, Mode::RGB, 5);
  const Image secret = noise_image(5, 4, Mode::RGB, 6);
  const char *digests[] = {
      "716b89df73749dd5adf8440cfaa9148ed7d7e87d5a24aac6d5d2489d63f4e6c8",
      "d84c0a87ea05ed819e4edefd82a195bf582ad89d3f4352a8a6eae4bcc4162795",
      "f5c8490aa09d23c64ec1ac5a569031beeb678d559d4631a752ca54be1a75f03b",
      "a4e76d74d1fe3309b87e5da181e74e10aab3c3989dd611dd252e947dc84164d9",
  };
  for (int n_bits = 1; n_bits <= 4; ++n_bits) {
    const auto digest =
        sha256(encode_stego(cover, secret, "k", n_bits, Embedding::stealth).pixels());
    std::string text;
    for (const std::uint8_t byte : digest)
      text += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
    EXPECT_EQ(text, digests[n_bits - 1]) << n_bits << " bits";
  }
}

TEST(stego, refuses_an_empty_secret) {
  EXPECT_ERROR(encode_stego(noise_image(20, 20, Mode::RGB), Image(0, 5, Mode::L), "", 1),
               "secret image is empty");
}

} // namespace
} // namespace kavlen::codec
