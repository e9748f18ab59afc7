#include "codec/balance.hpp"

#include "codec/stego.hpp"
#include "core/error.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kavlen::codec {

namespace {

constexpr std::size_t digest_start_bit = payload_header_bytes * 8;
constexpr std::size_t pixels_start_bit = payload_fixed_bytes * 8;

// The payload stream with the group values counted: the header, the digest (zeros here, and
// not counted) and the pixel bytes, with a spare zero byte for the reads of the last group.
class Payload {
public:
  Payload(const Image &secret, int n_bits)
      : n_bits_(n_bits), bytes_(payload_fixed_bytes + secret.pixels().size() + 1, 0),
        groups_((bytes_.size() - 1) * 8 / std::size_t(n_bits) +
                ((bytes_.size() - 1) * 8 % std::size_t(n_bits) != 0)) {
    const auto height = std::uint32_t(secret.height()), width = std::uint32_t(secret.width());
    for (std::size_t b = 0; b < 4; ++b) {
      bytes_[b] = std::uint8_t(height >> (24 - 8 * b));
      bytes_[4 + b] = std::uint8_t(width >> (24 - 8 * b));
    }
    bytes_[8] = secret.mode() == Mode::L ? 1 : 3;
    std::copy(secret.pixels().begin(), secret.pixels().end(),
              bytes_.begin() + std::ptrdiff_t(payload_fixed_bytes));
    std::size_t counted = 0;
    for (std::size_t t = 0; t < groups_; ++t)
      if (is_counted(t)) {
        ++counts_[group(t)];
        ++counted;
      }
    even_ = double(counted) / double(1 << n_bits);
    tolerance_ = std::max(1.0, even_ / 1000);
  }

  std::uint8_t pixel(std::size_t i) const { return bytes_[payload_fixed_bytes + i]; }

  // How much further from even the counts would be with pixel byte i set to value (negative:
  // closer): the change of the sum of squared distances from even.
  double change_if(std::size_t i, std::uint8_t value) {
    double distance = 0;
    for (const auto [group, count] : changes(i, value))
      distance += count * (2 * (counts_[group] - even_) + count);
    return distance;
  }

  void set(std::size_t i, std::uint8_t value) {
    for (const auto [group, count] : changes(i, value))
      counts_[group] += count;
    bytes_[payload_fixed_bytes + i] = value;
  }

  bool even() const {
    return std::all_of(counts_.begin(), counts_.begin() + (1 << n_bits_),
                       [&](double count) { return std::abs(count - even_) <= tolerance_; });
  }

private:
  // Groups that share bits with the digest are left out: the digest changes with every pixel.
  bool is_counted(std::size_t t) const {
    const std::size_t first = t * std::size_t(n_bits_), end = first + std::size_t(n_bits_);
    return end <= digest_start_bit || first >= pixels_start_bit;
  }

  std::size_t group(std::size_t t) const {
    const std::size_t bit = t * std::size_t(n_bits_);
    const unsigned bits = unsigned(bytes_[bit / 8]) << 8 | bytes_[bit / 8 + 1];
    return (bits >> (16 - n_bits_ - int(bit % 8))) & ((1U << n_bits_) - 1);
  }

  // What setting pixel byte i to value does to the counts: (group value, change of its count),
  // for at most 16 group values.
  struct Change {
    std::uint8_t group;
    std::int8_t count;
  };
  struct Changes {
    std::array<Change, 16> list;
    std::uint8_t size = 0;
    bool known = false;
    const Change *begin() const { return list.data(); }
    const Change *end() const { return list.data() + size; }
  };

  // Where groups lie within bytes (depths 1, 2 and 4), a byte's groups are its own, and the
  // changes depend on its old and new value alone: they are looked up, made once for each pair.
  const Changes &changes(std::size_t i, std::uint8_t value) {
    if (8 % n_bits_ != 0) {
      spanning_ = count_changes(i, value);
      return spanning_;
    }
    const std::uint8_t old = bytes_[payload_fixed_bytes + i];
    Changes &known = within_byte_[std::size_t(old) * 7 + std::size_t(value - old + 3)];
    if (!known.known)
      known = count_changes(i, value);
    return known;
  }

  Changes count_changes(std::size_t i, std::uint8_t value) {
    const std::size_t first_bit = pixels_start_bit + 8 * i;
    const std::size_t first = first_bit / std::size_t(n_bits_);
    const std::size_t last = std::min(groups_ - 1, (first_bit + 7) / std::size_t(n_bits_));
    std::uint8_t &byte = bytes_[payload_fixed_bytes + i];
    const std::uint8_t old = byte;
    std::array<int, 16> change{};
    for (std::size_t t = first; t <= last; ++t)
      change[group(t)] -= is_counted(t);
    byte = value;
    for (std::size_t t = first; t <= last; ++t)
      change[group(t)] += is_counted(t);
    byte = old;
    Changes changes;
    changes.known = true;
    for (std::size_t v = 0; v < change.size(); ++v)
      if (change[v] != 0)
        changes.list[changes.size++] = {std::uint8_t(v), std::int8_t(change[v])};
    return changes;
  }

  int n_bits_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Changes> within_byte_ = std::vector<Changes>(256 * 7); // old value, change + 3
  Changes spanning_;
  std::size_t groups_;
  std::array<double, 16> counts_{};
  double even_ = 0;
  double tolerance_ = 0;
};

} // namespace

Balance balance_secret(Image &secret, int n_bits) {
  check_bit_depth(n_bits);
  if (secret.mode() != Mode::L && secret.mode() != Mode::RGB)
    throw Error("only a grey or RGB secret can be balanced, not " +
                std::string(mode_name(secret.mode())));
  const auto pixels = secret.pixels();
  const std::size_t count = pixels.size();
  Payload payload(secret, n_bits);
  // The bytes are visited 64 apart, then again from one further on: the changes made until the
  // payload is even end up spread over the whole secret, and the walk stays one the processor
  // can fetch ahead for.
  constexpr std::size_t stride = 64;
  for (int largest = 1; largest <= 2 && !payload.even(); ++largest)
    for (std::size_t start = 0; start < stride && !payload.even(); ++start)
      for (std::size_t i = start; i < count && !payload.even(); i += stride) {
        const int original = pixels[i];
        int best_value = payload.pixel(i);
        double best_change = 0;
        for (int distance = 1; distance <= largest; ++distance)
          for (const int value : {original - distance, original + distance}) {
            if (value < 0 || value > 255 || value == payload.pixel(i))
              continue;
            const double change = payload.change_if(i, std::uint8_t(value));
            if (change < best_change) {
              best_change = change;
              best_value = value;
            }
          }
        if (best_value != payload.pixel(i))
          payload.set(i, std::uint8_t(best_value));
      }

  Balance balance;
  const std::size_t channels = secret.mode() == Mode::L ? 1 : 3;
  for (std::size_t pixel = 0; pixel < count; pixel += channels) {
    bool changed = false;
    for (std::size_t c = pixel; c < pixel + channels; ++c) {
      const int change = std::abs(int(payload.pixel(c)) - int(pixels[c]));
      changed = changed || change != 0;
      balance.largest_change = std::max(balance.largest_change, change);
      pixels[c] = payload.pixel(c);
    }
    balance.pixels_changed += changed;
  }
  return balance;
}

} // namespace kavlen::codec
