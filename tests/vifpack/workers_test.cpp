#include "workers.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

unsigned affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace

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
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << i;
  }
  // Fewer tasks than threads: the worker numbers stay below the task count.
  std::atomic<unsigned> highest{0};
  workers_for(2, 8, [&](std::size_t, unsigned worker) {
    unsigned seen = highest;
    while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
    }
  });
  EXPECT_LT(highest, 2u);
  workers_for(0, 4, [](std::size_t, unsigned) { FAIL() << "no task to run"; });
}
