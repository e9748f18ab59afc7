/*
 * Checks the helpers that spread indexed work over threads. make_in_order() makes results in
 * parallel but hands them to a consumer by rising index, within a window that limits how far
 * making runs ahead. The tests use sleeps to force awkward orders and atomics to count what the
 * makers did. The last test covers the choice of cores for a new thread.
 */
#include "core/workers.hpp"

#include "support/test_support.hpp"

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>

#include <sched.h>

namespace kavlen {
namespace {

TEST(workers, results_are_consumed_in_order_whatever_order_they_are_made_in) {
  // A plain vector without a lock, so the test relies on consumer calls not overlapping.
  std::vector<std::size_t> consumed;
  make_in_order<std::string>(
      20,
      [](std::size_t i) {
        // Early indices take longest, so later ones are made first.
        std::this_thread::sleep_for(std::chrono::microseconds((20 - i) * 200));
        return std::to_string(i);
      },
      [&](std::size_t i, std::string &&made) {
        EXPECT_EQ(made, std::to_string(i));
        consumed.push_back(i);
      });
  std::vector<std::size_t> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(consumed, expected);
}

TEST(workers, no_more_than_the_window_is_made_ahead) {
  std::atomic<std::size_t> made{0};
  std::atomic<std::size_t> consumed{0};
  std::atomic<std::size_t> most_ahead{0};
  make_in_order<int>(
      50,
      [&](std::size_t) {
        // Counts this item too, and those handed over whose consumer has not yet finished.
        const std::size_t ahead = ++made - consumed;
        // Raises the maximum atomically: a failed exchange reloads seen, and the loop ends once
        // another thread has stored a value at least as high.
        for (std::size_t seen = most_ahead;
             ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead);) {
        }
        return 0;
      },
      [&](std::size_t, int &&) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ++consumed;
      },
      3);
  // The extra one allows for the item being consumed, which is counted as consumed only after the
  // sleep.
  EXPECT_LE(most_ahead.load(), 3u + 1);
  EXPECT_EQ(consumed.load(), 50u);
}

// The lowest failing index decides, as if the work had run in order on one thread: later
// indices are not started, earlier ones are finished and consumed.
TEST(workers, the_lowest_failure_wins_and_stops_later_work) {
  // Which thread gets ahead varies, so the race is run many times.
  for (int run = 0; run < 20; ++run) {
    std::atomic<std::size_t> started_past_failure{0};
    std::vector<std::size_t> consumed;
    try {
      // The window of 20 lets index 12 be made while 7 is still unfinished.
      make_in_order<int>(
          40,
          [&](std::size_t i) {
            if (i > 12)
              ++started_past_failure;
            if (i == 7) {
              std::this_thread::sleep_for(std::chrono::milliseconds(3)); // 12 fails first
              throw Error("cover 7");
            }
            if (i == 12)
              throw Error("cover 12");
            return int(i);
          },
          [&](std::size_t i, int &&) { consumed.push_back(i); }, 20);
      ADD_FAILURE() << "no failure";
    } catch (const Error &error) {
      EXPECT_STREQ(error.what(), "cover 7");
    }
    // Everything below 7 is still delivered although 12 failed earlier, and 7 itself never reaches
    // the consumer.
    EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    // Items already under way when 12 fails may still run, about one for each worker.
    EXPECT_LE(started_past_failure.load(), worker_count() + 1u);
  }
}

TEST(workers, a_failing_consumer_stops_the_work) {
  std::atomic<std::size_t> made{0};
  EXPECT_ERROR(make_in_order<int>(
                   1000, [&](std::size_t) { return int(++made); },
                   [](std::size_t i, int &&) {
                     if (i == 3)
                       throw Error("disk full");
                   }),
               "disk full");
  // Far below 1000: only the few items made ahead of index 3 may exist when the consumer throws.
  EXPECT_LT(made.load(), 20u);
}

TEST(workers, for_each_index_reports_the_lowest_failure_after_all_are_done) {
  std::atomic<int> ran{0};
  EXPECT_ERROR(for_each_index(6,
                              [&](std::size_t i) {
                                ++ran;
                                // Either index may throw first, but the error of index 1 must be
                                // the one reported.
                                if (i == 4 || i == 1)
                                  throw Error("index " + std::to_string(i));
                              }),
               "index 1");
  EXPECT_GE(ran.load(), 2);
  EXPECT_GE(worker_count(), 1u);
}

TEST(workers, work_is_placed_beside_the_caller_where_another_core_is_allowed) {
  const auto set_of = [](std::initializer_list<int> cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores)
      CPU_SET(core, &set);
    return set;
  };
  // Lists the cores of the set as a vector, empty when cores_beside() gives no advice.
  const auto beside = [](const cpu_set_t &allowed, int here) {
    std::vector<int> cores;
    if (const auto set = cores_beside(allowed, here))
      for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &*set))
          cores.push_back(core);
    return cores;
  };
  EXPECT_EQ(beside(set_of({0, 1}), 0), std::vector<int>{1});
  // Of cores 0, 2 and 3 the caller's own, 2, is left out.
  EXPECT_EQ(beside(set_of({0, 2, 3}), 2), (std::vector<int>{0, 3}));
  EXPECT_TRUE(beside(set_of({1}), 1).empty());     // the only core: no advice
  EXPECT_TRUE(beside(set_of({0, 1}), -1).empty()); // the caller's core unknown
  EXPECT_TRUE(beside(set_of({0, 1}), 5).empty());  // the caller runs outside the set

  // The work runs, and once placed is free to go wherever the process may.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Stays 0 if the query in the thread fails, so the comparison below fails too. Joining before
  // the read makes a plain int enough.
  int allowed = 0;
  start_beside([&allowed] {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
      allowed = CPU_COUNT(&cpus);
  }).join();
  // Equal counts show that the thread is not left confined to the cores it was started on.
  EXPECT_EQ(allowed, CPU_COUNT(&all));
}

} // namespace
} // namespace kavlen
