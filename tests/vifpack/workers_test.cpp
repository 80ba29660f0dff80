/*
 * Checks the worker helpers. workers_count takes KELO_THREADS when it is a whole number from 1 to
 * 256; otherwise it falls back to the processors this process may use, capped at WORKERS_MAX.
 * workers_for runs each task index once, with worker numbers below both the thread count and the
 * task count. workers_for_range covers a range once in nonempty pieces, never more pieces than
 * threads.
 */
#include "workers.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Counts the processors in this process's affinity mask, the fallback that workers_count is
// compared with.
unsigned affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return static_cast<unsigned>(CPU_COUNT(&set));
}

} // namespace

TEST(Workers, CountFromTheEnvironmentOrTheProcessors) {
  const unsigned processors = std::min(affinity_count(), WORKERS_MAX);
  struct Case {
    const char* value;
    unsigned expected;
  } cases[] = {{"3", 3},           {"1", 1},           {"256", 256},     {"0", processors},
               {"-2", processors}, {"4x", processors}, {"", processors}, {"257", processors}};
  for (const Case& c : cases) {
    setenv("KELO_THREADS", c.value, 1);
    EXPECT_EQ(workers_count(), c.expected) << "\"" << c.value << "\"";
  }
  unsetenv("KELO_THREADS");
  EXPECT_EQ(workers_count(), processors);
}

TEST(Workers, EveryTaskRunsOnceOnTheThreadsAsked) {
  for (unsigned threads : {1u, 4u, 50u}) {
    const std::size_t count = 1000;
    std::vector<std::atomic<int>> runs(count);
    workers_for(count, threads, [&](std::size_t i, unsigned worker) {
      ++runs[i];
      EXPECT_LT(worker, threads);
    });
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(runs[i], 1) << i;
  }
  // Fewer tasks than threads: the worker numbers stay below the task count.
  std::atomic<unsigned> highest{0};
  workers_for(2, 8, [&](std::size_t, unsigned worker) {
    unsigned seen = highest;
    // Raises highest to worker atomically; a failed compare_exchange_weak reloads seen.
    while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
    }
  });
  EXPECT_LT(highest, 2u);
  // With no tasks, the body must never be called.
  workers_for(0, 4, [](std::size_t, unsigned) { FAIL() << "no task to run"; });
}

TEST(Workers, RangeIsCoveredOnceInPiecesWhateverTheThreads) {
  for (unsigned threads : {1u, 2u, 3u, 7u}) {
    workers_set_count(threads);
    for (std::size_t count :
         {std::size_t{0}, std::size_t{5}, WORKERS_MIN_RANGE * 2 - 1, WORKERS_MIN_RANGE * 7 + 13}) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<int> pieces{0};
      workers_for_range(count, [&](std::size_t begin, std::size_t end) {
        ++pieces;
        EXPECT_LT(begin, end);
        for (std::size_t i = begin; i < end; ++i)
          ++runs[i];
      });
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(runs[i], 1) << threads << " " << count << " " << i;
      // Small ranges stay on the calling thread in one piece.
      if (count > 0 && count < 2 * WORKERS_MIN_RANGE) {
        EXPECT_EQ(pieces, 1);
      }
      EXPECT_LE(pieces, static_cast<int>(threads));
    }
  }
  workers_set_count(0);
}
