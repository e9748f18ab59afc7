#include "analysis/steganalysis.hpp"

#include "codec/stego.hpp"
#include "support/test_support.hpp"

#include <cmath>
#include <limits>
#include <random>

namespace kavlen {
namespace {

using analysis::ChannelFigures;
using analysis::Finding;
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
      const auto analysis = analysis::analyze_image(with_share(cover, share));
      ASSERT_EQ(analysis.channels.size(), 3u);
      for (const ChannelFigures &channel : analysis.channels) {
        EXPECT_NEAR(channel.rs, share, tolerance) << channel.name;
        EXPECT_NEAR(channel.spa, share, tolerance) << channel.name;
        EXPECT_NEAR(channel.ws, share, tolerance) << channel.name;
      }
      const Finding finding = analysis.verdict.finding;
      if (share == 0 || share >= 0.25) {
        EXPECT_EQ(finding, share > 0 ? Finding::hidden : Finding::no_sign);
      }
      if (finding == Finding::hidden) {
        EXPECT_NEAR(analysis.verdict.percent, share * 100, 10);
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
      const auto analysis =
          analysis::analyze_image(with_share(cover, share, codec::Embedding::stealth));
      for (const ChannelFigures &channel : analysis.channels) {
        EXPECT_LT(channel.rs, 0.15) << channel.name;
        EXPECT_LT(channel.spa, 0.15) << channel.name;
      }
      EXPECT_EQ(analysis.verdict.finding, Finding::no_sign);
    }
}

// Below 64 × 64 samples (or narrower than 4, or lower than 3) the estimates of clean photographs
// scatter over −1 to 2: no estimate, and no verdict.
TEST(steganalysis, tests_without_enough_samples_give_no_estimate) {
  struct Case {
    int width, height;
    bool estimates, parity; // which are defined
  };
  const Case cases[] = {{0, 0, false, false},  {1, 1, false, true},    {2, 2, false, true},
                        {63, 65, false, true}, {2048, 2, false, true}, {3, 1400, false, true},
                        {64, 64, true, true},  {4, 1024, true, true},  {1366, 3, true, true}};
  for (const Case &c : cases) {
    const Image image = fixtures::photo_image(c.width, c.height, 3);
    const auto analysis = analysis::analyze_image(image);
    SCOPED_TRACE(size_text(c.width, c.height));
    for (const ChannelFigures &channel : analysis.channels) {
      for (const double estimate : {channel.rs, channel.spa, channel.ws})
        EXPECT_EQ(!std::isnan(estimate), c.estimates);
      EXPECT_EQ(!std::isnan(channel.parity), c.parity);
    }
    EXPECT_EQ(analysis.verdict.finding == Finding::too_small, !c.estimates);
  }
}

// An estimate is a share of the samples: it stays within 0 to 1, or is not given where the
// picture does not fit the test's model (pure noise, stripes of two levels, 1-bit levels), and
// then no verdict is given either.
TEST(steganalysis, estimates_stay_within_0_to_1_or_are_not_given) {
  const Image photo = fixtures::photo_image(96, 80, 5);
  Image stripes(96, 80, Mode::L), two_levels(96, 80, Mode::L);
  for (std::size_t i = 0; i < stripes.pixel_count(); ++i) {
    stripes.pixels()[i] = i % 2 ? 7 : 200;
    two_levels.pixels()[i] = photo.pixels()[i * 3] < 128 ? 0 : 255;
  }
  two_levels.pixels()[100] = 1; // so that it counts as 8-bit samples
  struct Case {
    const char *name;
    Image image;
    Finding finding;
  };
  const Case cases[] = {
      {"noise", fixtures::noise_image(128, 128, Mode::RGB, 4), Finding::unfit},
      {"stripes", stripes, Finding::unfit},
      {"1-bit levels", two_levels, Finding::unfit},
      {"flat", Image(96, 80, Mode::RGB), Finding::no_sign},
      {"photo", photo, Finding::no_sign},
      {"photo, full", with_share(photo, 1.0), Finding::hidden},
  };
  for (const Case &c : cases) {
    const auto analysis = analysis::analyze_image(c.image);
    for (const ChannelFigures &channel : analysis.channels)
      for (const double estimate : {channel.rs, channel.spa, channel.ws})
        if (!std::isnan(estimate)) {
          EXPECT_GE(estimate, 0) << c.name << " " << channel.name;
          EXPECT_LE(estimate, 1) << c.name << " " << channel.name;
        }
    EXPECT_EQ(analysis.verdict.finding, c.finding) << c.name;
  }
}

TEST(steganalysis, parity_bias_is_the_share_of_odd_samples_less_a_half) {
  const std::uint8_t samples[] = {1, 3, 5, 2, 255, 0, 7, 9};
  EXPECT_DOUBLE_EQ(analysis::parity_bias({samples, 4, 2}), 0.25);
  EXPECT_DOUBLE_EQ(analysis::parity_bias({std::span(samples).first(1), 1, 1}), 0.5);
}

TEST(steganalysis, colour_channels_are_tested_and_alpha_left_out) {
  const Image rgb = fixtures::photo_image(64, 64, 4);
  Image rgba(64, 64, Mode::RGBA), palette(64, 64, Mode::P), cmyk(64, 64, Mode::CMYK);
  const Image alpha = fixtures::noise_image(64, 64, Mode::L, 5);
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
    for (const ChannelFigures &channel : analysis::analyze_image(*c.image).channels)
      names.push_back(channel.name);
    EXPECT_EQ(names, c.names) << mode_name(c.image->mode());
  }
  const auto with_alpha = analysis::analyze_image(rgba).channels,
             without = analysis::analyze_image(rgb).channels;
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_FALSE(std::isnan(without[c].rs));
    EXPECT_EQ(with_alpha[c].rs, without[c].rs);
    EXPECT_EQ(with_alpha[c].ws, without[c].ws);
  }
}

// Samples of other depths than 8 bits are not tested, whether the image's mode says so, its
// levels show samples of 1, 2 or 4 bits widened as readers widen them (repeating their bits), or
// its file declares more bits than the image holds.
TEST(steganalysis, only_8_bit_samples_are_tested) {
  const Image photo = fixtures::photo_image(64, 64, 6);
  const auto levels = [&](Mode mode, int bits) {
    Image image(64, 64, mode);
    const int top = (1 << bits) - 1;
    for (std::size_t i = 0; i < image.pixels().size(); ++i)
      image.pixels()[i] =
          std::uint8_t((photo.pixels()[i % photo.pixels().size()] * top + 127) / 255 * (255 / top));
    return image;
  };
  Image grid_but_alpha = levels(Mode::RGBA, 4);
  for (std::size_t i = 3; i < grid_but_alpha.pixels().size(); i += 4)
    grid_but_alpha.pixels()[i] = std::uint8_t(i);
  Image one_level(64, 64, Mode::L);
  std::fill(one_level.pixels().begin(), one_level.pixels().end(), std::uint8_t(255));
  Image almost_grid = levels(Mode::L, 4);
  almost_grid.pixels()[100] = 1;
  struct Case {
    const char *name;
    Image image;
    int stored_bits, bits;
  };
  const Case cases[] = {
      {"1-bit image", Image(64, 64, Mode::One), 8, 1},
      {"I;16", Image(64, 64, Mode::I16), 8, 16},
      {"L of 1-bit levels", levels(Mode::L, 1), 8, 1},
      {"RGB of 2-bit levels", levels(Mode::RGB, 2), 8, 2},
      {"L of 4-bit levels", levels(Mode::L, 4), 8, 4},
      {"RGBA of 4-bit levels, any alpha", grid_but_alpha, 8, 4},
      {"16 bits stored", photo, 16, 16},
      {"one level", one_level, 8, 8},
      {"one sample off the levels", almost_grid, 8, 8},
      {"photo", photo, 8, 8},
  };
  for (const Case &c : cases) {
    const auto analysis = analysis::analyze_image(c.image, c.stored_bits);
    EXPECT_EQ(analysis.sample_bits, c.bits) << c.name;
    EXPECT_EQ(analysis.channels.empty(), c.bits != 8) << c.name;
    EXPECT_EQ(analysis.verdict.finding == Finding::not_eight_bit, c.bits != 8) << c.name;
  }
}

TEST(steganalysis, verdict_needs_every_test_in_every_channel) {
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<ChannelFigures> channels;
    Finding finding;
    int percent;
  };
  const Case cases[] = {
      {{{"R", 0.5, 0.5, 0.5, 0}, {"G", 0.49, 0.52, 0.5, 0}, {"B", 0.51, 0.5, 0.48, 0}},
       Finding::hidden,
       50},
      {{{"L", 0.88, 0.86, 0.85, 0}}, Finding::hidden, 85},
      {{{"L", 1.0, 1.0, 1.0, 0}}, Finding::hidden, 100},
      {{{"L", 0.11, 0.11, 0.12, 0}}, Finding::hidden, 10},
      // A dark, strongly coloured clean photo raises the tests in some channels only.
      {{{"R", 0.28, 0.31, 0.2, 0}, {"G", 0.0, 0.0, 0.0, 0}, {"B", 0.3, 0.3, 0.2, 0}},
       Finding::no_sign,
       0},
      {{{"R", 0.5, 0.5, 0.09, 0}, {"G", 0.5, 0.5, 0.5, 0}, {"B", 0.5, 0.5, 0.5, 0}},
       Finding::no_sign,
       0},
      // One test alone decides nothing: an estimate not given leaves the picture undecided, even
      // where the others are high or low.
      {{{"L", none, 1.0, 1.0, 0}}, Finding::unfit, 0},
      {{{"R", 0.0, 0.0, 0.0, 0}, {"G", 0.0, none, 0.0, 0}}, Finding::unfit, 0},
      {{{"L", none, none, none, none}}, Finding::unfit, 0},
      {{}, Finding::unfit, 0},
  };
  for (const Case &c : cases) {
    const analysis::Verdict verdict = analysis::judge(c.channels);
    EXPECT_EQ(verdict.finding, c.finding) << c.channels.size() << " channels";
    EXPECT_EQ(verdict.percent, c.percent);
  }
}

} // namespace
} // namespace kavlen
