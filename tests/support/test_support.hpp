#pragma once

#include "core/error.hpp"
#include "core/image.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kavlen {
// GoogleTest prints a failing image as its size, mode and first bytes.
void PrintTo(const Image &image, std::ostream *out);
} // namespace kavlen

namespace kavlen::test {

// Runs statement and checks that it throws `type` (a kavlen::Error) whose message contains
// `words`.
#define EXPECT_ERROR_OF(type, statement, words)                                                    \
  do {                                                                                             \
    try {                                                                                          \
      statement;                                                                                   \
      ADD_FAILURE() << "expected " #type " containing \"" << (words) << "\"";                      \
    } catch (const ::kavlen::Error &error_) {                                                      \
      EXPECT_NE(dynamic_cast<const type *>(&error_), nullptr)                                      \
          << "not " #type ": " << error_.what();                                                   \
      EXPECT_NE(std::string(error_.what()).find(words), std::string::npos)                         \
          << "message: " << error_.what();                                                         \
    }                                                                                              \
  } while (0)

// Runs statement and checks that it throws kavlen::Error whose message contains `words`.
#define EXPECT_ERROR(statement, words) EXPECT_ERROR_OF(::kavlen::Error, statement, words)

using fixtures::noise_image;

// Runs body in a forked child whose files may not grow past `limit` bytes: writes beyond it
// fail with EFBIG ("File too large") instead of raising SIGXFSZ. Returns the text of what the
// body threw, or "" when it succeeded.
std::string with_file_size_limit(unsigned long limit, const std::function<void()> &body);

// A program and its arguments, ready for execv. Made before fork: a forked child of a process
// with threads must not allocate.
class Command {
public:
  Command(const std::string &program, const std::vector<std::string> &args);
  Command(const Command &) = delete;
  Command &operator=(const Command &) = delete;
  // Replaces the process with the program; exits 127 when it cannot.
  [[noreturn]] void exec();

private:
  std::vector<std::string> words_;
  std::vector<char *> argv_;
};

using fixtures::TempDir;

} // namespace kavlen::test
