#include "compress/huffman_only.hpp"

#include "compress/output_room.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kavlen::compress {

namespace {

// Blocks as long as zlib makes them in this mode: short enough that the codes follow the
// statistics of a few rows.
constexpr std::size_t block_bytes = 16384;

constexpr int end_of_block = 256;
constexpr int literal_symbols = 257;    // the bytes and the end of block; no lengths
constexpr int distance_symbols = 2;     // unused, but an inflater may want two codes
constexpr int length_code_symbols = 19; // the alphabet that encodes the code lengths
constexpr int longest_code = 15;
constexpr int longest_length_code = 7;

// The order in which the lengths of the code-length code are sent (RFC 1951, 3.2.7).
constexpr std::array<std::uint8_t, length_code_symbols> length_code_order = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Writes bits from the least significant end, as deflate packs them, into room that is known to
// be large enough.
class BitWriter {
public:
  explicit BitWriter(std::uint8_t *out) : out_(out) {}

  // count <= 32
  void put(std::uint32_t bits, int count) {
    pending_ |= std::uint64_t(bits) << held_;
    held_ += count;
    if (held_ >= 32) {
      for (int b = 0; b < 4; ++b)
        *out_++ = std::uint8_t(pending_ >> (8 * b));
      pending_ >>= 32;
      held_ -= 32;
    }
  }

  // Pads to a whole byte with zero bits and writes what is held.
  void align() {
    for (; held_ > 0; held_ -= 8, pending_ >>= 8)
      *out_++ = std::uint8_t(pending_);
    held_ = 0;
  }

  // The bytes in their codes: code | length << 16 for each byte value. Three codes of at most 15
  // bits join the fewer than 8 bits held in one 64-bit word, which is written whole; the room has
  // 8 bytes to spare past the end.
  void literals(std::span<const std::uint8_t> bytes, const std::array<std::uint32_t, 256> &codes) {
    flush_whole_bytes();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t code = codes[bytes[i + k]];
        pending_ |= std::uint64_t(code & 0xffff) << held_;
        held_ += int(code >> 16);
      }
      flush_whole_bytes();
    }
    for (; i < bytes.size(); ++i)
      put(codes[bytes[i]] & 0xffff, int(codes[bytes[i]] >> 16));
  }

  void bytes(std::span<const std::uint8_t> data) {
    std::copy(data.begin(), data.end(), out_);
    out_ += data.size();
  }

  std::uint8_t *end() const { return out_; }

private:
  // Writes the whole bytes held, 8 bytes at once; fewer than 8 bits stay held.
  void flush_whole_bytes() {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out_, &pending_, 8);
    } else {
      for (int b = 0; b < 8; ++b)
        out_[b] = std::uint8_t(pending_ >> (8 * b));
    }
    const int whole = held_ >> 3; // at most 7: fewer than 64 bits are ever held
    out_ += whole;
    pending_ >>= 8 * whole;
    held_ &= 7;
  }

  std::uint8_t *out_;
  std::uint64_t pending_ = 0;
  int held_ = 0;
};

// The lengths of an optimal prefix code for the counts, none longer than `longest`: 0 for symbols
// that do not occur. A symbol that occurs alone gets a partner of the same length 1, as inflaters
// want complete codes. When the optimal code is too long, the counts are halved (rounding up, so
// that none reaches 0) until it fits.
template <std::size_t n>
std::array<std::uint8_t, n> code_lengths(std::array<std::uint32_t, n> counts, int longest) {
  std::array<std::uint8_t, n> lengths{};
  std::array<int, n> symbols{};
  int used = 0;
  for (std::size_t s = 0; s < n; ++s)
    if (counts[s] > 0)
      symbols[std::size_t(used++)] = int(s);
  if (used == 1) {
    lengths[std::size_t(symbols[0])] = 1;
    lengths[symbols[0] == 0 ? 1 : 0] = 1;
  }
  if (used <= 1)
    return lengths;
  for (;;) {
    std::sort(symbols.begin(), symbols.begin() + used,
              [&](int a, int b) { return counts[std::size_t(a)] < counts[std::size_t(b)]; });
    // Huffman's merging with two queues: the leaves in order of count, then the merged nodes in
    // the order made, which is also in order of count. Nodes 0 .. used - 1 are the leaves.
    std::array<std::uint64_t, 2 * n> weight{};
    std::array<int, 2 * n> parent{};
    for (int i = 0; i < used; ++i)
      weight[std::size_t(i)] = counts[std::size_t(symbols[std::size_t(i)])];
    int next_leaf = 0, next_merged = used, made = used;
    const auto take_lightest = [&] {
      if (next_leaf < used && (next_merged == made ||
                               weight[std::size_t(next_leaf)] <= weight[std::size_t(next_merged)]))
        return next_leaf++;
      return next_merged++;
    };
    while (made < 2 * used - 1) {
      const int a = take_lightest(), b = take_lightest();
      weight[std::size_t(made)] = weight[std::size_t(a)] + weight[std::size_t(b)];
      parent[std::size_t(a)] = parent[std::size_t(b)] = made;
      ++made;
    }
    // Depths from the root down: a node's parent is always made after it.
    std::array<int, 2 * n> depth{};
    int deepest = 0;
    for (int node = made - 2; node >= 0; --node) {
      depth[std::size_t(node)] = depth[std::size_t(parent[std::size_t(node)])] + 1;
      if (node < used)
        deepest = std::max(deepest, depth[std::size_t(node)]);
    }
    if (deepest <= longest) {
      for (int i = 0; i < used; ++i)
        lengths[std::size_t(symbols[std::size_t(i)])] = std::uint8_t(depth[std::size_t(i)]);
      return lengths;
    }
    for (auto &count : counts)
      count = count ? (count + 1) / 2 : 0;
  }
}

// The canonical codes for the lengths (RFC 1951, 3.2.2), bit-reversed as deflate sends them:
// codes[s] for each of the n or fewer symbols that lengths covers.
template <std::size_t n>
std::array<std::uint16_t, n> canonical_codes(std::span<const std::uint8_t> lengths) {
  std::array<int, longest_code + 2> with_length{};
  for (auto length : lengths)
    ++with_length[length];
  with_length[0] = 0;
  std::array<int, longest_code + 2> next{};
  for (int bits = 1, code = 0; bits <= longest_code; ++bits) {
    code = (code + with_length[std::size_t(bits - 1)]) << 1;
    next[std::size_t(bits)] = code;
  }
  std::array<std::uint16_t, n> codes{};
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const int length = lengths[s];
    if (length == 0)
      continue;
    const int code = next[std::size_t(length)]++;
    int reversed = 0;
    for (int bit = 0; bit < length; ++bit)
      reversed |= ((code >> bit) & 1) << (length - 1 - bit);
    codes[s] = std::uint16_t(reversed);
  }
  return codes;
}

// One symbol of the code-length alphabet with its extra bits.
struct LengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// The code lengths in the code-length alphabet, runs shortened (RFC 1951, 3.2.7): 16 repeats the
// previous length 3 to 6 times, 17 and 18 give 3 to 10 and 11 to 138 zeros.
std::vector<LengthSymbol> run_length_symbols(std::span<const std::uint8_t> lengths) {
  std::vector<LengthSymbol> out;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t length = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == length)
      ++run;
    i += run;
    if (length == 0) {
      for (; run >= 11; run -= std::min<std::size_t>(run, 138))
        out.push_back({18, std::uint8_t(std::min<std::size_t>(run, 138) - 11)});
      if (run >= 3) {
        out.push_back({17, std::uint8_t(run - 3)});
        run = 0;
      }
    } else {
      out.push_back({length, 0});
      for (--run; run >= 3; run -= std::min<std::size_t>(run, 6))
        out.push_back({16, std::uint8_t(std::min<std::size_t>(run, 6) - 3)});
    }
    for (; run > 0; --run)
      out.push_back({length, 0});
  }
  return out;
}

constexpr int extra_bits(int length_symbol) {
  return length_symbol == 16 ? 2 : length_symbol == 17 ? 3 : length_symbol == 18 ? 7 : 0;
}

void write_stored(BitWriter &out, std::span<const std::uint8_t> block, bool last) {
  out.put(last ? 1 : 0, 3); // BFINAL, BTYPE 00
  out.align();
  const auto size = std::uint16_t(block.size());
  out.put(size | std::uint32_t(std::uint16_t(~size)) << 16, 32);
  out.bytes(block);
}

// How often each literal symbol occurs in the block: its bytes, and one end of block. Counted in
// four tables, as runs of one value would otherwise wait on their own increments.
std::array<std::uint32_t, literal_symbols> symbol_counts(std::span<const std::uint8_t> block) {
  std::array<std::array<std::uint32_t, 256>, 4> partial{};
  std::size_t i = 0;
  for (; i + 4 <= block.size(); i += 4)
    for (std::size_t k = 0; k < 4; ++k)
      ++partial[k][block[i + k]];
  for (; i < block.size(); ++i)
    ++partial[0][block[i]];
  std::array<std::uint32_t, literal_symbols> counts{};
  for (std::size_t value = 0; value < 256; ++value)
    counts[value] = partial[0][value] + partial[1][value] + partial[2][value] + partial[3][value];
  counts[end_of_block] = 1;
  return counts;
}

// One block in codes of its own, or stored when that is no larger.
void write_block(BitWriter &out, std::span<const std::uint8_t> block, bool last) {
  const auto counts = symbol_counts(block);
  const auto lengths = code_lengths(counts, longest_code);

  std::array<std::uint8_t, literal_symbols + distance_symbols> all_lengths{};
  std::copy(lengths.begin(), lengths.end(), all_lengths.begin());
  all_lengths[literal_symbols] = all_lengths[literal_symbols + 1] = 1;
  const auto header = run_length_symbols(all_lengths);
  std::array<std::uint32_t, length_code_symbols> header_counts{};
  for (const auto &item : header)
    ++header_counts[item.symbol];
  const auto header_lengths = code_lengths(header_counts, longest_length_code);
  int sent = length_code_symbols; // code-length lengths sent, at least 4
  while (sent > 4 && header_lengths[length_code_order[std::size_t(sent - 1)]] == 0)
    --sent;

  std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(sent);
  for (const auto &item : header)
    bits += header_lengths[item.symbol] + std::uint64_t(extra_bits(item.symbol));
  for (std::size_t s = 0; s < literal_symbols; ++s)
    bits += std::uint64_t(counts[s]) * lengths[s];
  // A stored block takes its header, up to 7 bits of padding, the two lengths and the bytes.
  if (bits >= 3 + 7 + 32 + 8 * std::uint64_t(block.size()))
    return write_stored(out, block, last);

  out.put(last ? 1 : 0, 1);
  out.put(2, 2); // dynamic Huffman codes
  out.put(literal_symbols - 257, 5);
  out.put(distance_symbols - 1, 5);
  out.put(std::uint32_t(sent - 4), 4);
  for (int i = 0; i < sent; ++i)
    out.put(header_lengths[length_code_order[std::size_t(i)]], 3);
  const auto header_codes = canonical_codes<length_code_symbols>(header_lengths);
  for (const auto &item : header) {
    out.put(header_codes[item.symbol], header_lengths[item.symbol]);
    out.put(item.extra, extra_bits(item.symbol));
  }
  const auto codes = canonical_codes<literal_symbols>(lengths);
  std::array<std::uint32_t, 256> byte_codes{};
  for (std::size_t value = 0; value < 256; ++value)
    byte_codes[value] = codes[value] | std::uint32_t(lengths[value]) << 16;
  out.literals(block, byte_codes);
  out.put(codes[end_of_block], lengths[end_of_block]);
}

} // namespace

std::vector<std::uint8_t> zlib_huffman_only(std::span<const std::uint8_t> data) {
  const std::size_t blocks =
      std::max<std::size_t>(1, (data.size() + block_bytes - 1) / block_bytes);
  // At worst every block is stored: up to 6 bytes before each, the zlib header, a last byte of
  // padding and the check value; and 8 bytes that whole words of codes may write past the end.
  const std::size_t bound = data.size() + 6 * blocks + 2 + 1 + 4 + 8;
  const OutputRoom room(bound);
  room.bytes[0] = 0x78; // deflate with a 32 KiB window
  room.bytes[1] = 0x01; // the fastest level; the check bits make 0x7801 a multiple of 31
  BitWriter out(room.bytes.get() + 2);
  if (data.empty())
    write_stored(out, data, true);
  for (std::size_t at = 0; at < data.size(); at += block_bytes) {
    const std::size_t size = std::min(block_bytes, data.size() - at);
    write_block(out, data.subspan(at, size), at + size == data.size());
  }
  out.align();
  const std::uint32_t check = libdeflate_adler32(1, data.data(), data.size());
  std::uint8_t *end = out.end();
  for (int shift = 24; shift >= 0; shift -= 8)
    *end++ = std::uint8_t(check >> shift);
  return room.take(end);
}

} // namespace kavlen::compress
