#include "pdf/stream_data.hpp"

#include "compress/libdeflate.hpp"
#include "core/error.hpp"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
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
  bool filtered = false; // whether qpdf could decode the filters with their parameters
  bool complete = false;
  bool overflow = false; // stopped at the limit
};

Piped pipe_bounded(QPDFObjectHandle stream, std::size_t limit) {
  BoundedSink sink(limit);
  Piped piped;
  try {
    piped.complete =
        stream.pipeStreamData(&sink, &piped.filtered, 0, qpdf_dl_specialized, true, false);
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &) {
    // Data given from memory reaches the filters without qpdf's own catching: damaged data, or
    // the sink at its limit, ends the decoding here.
    piped.complete = false;
  }
  piped.overflow = sink.overflow();
  piped.data = sink.take();
  return piped;
}

// Lets go of what a stream of one layer's data holds, also when the decoding fails: the stream
// lives as long as the document.
struct LetGo {
  QPDFObjectHandle stream;
  ~LetGo() {
    try {
      stream.replaceStreamData(std::string(), QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
    } catch (...) { // out of memory for an empty buffer: nothing is left to let go of
    }
  }
};

} // namespace

std::size_t with_slack(std::size_t expected) { return expected + expected / 16 + 4096; }

std::vector<std::string> filter_names(QPDFObjectHandle dict) {
  auto filter = dict.getKey("/Filter");
  std::vector<std::string> names;
  if (filter.isName())
    names.push_back(filter.getName());
  else if (filter.isArray())
    for (auto &item : filter.getArrayAsVector())
      names.push_back(item.isName() ? item.getName() : "");
  else if (!filter.isNull())
    names.push_back("");
  for (auto &name : names)
    if (name.empty())
      throw Error("its /Filter entry is malformed");
  return names;
}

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

Decoded decode_filters(QPDFObjectHandle stream, std::vector<std::uint8_t> raw,
                       std::size_t undecoded, std::size_t limit, const std::string &cannot_decode,
                       const std::string &too_long) {
  auto dict = stream.getDict();
  const auto names = filter_names(dict);
  const std::size_t layers = names.size() - std::min(undecoded, names.size());
  auto parms = dict.getKey("/DecodeParms");
  if (parms.isArray() && parms.getArrayNItems() == 0)
    parms = QPDFObjectHandle::newNull();
  // As qpdf reads them: one entry for each filter, or one dictionary for all of them.
  if (parms.isArray() && std::size_t(parms.getArrayNItems()) != names.size())
    throw Error(cannot_decode);
  const std::uint64_t stored = raw.size();
  std::uint64_t left = compress::inflation_bound(stored);
  Decoded decoded{std::move(raw), true};
  // qpdf decodes a chain of filters as one stream, and only its end is seen here: each layer is
  // decoded on its own instead, so that what a layer in the middle gives is counted too.
  LetGo layer{QPDFObjectHandle::newStream(stream.getOwningQPDF())};
  for (std::size_t i = 0; i < layers; ++i) {
    if (names[i] == "/Crypt") // decrypted as it was read
      continue;
    layer.stream.replaceStreamData(
        [&decoded](Pipeline *to) {
          if (!decoded.data.empty())
            to->write(decoded.data.data(), decoded.data.size());
          to->finish();
        },
        QPDFObjectHandle::newName(names[i]), parms.isArray() ? parms.getArrayItem(int(i)) : parms);
    const bool last = i + 1 == layers;
    const std::uint64_t room = last ? std::min<std::uint64_t>(left, limit) : left;
    Piped piped = pipe_bounded(layer.stream, std::size_t(room));
    if (!piped.filtered)
      throw Error(cannot_decode);
    if (piped.overflow && room < left)
      throw Error(too_long);
    if (piped.overflow)
      throw Error("its " + std::to_string(stored) + " bytes of data decode to more than " +
                  std::to_string(compress::inflation_bound(stored)) +
                  " bytes, more than data of that size may give");
    left -= piped.data.size();
    decoded = {std::move(piped.data), decoded.complete && piped.complete};
  }
  if (decoded.data.size() > limit) // stored as it is
    throw Error(too_long);
  return decoded;
}

void check_room(std::uint64_t stored, std::uint64_t bytes, const std::string &pixels) {
  if (bytes > compress::inflation_bound(stored))
    throw Error("its " + std::to_string(stored) + " bytes of data cannot hold " + pixels);
}

std::vector<std::uint8_t> bounded_data(const QPDFObjectHandle &stream, std::size_t limit,
                                       const std::string &cannot_decode,
                                       const std::string &too_long) {
  return decode_filters(stream, raw_data(stream), 0, limit, cannot_decode, too_long).data;
}

std::vector<std::uint8_t> decoded_data(const QPDFObjectHandle &stream,
                                       std::vector<std::uint8_t> raw, std::size_t expected) {
  Decoded decoded = decode_filters(stream, std::move(raw), 0, with_slack(expected),
                                   "its filters or their parameters cannot be decoded",
                                   "its data decodes to more than the declared " +
                                       std::to_string(expected) + " bytes");
  if (decoded.data.size() < expected)
    throw Error(std::string(decoded.complete ? "its data ends" : "its data is damaged") +
                " after " + std::to_string(decoded.data.size()) + " of the declared " +
                std::to_string(expected) + " bytes");
  decoded.data.resize(expected);
  return std::move(decoded.data);
}

int integer_entry(QPDFObjectHandle dict, const char *key, int fallback) {
  auto value = dict.getKey(key);
  if (!value.isInteger())
    return fallback;
  const long long v = value.getIntValue();
  return v < INT_MIN || v > INT_MAX ? fallback : int(v);
}

} // namespace kavlen::pdf
