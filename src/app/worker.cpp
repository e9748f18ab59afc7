/*
 * Runs one callable at a time on its own thread and returns its result as a queued Qt call on
 * receiver_. start() sets the flags before the thread exists, the thread clears running_ as soon
 * as the work has returned or thrown, and busy_ falls later, when the queued closure runs just
 * before finished. Because of that gap stop_by() can see the end of the work while no event loop
 * is turning.
 */
#include "app/worker.hpp"

#include <exception>
#include <stdexcept>

namespace kavlen::app {

Worker::~Worker() {
  cancel_ = true;
  if (thread_.joinable())
    thread_.join();
}

void Worker::start(std::function<Outcome()> work, std::function<void(const Outcome &)> finished) {
  if (busy_)
    throw std::logic_error("the worker is already busy");
  if (thread_.joinable())
    thread_.join(); // the previous work has posted its end, so it is done or about to be
  busy_ = true;
  cancel_ = false;
  running_ = true;
  thread_ = std::thread([this, work = std::move(work), finished = std::move(finished)] {
    Outcome outcome;
    try {
      outcome = work();
    } catch (...) {
      outcome = [failure = std::current_exception()] { std::rethrow_exception(failure); };
    }
    running_ = false;
    // busy_ is a plain bool, so it is cleared in the queued closure and not on the worker thread.
    // It falls before finished is called, so finished may itself call start().
    post([this, outcome = std::move(outcome), finished] {
      busy_ = false;
      // Calling an empty std::function throws, so work that returned no outcome is given one that
      // does nothing.
      finished(outcome ? outcome : Outcome([] {}));
    });
  });
}

bool Worker::stop_by(std::chrono::steady_clock::time_point deadline) {
  cancel_ = true;
  while (running_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !running_;
}

void Worker::post(std::function<void()> update) {
  QMetaObject::invokeMethod(&receiver_, std::move(update), Qt::QueuedConnection);
}

} // namespace kavlen::app
