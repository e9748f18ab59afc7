/*
 * Checks how command-line words are sorted into options, values and operands against a small table
 * of option specs, and that mistakes raise UsageError with a telling message.
 */
#include "cli/args.hpp"

#include "support/test_support.hpp"

namespace kavlen::cli {
namespace {

// After the name come whether the option takes a value and whether it may be repeated; what is
// left out is false, so --fit is a plain flag.
const OptionSpec specs[] = {{"-o", true}, {"--bits", true}, {"--anchor", true, true}, {"--fit"}};

Args parse(std::vector<std::string> words) { return Args(words, specs); }

TEST(args, options_values_and_operands) {
  // Covers both ways to give a value, and "--", after which even a word with dashes is an operand.
  const Args args = parse({"a.png", "-o", "out.png", "--bits=3", "--anchor", "center", "--fit",
                           "--anchor", "top_left", "--", "--not-an-option"});
  EXPECT_EQ(args.value("-o"), "out.png");
  EXPECT_EQ(args.value("--bits"), "3");
  EXPECT_EQ(args.values("--anchor"), (std::vector<std::string>{"center", "top_left"}));
  EXPECT_TRUE(args.has("--fit"));
  EXPECT_FALSE(args.value("--missing").has_value());
  EXPECT_EQ(args.operands(), (std::vector<std::string>{"a.png", "--not-an-option"}));
}

TEST(args, mistakes_are_usage_errors) {
  struct Case {
    std::vector<std::string> words;
    const char *words_of_error;
  };
  const Case cases[] = {{{"--nope"}, "unknown option '--nope'"},
                        {{"-o"}, "needs a value"},
                        {{"--fit=yes"}, "takes no value"},
                        {{"--bits", "1", "--bits", "2"}, "given twice"}};
  for (const Case &c : cases) {
    try {
      parse(c.words);
      // Reached only when the parse throws nothing.
      ADD_FAILURE() << c.words_of_error;
    } catch (const UsageError &error) {
      EXPECT_NE(std::string(error.what()).find(c.words_of_error), std::string::npos)
          << error.what();
    }
  }
}

} // namespace
} // namespace kavlen::cli
