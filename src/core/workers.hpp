#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <sched.h>
#include <vector>

namespace kavlen {

// How many threads parallel work uses: the cores this process may run on, at least 1.
unsigned worker_count();

// Runs work on a thread of its own, started on another core than the caller's where the process
// may use one. A new thread otherwise often waits on its maker's core until the scheduler moves
// one of the two, which took 3 to 4 ms on a two-core machine: for short work beside the caller's
// own, most of the time it was to save.
std::jthread start_beside(std::function<void()> work);

// Where start_beside first holds its thread: the cores in `allowed` but the caller's core `here`,
// or none (no advice) when that leaves no core or `here` is unknown (negative).
std::optional<cpu_set_t> cores_beside(const cpu_set_t &allowed, int here);

// Calls task(index) once for every index below count, on up to worker_count() threads. After a
// failure no further task starts; the failure of the lowest index is rethrown once all are done.
void for_each_index(std::size_t count, const std::function<void(std::size_t index)> &task);

// Makes results 0 .. count - 1 with make(index) on up to worker_count() threads and hands each to
// consume(index, result) on the calling thread, in index order, as soon as it and those before it
// are ready. At most `window` results are made ahead of the one consume waits for (by default one
// per thread), so memory stays flat however large count is. The first failure in index order, of
// make or consume, stops the work and is rethrown: an index above a failed one is not started, and
// one below it is finished and consumed first, as if everything had run in order on one thread.
template <class Result>
void make_in_order(std::size_t count, const std::function<Result(std::size_t index)> &make,
                   const std::function<void(std::size_t index, Result &&result)> &consume,
                   std::size_t window = 0) {
  const std::size_t threads = std::min<std::size_t>(worker_count(), count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      consume(i, make(i));
    return;
  }
  if (window == 0)
    window = threads;

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;        // the next index to start
  std::size_t consumed = 0;    // results handed to consume so far
  std::size_t stop_at = count; // no index from here on starts (set by a failure)
  std::map<std::size_t, std::variant<Result, std::exception_ptr>> ready;

  auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return next >= stop_at || next < consumed + window; });
      if (next >= stop_at)
        return;
      const std::size_t index = next++;
      lock.unlock();
      std::variant<Result, std::exception_ptr> outcome;
      try {
        outcome.template emplace<0>(make(index));
      } catch (...) {
        outcome.template emplace<1>(std::current_exception());
      }
      lock.lock();
      if (outcome.index() == 1)
        stop_at = std::min(stop_at, index + 1);
      ready.emplace(index, std::move(outcome));
      changed.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 0; t < threads; ++t)
    helpers.emplace_back(work);

  std::exception_ptr failure;
  for (std::size_t i = 0; i < count && !failure; ++i) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ready.count(i) > 0; });
    auto node = ready.extract(i);
    lock.unlock();
    if (auto *error = std::get_if<1>(&node.mapped())) {
      failure = *error;
      break;
    }
    try {
      consume(i, std::get<0>(std::move(node.mapped())));
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    ++consumed;
    if (failure)
      stop_at = std::min(stop_at, next);
    changed.notify_all();
  }
  {
    std::lock_guard lock(mutex);
    stop_at = std::min(stop_at, next);
    changed.notify_all();
  }
  for (auto &helper : helpers)
    helper.join();
  if (failure)
    std::rethrow_exception(failure);
}

} // namespace kavlen
