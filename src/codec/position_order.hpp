#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::codec {

// Throws Error when the key is not valid UTF-8 text (stray continuation bytes, truncated
// sequences, overlong forms, surrogate code points, values above U+10FFFF), naming the offset.
void check_key(std::string_view key);

// The order in which n channel bytes carry payload groups: a permutation of 0 .. n - 1 that
// depends only on the key's UTF-8 bytes and n. An empty key gives the identity order.
// Throws Error when the key is not valid UTF-8 or n exceeds 2^32.
std::vector<std::uint32_t> position_order(std::string_view key, std::uint64_t n);

// The inverse of position_order(key, n): entry p is the t with position_order(key, n)[t] = p,
// the payload group that channel byte p carries. Computed at about the cost of the order itself.
std::vector<std::uint32_t> inverse_position_order(std::string_view key, std::uint64_t n);

// The exchanges that make position_order(key, n) from the identity, in the order they are made:
// draw k (at most n - 1 - k) is the entry that entry n - 1 - k trades places with. n - 1 of them,
// or none for an empty key or n of 0 or 1. make() works them out on one thread while
// put_in_key_order, on another, takes each as soon as it is made: the exchanges need the draws in
// the order they are made, so the two overlap.
class ShuffleDraws {
public:
  // Throws as position_order.
  ShuffleDraws(std::string_view key, std::uint64_t n);
  ShuffleDraws(const ShuffleDraws &) = delete;
  ShuffleDraws &operator=(const ShuffleDraws &) = delete;

  // Once only. An error is kept and thrown to those who wait for the draws.
  void make() noexcept;
  // Asks make() to stop early, from any thread: those waiting for draws then get an Error.
  void stop() { stopping_.store(true, std::memory_order_relaxed); }
  // Makes a set flag stop make() as stop() does, and put_in_key_order with it. Before make().
  void stop_when(const std::atomic<bool> *flag) { stop_flag_ = flag; }
  bool stop_asked() const {
    return stopping_.load(std::memory_order_relaxed) ||
           (stop_flag_ && stop_flag_->load(std::memory_order_relaxed));
  }
  // Throws Error once a stop is asked: for work that goes with the draws and stops with them.
  void check_stop() const;
  std::uint64_t values() const { return n_; }
  std::size_t size() const { return count_; }
  // Blocks until more than `made` draws are ready (made below size()) and returns those that
  // are; throws the error that stopped make().
  std::span<const std::uint32_t> wait_past(std::size_t made) const;

private:
  std::string key_;
  std::uint64_t n_;
  std::size_t count_;
  std::unique_ptr<std::uint32_t[]> draws_;
  static constexpr std::size_t failed = SIZE_MAX;
  std::atomic<std::size_t> made_{0}; // published with release; `failed` once error_ is set
  std::exception_ptr error_;
  std::atomic<bool> stopping_{false};
  const std::atomic<bool> *stop_flag_ = nullptr;
};

// Puts values in a key's order: afterwards values[t] is what values[position_order(key,
// values.size())[t]] was. Takes each draw as soon as it is made. Throws Error when the draws are
// for another number of values, and the error that stopped their making; stops, with that error,
// once the draws are asked to stop.
void put_in_key_order(std::span<std::uint8_t> values, const ShuffleDraws &draws);

// Inverse orders for one key, each made once and shared: the pages of a document are mostly of
// one size, and so share one order. Safe to use from several threads at once; a thread that asks
// for an order being made waits for it. Keeps the most recent order only.
class InverseOrders {
public:
  explicit InverseOrders(std::string key) : key_(std::move(key)) {}
  const std::string &key() const { return key_; }
  // inverse_position_order(key(), n), made or shared. Throws as it does.
  std::shared_ptr<const std::vector<std::uint32_t>> get(std::uint64_t n);

private:
  std::string key_;
  std::mutex mutex_;
  std::uint64_t n_ = 0;
  std::shared_future<std::shared_ptr<const std::vector<std::uint32_t>>> order_;
};

} // namespace kavlen::codec
