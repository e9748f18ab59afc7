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

// The stream's data as stored, with no filter decoded.
std::vector<std::uint8_t> raw_data(QPDFObjectHandle stream);

// The stream's data with every filter decoded, stopping as soon as it passes `limit` bytes.
// Throws Error `cannot_decode` when the filters cannot be decoded, `too_long` past the limit.
std::vector<std::uint8_t> bounded_data(const QPDFObjectHandle &stream, std::size_t limit,
                                       const std::string &cannot_decode,
                                       const std::string &too_long);

// The stream's data with every filter decoded: at least `expected` bytes, cut to that size.
// Throws Error saying how far the data got when it is short or damaged.
std::vector<std::uint8_t> decoded_data(const QPDFObjectHandle &stream, std::size_t expected);

// An integer entry of a dictionary, or fallback when it is missing, not an integer or out of range.
int integer_entry(QPDFObjectHandle dict, const char *key, int fallback);

} // namespace kavlen::pdf
