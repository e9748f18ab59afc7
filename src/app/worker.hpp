#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace kavlen::app {

// Runs one piece of work at a time on a thread of its own and hands what it has to show back to
// the GUI thread through the event queue, in the order it was posted. Widgets are touched only
// by what arrives on the GUI thread.
class Worker {
public:
  // What the work leaves for the GUI thread to do: show its result, or rethrow its failure.
  using Outcome = std::function<void()>;

  Worker() = default;
  ~Worker(); // cancels the work and waits for it; what it posted is dropped
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  bool busy() const { return busy_; }

  // Runs work on the worker thread. Its outcome, or an outcome that rethrows what it threw,
  // reaches `finished` on the GUI thread after everything the work posted. Only when idle.
  void start(std::function<Outcome()> work, std::function<void(const Outcome &)> finished);

  // From the work: runs update on the GUI thread.
  void post(std::function<void()> update);

  // Asks the work to stop; it looks at cancelled() between its steps.
  void cancel() { cancel_ = true; }
  // Asks the work to stop and waits for it until `deadline`; true when none is running then. For
  // the end of the program, when nothing the work posts will run any more.
  bool stop_by(std::chrono::steady_clock::time_point deadline);
  const std::atomic<bool> &cancelled() const { return cancel_; }

private:
  QObject receiver_; // lives on the GUI thread: what is posted runs in its events
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> running_{false}; // from start() until the work has returned
  bool busy_ = false;
};

} // namespace kavlen::app
