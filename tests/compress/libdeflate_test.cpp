#include "compress/libdeflate.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavlen {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pages are read with this: any zlib stream of exactly the size asked for, and nothing else.
TEST(inflate_zlib, gives_exactly_the_size_asked_for) {
  Bytes text;
  for (int i = 0; text.size() < 20000; ++i)
    text.insert(text.end(), {'p', 'a', 'g', 'e', ' ', std::uint8_t('0' + i % 10), '\n'});
  Bytes stream(compressBound(uLong(text.size())));
  uLongf length = uLongf(stream.size());
  ASSERT_EQ(::compress(stream.data(), &length, text.data(), uLong(text.size())), Z_OK);
  stream.resize(length);
  Bytes out(text.size());
  EXPECT_TRUE(compress::inflate_zlib(stream, out));
  EXPECT_EQ(out, text);
  for (const std::size_t size : {text.size() - 1, text.size() + 1}) {
    Bytes other(size);
    EXPECT_FALSE(compress::inflate_zlib(stream, other)) << size << " bytes";
  }
  Bytes bad_check = stream;
  bad_check.back() ^= 1;
  EXPECT_FALSE(compress::inflate_zlib(bad_check, out));
  EXPECT_FALSE(compress::inflate_zlib(std::span(stream).first(stream.size() / 2), out));
}

// The bound admits the most compressible data there is, a long run of one byte at zlib's best,
// and refuses a tenth more than that.
TEST(can_inflate_to, holds_for_the_longest_run) {
  const Bytes run(std::size_t(8) << 20, 0);
  Bytes stream(compressBound(uLong(run.size())));
  uLongf length = uLongf(stream.size());
  ASSERT_EQ(compress2(stream.data(), &length, run.data(), uLong(run.size()), Z_BEST_COMPRESSION),
            Z_OK);
  EXPECT_TRUE(compress::can_inflate_to(length, double(run.size())));
  EXPECT_FALSE(compress::can_inflate_to(length, double(run.size()) * 1.1));
}

TEST(crc32, is_the_png_checksum) {
  const std::string text = "123456789";
  EXPECT_EQ(
      compress::crc32(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size())),
      0xcbf43926u);
}

} // namespace
} // namespace kavlen
