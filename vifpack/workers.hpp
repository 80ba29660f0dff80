// workers: how many threads a parallel loop may use, and a loop that hands out
// independent tasks to that many threads (the calling thread being one).
#pragma once

#include <cstddef>
#include <functional>

// Threads for parallel work: the environment variable KELO_THREADS when it
// holds a whole number from 1 to WORKERS_MAX, otherwise the processors this
// process may run on.
constexpr unsigned WORKERS_MAX = 256;
unsigned workers_count();

// Runs task(index, worker) once for every index below count on at most
// threads threads and returns when all have finished. worker numbers the
// thread running the task (0 is the caller), below min(threads, count), so
// per-thread state can live in an array of that size. Tasks must not throw.
// Threads that cannot be started leave their share to the others.
void workers_for(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t index, unsigned worker)>& task);
