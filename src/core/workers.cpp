#include "core/workers.hpp"

#include <atomic>
#include <future>

#include <pthread.h>

namespace kavlen {

unsigned worker_count() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
    return unsigned(std::max(1, CPU_COUNT(&cpus)));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::jthread start_beside(std::function<void()> work) {
  cpu_set_t allowed; // what the new thread inherits
  const bool known = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
  // The work waits until the thread is placed: begun on this core, it would run here first. Once
  // placed, it may go anywhere it could before.
  std::promise<void> placed;
  std::jthread thread([ready = placed.get_future(), allowed, known, work = std::move(work)] {
    ready.wait();
    if (known)
      (void)pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    work();
  });
  if (const auto elsewhere = known ? cores_beside(allowed, sched_getcpu()) : std::nullopt)
    // only advice: a refusal leaves the thread where it is
    (void)pthread_setaffinity_np(thread.native_handle(), sizeof *elsewhere, &*elsewhere);
  placed.set_value();
  return thread;
}

std::optional<cpu_set_t> cores_beside(const cpu_set_t &allowed, int here) {
  if (here < 0 || !CPU_ISSET(here, &allowed))
    return std::nullopt;
  cpu_set_t elsewhere = allowed;
  CPU_CLR(here, &elsewhere);
  if (CPU_COUNT(&elsewhere) == 0)
    return std::nullopt;
  return elsewhere;
}

void for_each_index(std::size_t count, const std::function<void(std::size_t index)> &task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(count);
  auto work = [&] {
    for (std::size_t i = next++; i < count && !failed; i = next++) {
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
        failed = true;
      }
    }
  };
  const std::size_t threads = std::min<std::size_t>(worker_count(), count);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t)
    helpers.emplace_back(work);
  work();
  for (auto &helper : helpers)
    helper.join();
  for (auto &error : errors)
    if (error)
      std::rethrow_exception(error);
}

} // namespace kavlen
