/*
 * Checks how text of doubtful origin is made fit to show, by escaping or by replacing bytes that
 * are not UTF-8.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavlen {
namespace {

TEST(utf8, printable_escapes_what_a_terminal_would_act_on_and_keeps_the_rest) {
  // One literal is split after \x9b because a hex escape would otherwise take in the digit that
  // follows.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"photo 1.png", "photo 1.png"},
      {"Grüße × 2", "Grüße × 2"},
      {"/Im\x1b]0;pwned\x07\x1b[1m", "/Im\\x1b]0;pwned\\x07\\x1b[1m"},
      {"line\nbreak\tand\rreturn", "line\\nbreak\\tand\\rreturn"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "1m",
       "csi\\u009b1m"}, // U+009B, the 8-bit CSI
      {"bad\xff.png", "bad\\xff.png"},
      {"cut \xe2\x82", "cut \\xe2\\x82"}, // a sequence that ends too soon
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

TEST(utf8, invalid_bytes_are_replaced_one_each_and_valid_text_kept) {
  EXPECT_EQ(replace_invalid_utf8("bad\xff.png"), "bad\xef\xbf\xbd.png");
  EXPECT_EQ(replace_invalid_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(replace_invalid_utf8("Grüße"), "Grüße");
  // The sequence begun at offset 3 breaks at offset 5, where x stands in place of its third byte,
  // and that is the offset reported.
  EXPECT_EQ(invalid_utf8_offset("ok \xe2\x82x"), 5u);
  EXPECT_EQ(invalid_utf8_offset("Grüße"), std::nullopt);
}

} // namespace
} // namespace kavlen
