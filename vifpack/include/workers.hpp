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

// Sets the thread count that workers_count gives to loops started from the
// calling thread (0: back to the default above); for callers that choose it
// per call, such as the Python binding. Other threads are not affected.
void workers_set_count(unsigned threads);

// Runs task(index, worker) once for every index below count on at most
// threads threads and returns when all have finished. worker numbers the
// thread running the task (0 is the caller), below min(threads, count), so
// per-thread state can live in an array of that size. Tasks must not throw.
// Threads that cannot be started leave their share to the others.
void workers_for(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t index, unsigned worker)>& task);

// Elements below which a per-element loop stays on the calling thread: a
// thread is not worth starting for less.
constexpr std::size_t WORKERS_MIN_RANGE = std::size_t{1} << 18;

// Runs body(begin, end) over [0, count) in contiguous pieces, one per
// thread of workers_count(), when count reaches WORKERS_MIN_RANGE per
// thread; otherwise once over the whole range on the calling thread. For
// loops whose elements are independent: the result does not depend on the
// thread count. body must not throw.
void workers_for_range(std::size_t count,
                       const std::function<void(std::size_t begin, std::size_t end)>& body);
