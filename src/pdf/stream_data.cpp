#include "pdf/stream_data.hpp"

#include "core/error.hpp"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace kavlen::pdf {

namespace {

// Keeps at most `limit` bytes of what qpdf gives: the bound is checked as the data arrives, so a
// stream that inflates far past it stops early.
class BoundedSink : public Pipeline {
public:
  explicit BoundedSink(std::size_t limit = SIZE_MAX)
      : Pipeline("bounded image data", nullptr), limit_(limit) {}
  void reserve(std::size_t bytes) { bytes_.reserve(std::min(bytes, limit_)); }
  void write(unsigned char const *data, size_t len) override {
    if (len > limit_ - bytes_.size()) {
      overflow_ = true;
      throw std::length_error("image data exceeds its declared size");
    }
    bytes_.insert(bytes_.end(), data, data + len);
  }
  void finish() override {}
  bool overflow() const { return overflow_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
  std::size_t limit_;
  std::vector<std::uint8_t> bytes_;
  bool overflow_ = false;
};

struct Piped {
  std::vector<std::uint8_t> data;
  bool complete = false;
};

Piped pipe_bounded(QPDFObjectHandle stream, std::size_t limit, const std::string &what,
                   const std::string &too_long) {
  BoundedSink sink(limit);
  bool filtered = false;
  const bool complete =
      stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
  if (sink.overflow())
    throw Error(too_long);
  if (!filtered && !stream.getDict().getKey("/Filter").isNull())
    throw Error(what);
  return {sink.take(), complete};
}

} // namespace

std::size_t with_slack(std::size_t expected) { return expected + expected / 16 + 4096; }

std::vector<std::uint8_t> raw_data(QPDFObjectHandle stream) {
  // /Length sizes the buffer once. It is only a hint: a wrong one costs a regrowth, and the cap
  // keeps a damaged one from reserving more than a large page needs.
  BoundedSink sink;
  auto length = stream.getDict().getKey("/Length");
  constexpr long long most_reserved = 1LL << 28;
  if (length.isInteger() && length.getIntValue() > 0)
    sink.reserve(std::size_t(std::min(length.getIntValue(), most_reserved)));
  if (!stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, false, false))
    throw Error("its data cannot be read");
  return sink.take();
}

std::vector<std::uint8_t> bounded_data(const QPDFObjectHandle &stream, std::size_t limit,
                                       const std::string &cannot_decode,
                                       const std::string &too_long) {
  return pipe_bounded(stream, limit, cannot_decode, too_long).data;
}

std::vector<std::uint8_t> decoded_data(const QPDFObjectHandle &stream, std::size_t expected) {
  Piped piped = pipe_bounded(
      stream, with_slack(expected), "its filters or their parameters cannot be decoded",
      "its data decodes to more than the declared " + std::to_string(expected) + " bytes");
  if (piped.data.size() < expected)
    throw Error(std::string(piped.complete ? "its data ends" : "its data is damaged") + " after " +
                std::to_string(piped.data.size()) + " of the declared " + std::to_string(expected) +
                " bytes");
  piped.data.resize(expected);
  return std::move(piped.data);
}

int integer_entry(QPDFObjectHandle dict, const char *key, int fallback) {
  auto value = dict.getKey(key);
  if (!value.isInteger())
    return fallback;
  const long long v = value.getIntValue();
  return v < INT_MIN || v > INT_MAX ? fallback : int(v);
}

} // namespace kavlen::pdf
