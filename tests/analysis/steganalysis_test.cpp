#include "analysis/steganalysis.hpp"

#include "codec/stego.hpp"
#include "support/test_support.hpp"

#include <cmath>
#include <limits>
#include <random>

namespace kavlen {
namespace {

using analysis::ChannelFigures;
using analysis::Plane;

// A photograph's statistics in small: smooth gradients and a soft edge under sensor grain. With a
// sky, the top 40 % is overexposed, held at one even value, where neighbours share their parity;
// without one, no area has one exact value.
Image photo(int width, int height, std::uint32_t seed, bool with_sky) {
  Image image(width, height, Mode::RGB);
  std::mt19937 next(seed);
  std::normal_distribution<double> grain(0, with_sky ? 1.2 : 1.5);
  const double level = with_sky ? 120 : 128;
  std::uint8_t *p = image.pixels().data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      for (int c = 0; c < 3; ++c) {
        const double value =
            level + 70 * std::sin(3 * u + 2 * v + c) + 30 * std::tanh(8 * (u - v)) + grain(next);
        *p++ = with_sky && v < 0.4 ? std::uint8_t(240 - 2 * c)
                                   : std::uint8_t(std::clamp(value, 0.0, 255.0));
      }
    }
  return image;
}

// The cover with a secret of random bytes hidden by the specified or the stealth embedding, its
// payload taking `share` of the low bits.
Image with_share(const Image &cover, double share,
                 codec::Embedding embedding = codec::Embedding::standard) {
  const std::int64_t capacity = codec::capacity_bytes(cover.width(), cover.height(), 3, 1);
  const auto secret_bytes = std::int64_t(double(capacity + 41) * share) - 41;
  if (secret_bytes <= 0)
    return cover;
  Image secret(int(secret_bytes), 1, Mode::L);
  std::mt19937 next(7);
  for (auto &byte : secret.pixels())
    byte = std::uint8_t(next() >> 24);
  return codec::encode_stego(cover, secret, "a key", 1, embedding);
}

TEST(steganalysis, estimates_follow_the_share_of_replaced_low_bits) {
  const Image covers[] = {photo(512, 384, 1, true), fixtures::photo_image(512, 384, 2)};
  for (const Image &cover : covers)
    for (const double share : {0.0, 0.1, 0.25, 0.5, 0.75, 1.0}) {
      SCOPED_TRACE("share " + std::to_string(share));
      // Clean covers estimate near 0; the published accuracy of the tests is a few hundredths.
      const double tolerance = share == 0 ? 0.05 : 0.08;
      const auto channels = analysis::analyze_image(with_share(cover, share));
      ASSERT_EQ(channels.size(), 3u);
      for (const ChannelFigures &channel : channels) {
        EXPECT_NEAR(channel.rs, share, tolerance) << channel.name;
        EXPECT_NEAR(channel.spa, share, tolerance) << channel.name;
        EXPECT_NEAR(channel.ws, share, tolerance) << channel.name;
      }
      const analysis::Verdict verdict = analysis::judge(channels);
      if (share == 0 || share >= 0.25) {
        EXPECT_EQ(verdict.hidden, share > 0);
      }
      if (verdict.hidden) {
        EXPECT_NEAR(verdict.percent, share * 100, 10);
      }
    }
}

// Large areas of one exact value (a blown-out sky, a saturated channel) are where moving bytes by
// one shows most: RS and SPA read such pictures at up to 0.19 at half use. Photographs with grain
// read as clean.
TEST(steganalysis, stealth_pages_read_as_nearly_clean) {
  const Image covers[] = {photo(512, 384, 1, false), photo(400, 300, 2, false)};
  for (const Image &cover : covers)
    for (const double share : {0.25, 0.5}) {
      SCOPED_TRACE("share " + std::to_string(share));
      const auto channels =
          analysis::analyze_image(with_share(cover, share, codec::Embedding::stealth));
      for (const ChannelFigures &channel : channels) {
        EXPECT_LT(channel.rs, 0.15) << channel.name;
        EXPECT_LT(channel.spa, 0.15) << channel.name;
      }
      EXPECT_FALSE(analysis::judge(channels).hidden);
    }
}

TEST(steganalysis, tests_without_enough_samples_give_no_estimate) {
  struct Case {
    int width, height;
    bool rs, spa, ws, parity; // which are defined
  };
  const Case cases[] = {{0, 0, false, false, false, false},
                        {1, 1, false, false, false, true},
                        {3, 5, false, true, true, true},
                        {4, 1, true, true, false, true},
                        {4, 3, true, true, true, true}};
  for (const Case &c : cases) {
    const Image image = fixtures::noise_image(c.width, c.height, Mode::L, 3);
    const Plane plane{image.pixels(), c.width, c.height};
    SCOPED_TRACE(size_text(c.width, c.height));
    EXPECT_EQ(!std::isnan(analysis::rs_estimate(plane)), c.rs);
    EXPECT_EQ(!std::isnan(analysis::spa_estimate(plane)), c.spa);
    EXPECT_EQ(!std::isnan(analysis::ws_estimate(plane)), c.ws);
    EXPECT_EQ(!std::isnan(analysis::parity_bias(plane)), c.parity);
  }
}

TEST(steganalysis, parity_bias_is_the_share_of_odd_samples_less_a_half) {
  const std::uint8_t samples[] = {1, 3, 5, 2, 255, 0, 7, 9};
  EXPECT_DOUBLE_EQ(analysis::parity_bias({samples, 4, 2}), 0.25);
  EXPECT_DOUBLE_EQ(analysis::parity_bias({std::span(samples).first(1), 1, 1}), 0.5);
}

TEST(steganalysis, colour_channels_are_tested_and_alpha_left_out) {
  const Image rgb = fixtures::photo_image(64, 48, 4);
  Image rgba(64, 48, Mode::RGBA), palette(64, 48, Mode::P), cmyk(64, 48, Mode::CMYK);
  const Image alpha = fixtures::noise_image(64, 48, Mode::L, 5);
  for (std::size_t i = 0; i < rgb.pixel_count(); ++i) {
    for (std::size_t c = 0; c < 3; ++c)
      rgba.pixels()[i * 4 + c] = rgb.pixels()[i * 3 + c];
    rgba.pixels()[i * 4 + 3] = alpha.pixels()[i];
  }
  palette.pixels()[0] = 1;
  struct Case {
    const Image *image;
    std::vector<std::string_view> names;
  };
  const Image grey = fixtures::noise_image(8, 8, Mode::L), grey_alpha(8, 8, Mode::LA);
  const Case cases[] = {{&rgb, {"R", "G", "B"}},     {&rgba, {"R", "G", "B"}},
                        {&palette, {"R", "G", "B"}}, {&grey, {"L"}},
                        {&grey_alpha, {"L"}},        {&cmyk, {"C", "M", "Y", "K"}}};
  for (const Case &c : cases) {
    std::vector<std::string_view> names;
    for (const ChannelFigures &channel : analysis::analyze_image(*c.image))
      names.push_back(channel.name);
    EXPECT_EQ(names, c.names) << mode_name(c.image->mode());
  }
  const auto with_alpha = analysis::analyze_image(rgba), without = analysis::analyze_image(rgb);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(with_alpha[c].rs, without[c].rs);
    EXPECT_EQ(with_alpha[c].ws, without[c].ws);
  }
  EXPECT_ERROR(analysis::analyze_image(Image(4, 4, Mode::One)), "samples of 8 bits");
  EXPECT_ERROR(analysis::analyze_image(Image(4, 4, Mode::I16)), "16 bits");
}

TEST(steganalysis, verdict_needs_every_test_in_every_channel) {
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<ChannelFigures> channels;
    bool hidden;
    int percent;
  };
  const Case cases[] = {
      {{{"R", 0.5, 0.5, 0.5, 0}, {"G", 0.49, 0.52, 0.5, 0}, {"B", 0.51, 0.5, 0.48, 0}}, true, 50},
      {{{"L", 0.88, 0.86, 0.85, 0}}, true, 85},
      {{{"L", 1.0, 1.0, 1.0, 0}}, true, 100},
      {{{"L", 0.11, 0.11, 0.12, 0}}, true, 10},
      // A dark, strongly coloured clean photo raises the tests in some channels only.
      {{{"R", 0.28, 0.31, 0.2, 0}, {"G", 0.0, -0.01, 0.0, 0}, {"B", 0.3, 0.3, 0.2, 0}}, false, 0},
      {{{"R", 0.5, 0.5, 0.09, 0}, {"G", 0.5, 0.5, 0.5, 0}, {"B", 0.5, 0.5, 0.5, 0}}, false, 0},
      // A test too small to run is left out; with none, nothing is found.
      {{{"L", none, 0.4, 0.4, 0}}, true, 40},
      {{{"L", none, none, none, none}}, false, 0},
      {{}, false, 0},
  };
  for (const Case &c : cases) {
    const analysis::Verdict verdict = analysis::judge(c.channels);
    EXPECT_EQ(verdict.hidden, c.hidden) << c.channels.size() << " channels";
    EXPECT_EQ(verdict.percent, c.percent);
  }
}

} // namespace
} // namespace kavlen
