#include "core/inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kavlen {

namespace {

constexpr int longest_code = 15;
constexpr int end_of_block = 256;
constexpr int most_literal_symbols = 286;
constexpr int most_distance_symbols = 30;
constexpr int length_code_symbols = 19;

// The order in which the lengths of the code-length code are sent (RFC 1951, 3.2.7).
constexpr std::array<std::uint8_t, length_code_symbols> length_code_order = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::uint64_t load_little_endian64(const std::uint8_t *bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big)
    word = __builtin_bswap64(word);
  return word;
}

// Reads bits from the least significant end of each byte, as deflate packs them. Past the end of
// the data it reads zero bits and counts them: whether any was used is checked at the end.
class BitReader {
public:
  explicit BitReader(std::span<const std::uint8_t> data)
      : next_(data.data()), end_(data.data() + data.size()) {}

  // Makes at least 56 bits available. The bits above those held are either zero or already the
  // right ones, so a whole word is or-ed in and only the bytes that fit are counted as read.
  void refill() {
    if (end_ - next_ >= 8) {
      bits_ |= load_little_endian64(next_) << held_;
      next_ += (63 - held_) >> 3;
      held_ |= 56;
      return;
    }
    for (; held_ < 56; held_ += 8) {
      if (next_ < end_)
        bits_ |= std::uint64_t(*next_++) << held_;
      else
        padding_ += 8;
    }
  }

  std::uint32_t peek() const { return std::uint32_t(bits_); }
  // count < 64
  void consume(int count) {
    bits_ >>= count;
    held_ -= count;
  }
  // count <= 16, with as many bits held.
  std::uint32_t take(int count) {
    const std::uint32_t value = peek() & ((1U << count) - 1);
    consume(count);
    return value;
  }

  // Whether a bit from past the end of the data was used.
  bool overran() const { return held_ < padding_; }

  // Drops the bits up to the next whole byte and gives the data from there; nothing once it has
  // overrun.
  std::span<const std::uint8_t> rest() {
    consume(held_ % 8);
    if (overran())
      return {};
    const std::uint8_t *at = next_ - (held_ - padding_) / 8;
    return {at, end_};
  }
  // Continues from the first byte of rest() not yet used.
  void resume(const std::uint8_t *at) {
    next_ = at;
    bits_ = 0;
    held_ = 0;
    padding_ = 0;
  }

private:
  const std::uint8_t *next_;
  const std::uint8_t *end_;
  std::uint64_t bits_ = 0;
  int held_ = 0;
  int padding_ = 0;
};

// A canonical Huffman code (RFC 1951, 3.2.2) given by its code lengths.
class Code {
public:
  // Whether the lengths make a complete code: every string of bits starts with a codeword.
  // Anything else (over-subscribed, incomplete, or a lone symbol) is left to a general inflater.
  bool assign(std::span<const std::uint8_t> lengths) {
    count_.fill(0);
    for (const std::uint8_t length : lengths)
      ++count_[length];
    count_[0] = 0;
    int left = 1;
    for (int length = 1; length <= longest_code; ++length) {
      left = 2 * left - count_[length];
      if (left < 0)
        return false;
    }
    if (left != 0)
      return false;
    std::array<std::uint16_t, longest_code + 1> offset{};
    for (int length = 1; length < longest_code; ++length)
      offset[length + 1] = std::uint16_t(offset[length] + count_[length]);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
      if (lengths[symbol] != 0)
        symbols_[offset[lengths[symbol]]++] = std::uint16_t(symbol);
    return true;
  }

  // One symbol, bit by bit; needs 15 bits held.
  int decode(BitReader &in) const {
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= longest_code; ++length) {
      code |= int(in.take(1));
      const int count = count_[length];
      if (code - first < count)
        return symbols_[std::size_t(index + code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1; // not reached for a complete code
  }

  // The codeword of every symbol with a length, bit-reversed as it arrives: visit(symbol,
  // reversed, length), in symbol order.
  template <class Visit>
  void each_codeword(std::span<const std::uint8_t> lengths, Visit visit) const {
    std::array<std::uint32_t, longest_code + 1> next{};
    std::uint32_t code = 0;
    for (int length = 1; length <= longest_code; ++length) {
      code = (code + count_[length - 1]) << 1;
      next[length] = code;
    }
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      const int length = lengths[symbol];
      if (length == 0)
        continue;
      const std::uint32_t codeword = next[length]++;
      std::uint32_t reversed = 0;
      for (int b = 0; b < length; ++b)
        reversed |= ((codeword >> b) & 1U) << (length - 1 - b);
      visit(int(symbol), reversed, length);
    }
  }

private:
  std::array<std::uint16_t, longest_code + 1> count_{};
  std::array<std::uint16_t, most_literal_symbols + most_distance_symbols> symbols_{};
};

// The literal code as a table over the next table_bits bits. An entry holds the bits its literals
// take in bits 0-5 (a shift count as it stands), their number in bits 6-7 and up to three
// literals in the bytes above; an entry of no literals sends the symbol to Code::decode: a
// codeword longer than the table, the end of the block, or a length. Ten bits hold about three
// literals of a photograph's residuals, and the table is filled again for every block: larger
// tables took longer to fill than they saved.
constexpr int table_bits = 10;
using LiteralTable = std::array<std::uint32_t, 1U << table_bits>;

void fill_table(const Code &code, std::span<const std::uint8_t> lengths, LiteralTable &table) {
  // First one symbol per entry: symbol | length << 16, or 0 for the start of a longer codeword.
  LiteralTable single{};
  code.each_codeword(lengths, [&](int symbol, std::uint32_t reversed, int length) {
    if (length > table_bits) {
      single[reversed & (table.size() - 1)] = 0;
      return;
    }
    for (std::uint32_t at = reversed; at < table.size(); at += 1U << length)
      single[at] = std::uint32_t(symbol) | std::uint32_t(length) << 16;
  });
  // Then as many literals as the bits of the entry hold whole. A codeword read from the entry's
  // upper bits with zeros above them is only the true one when it fits in the bits there are.
  for (std::uint32_t at = 0; at < table.size(); ++at) {
    std::uint32_t entry = 0;
    int used = 0, count = 0;
    while (count < 3) {
      const std::uint32_t next = single[at >> used];
      const std::uint32_t symbol = next & 0xffff;
      const int length = int(next >> 16);
      if (length == 0 || symbol >= end_of_block || used + length > table_bits)
        break;
      entry |= symbol << (8 * count);
      used += length;
      ++count;
    }
    table[at] = count == 0 ? 0 : entry << 8 | std::uint32_t(count) << 6 | std::uint32_t(used);
  }
}

// Reads a dynamic block's codes (RFC 1951, 3.2.7) into the literal table and code; false for
// anything but complete codes, or a distance code that is neither complete nor empty.
bool read_codes(BitReader &in, Code &literals, LiteralTable &table) {
  in.refill();
  const int literal_count = int(in.take(5)) + 257;
  const int distance_count = int(in.take(5)) + 1;
  const int length_code_count = int(in.take(4)) + 4;
  if (literal_count > most_literal_symbols || distance_count > most_distance_symbols)
    return false;
  std::array<std::uint8_t, length_code_symbols> length_code_lengths{};
  for (int i = 0; i < length_code_count; ++i) {
    in.refill();
    length_code_lengths[length_code_order[std::size_t(i)]] = std::uint8_t(in.take(3));
  }
  Code length_code;
  if (!length_code.assign(length_code_lengths))
    return false;

  std::array<std::uint8_t, most_literal_symbols + most_distance_symbols> lengths{};
  const int total = literal_count + distance_count;
  for (int i = 0; i < total;) {
    in.refill();
    const int symbol = length_code.decode(in);
    if (symbol < 16) {
      lengths[std::size_t(i++)] = std::uint8_t(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (symbol == 16) {
      if (i == 0)
        return false;
      value = lengths[std::size_t(i - 1)];
      repeat = 3 + int(in.take(2));
    } else if (symbol == 17) {
      repeat = 3 + int(in.take(3));
    } else {
      repeat = 11 + int(in.take(7));
    }
    if (repeat > total - i)
      return false;
    std::memset(lengths.data() + i, value, std::size_t(repeat));
    i += repeat;
  }

  const std::span<const std::uint8_t> literal_part(lengths.data(), std::size_t(literal_count));
  const std::span<const std::uint8_t> distance_part(lengths.data() + literal_count,
                                                    std::size_t(distance_count));
  Code distances;
  const bool no_distances =
      std::all_of(distance_part.begin(), distance_part.end(), [](auto l) { return l == 0; });
  if (lengths[end_of_block] == 0 || !literals.assign(literal_part) ||
      (!no_distances && !distances.assign(distance_part)))
    return false;
  fill_table(literals, literal_part, table);
  return true;
}

// Decodes a block's symbols up to its end into out from `at`; false at a length, or when the
// block would go past the end of out.
bool decode_literals(BitReader &in, const Code &literals, const LiteralTable &table,
                     std::uint8_t *&at, std::uint8_t *const end) {
  constexpr std::uint32_t mask = (1U << table_bits) - 1;
  static_assert(4 * table_bits <= 56);
  for (;;) {
    in.refill();
    // Four entries take at most 40 of the 56 bits, and write four bytes each, of which those
    // past their literals are written again by the next entry or lie within the room checked.
    if (end - at >= 16) {
      int round = 0;
      for (; round < 4; ++round) {
        const std::uint32_t entry = table[in.peek() & mask];
        if (entry == 0)
          break;
        std::uint32_t bytes = entry >> 8;
        if constexpr (std::endian::native == std::endian::big)
          bytes = __builtin_bswap32(bytes);
        std::memcpy(at, &bytes, 4);
        at += (entry >> 6) & 3;
        in.consume(int(entry & 63));
      }
      if (round == 4)
        continue;
      in.refill();
    }
    // One symbol with every check: near the end of out, or one the table does not hold.
    const std::uint32_t entry = table[in.peek() & mask];
    if (entry != 0) {
      const std::size_t count = (entry >> 6) & 3;
      if (std::size_t(end - at) < count)
        return false;
      for (std::size_t k = 0; k < count; ++k)
        *at++ = std::uint8_t(entry >> (8 + 8 * k));
      in.consume(int(entry & 63));
      continue;
    }
    const int symbol = literals.decode(in);
    if (symbol == end_of_block)
      return true;
    if (symbol < 0 || symbol > end_of_block || at == end)
      return false;
    *at++ = std::uint8_t(symbol);
  }
}

} // namespace

bool inflate_literals(std::span<const std::uint8_t> zlib, std::span<std::uint8_t> out) {
  // The zlib header: deflate with a window of at most 32 KiB, no preset dictionary, and a check.
  if (zlib.size() < 2 || (zlib[0] & 0x0f) != 8 || (zlib[0] >> 4) > 7 || (zlib[1] & 0x20) != 0 ||
      (zlib[0] * 256 + zlib[1]) % 31 != 0)
    return false;
  BitReader in(zlib.subspan(2));
  std::uint8_t *at = out.data();
  std::uint8_t *const end = out.data() + out.size();
  Code literals;
  LiteralTable table;
  for (bool last = false; !last;) {
    in.refill();
    last = in.take(1) != 0;
    const std::uint32_t type = in.take(2);
    if (type == 0) { // stored
      const std::span<const std::uint8_t> rest = in.rest();
      if (rest.size() < 4)
        return false;
      const std::size_t length = rest[0] | std::size_t(rest[1]) << 8;
      if ((rest[2] | std::size_t(rest[3]) << 8) != (~length & 0xffff) || rest.size() - 4 < length ||
          std::size_t(end - at) < length)
        return false;
      if (length > 0)
        std::memcpy(at, rest.data() + 4, length);
      at += length;
      in.resume(rest.data() + 4 + length);
    } else if (type == 2) {
      if (!read_codes(in, literals, table) || !decode_literals(in, literals, table, at, end))
        return false;
    } else {
      return false;
    }
    if (in.overran())
      return false;
  }
  const std::span<const std::uint8_t> rest = in.rest();
  if (at != end || rest.size() < 4)
    return false;
  const std::uint32_t check = std::uint32_t(rest[0]) << 24 | std::uint32_t(rest[1]) << 16 |
                              std::uint32_t(rest[2]) << 8 | rest[3];
  return libdeflate_adler32(1, out.data(), out.size()) == check;
}

} // namespace kavlen
