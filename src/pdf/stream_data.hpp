#pragma once

// Decoding of stream data for the reader: what qpdf's filters give, bounded in size.

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavlen::pdf {

// Some producers add a little after the samples; the decoders tolerate that much, but no more.
std::size_t with_slack(std::size_t expected);

// The filters a stream dictionary's /Filter entry names, in decoding order. Throws Error when the
// entry is malformed.
std::vector<std::string> filter_names(QPDFObjectHandle dict);

// The stream's data as stored, with no filter decoded.
std::vector<std::uint8_t> raw_data(QPDFObjectHandle stream);

// What a stream's filters decode its stored data to.
struct Decoded {
  std::vector<std::uint8_t> data;
  bool complete = false; // no layer found its data damaged or cut short
};

// The stored data `raw` of a stream (as raw_data gives it) decoded through its filters but the
// last `undecoded` ones, one layer at a time. What all the layers give counts against one budget,
// what the stored data may inflate to (inflation_bound): filters stacked on filters reach no
// further than one. The last layer also stops as soon as it passes `limit` bytes. Throws Error
// `cannot_decode` when a filter or its parameters cannot be decoded, `too_long` past the limit,
// and one saying so past the budget.
Decoded decode_filters(QPDFObjectHandle stream, std::vector<std::uint8_t> raw,
                       std::size_t undecoded, std::size_t limit, const std::string &cannot_decode,
                       const std::string &too_long);

// Refuses pixels that take more bytes than `stored` bytes of data may decode to, through all of
// their filters together (inflation_bound), before room for them is made: Error "its <stored>
// bytes of data cannot hold <pixels>".
void check_room(std::uint64_t stored, std::uint64_t bytes, const std::string &pixels);

// The stream's data with every filter decoded (decode_filters), stopping as soon as it passes
// `limit` bytes.
std::vector<std::uint8_t> bounded_data(const QPDFObjectHandle &stream, std::size_t limit,
                                       const std::string &cannot_decode,
                                       const std::string &too_long);

// The stored data `raw` of a stream with every filter decoded (decode_filters): at least
// `expected` bytes, cut to that size. Throws Error saying how far the data got when it is short
// or damaged.
std::vector<std::uint8_t> decoded_data(const QPDFObjectHandle &stream,
                                       std::vector<std::uint8_t> raw, std::size_t expected);

// An integer entry of a dictionary, or fallback when it is missing, not an integer or out of range.
int integer_entry(QPDFObjectHandle dict, const char *key, int fallback);

} // namespace kavlen::pdf
