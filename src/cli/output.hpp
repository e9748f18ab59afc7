#pragma once

// The standard streams as kavlen-cli writes them: every write checked.

#include <array>
#include <ostream>
#include <streambuf>

namespace kavlen::cli {

// An output stream over a file descriptor that keeps the first write error: once a write fails,
// later output is dropped and error() tells why, so that a full disk or a closed device ends the
// command with a message instead of a silent, truncated result.
class CheckedStream : public std::ostream {
public:
  explicit CheckedStream(int descriptor);
  CheckedStream(const CheckedStream &) = delete;
  CheckedStream &operator=(const CheckedStream &) = delete;

  // Writes out what is held; returns 0, or the errno of the first write that failed.
  int finish();

private:
  class Buffer : public std::streambuf {
  public:
    explicit Buffer(int descriptor);
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool drain();
    int descriptor_;
    int error_ = 0;
    std::array<char, 1 << 16> held_{};
  };
  Buffer buffer_;
};

} // namespace kavlen::cli
