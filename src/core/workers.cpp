#include "core/workers.hpp"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace kavlen {

void for_each_on_two_threads(std::size_t count,
                             const std::function<void(int worker, std::size_t index)> &task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(count);
  auto work = [&](int worker) {
    for (std::size_t i = next++; i < count && !failed; i = next++) {
      try {
        task(worker, i);
      } catch (...) {
        errors[i] = std::current_exception();
        failed = true;
      }
    }
  };
  if (count > 1) {
    std::thread helper(work, 1);
    work(0);
    helper.join();
  } else {
    work(0);
  }
  for (auto &error : errors)
    if (error)
      std::rethrow_exception(error);
}

} // namespace kavlen
