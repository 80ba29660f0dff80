// workers: threads for parallel loops. A loop starts its threads, lets them
// take task numbers from one counter until none are left, and joins them; no
// thread outlives the loop.
#include "workers.hpp"
#include "message.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

unsigned processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// The count chosen by the calling thread, 0 for the default.
thread_local unsigned chosen_count = 0;

} // namespace

void workers_set_count(unsigned threads) {
  chosen_count = threads < WORKERS_MAX ? threads : WORKERS_MAX;
}

unsigned workers_count() {
  if (chosen_count > 0) return chosen_count;
  if (const char* text = std::getenv("KELO_THREADS"); text && *text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && n <= static_cast<long>(WORKERS_MAX))
      return static_cast<unsigned>(n);
  }
  const unsigned n = processors_available();
  return n < WORKERS_MAX ? n : WORKERS_MAX;
}

void workers_for(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t index, unsigned worker)>& task) {
  if (count == 0) return;
  const std::size_t used = std::max<std::size_t>(1, std::min<std::size_t>(threads, count));
  std::atomic<std::size_t> next{0};
  // Messages of the tasks go where the caller's own would go.
  const MessageSink& caller_sink = message_thread_sink();
  auto work = [&](unsigned worker) {
    if (worker != 0 && caller_sink) message_set_thread_sink(caller_sink);
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
      task(i, worker);
  };
  std::vector<std::thread> started;
  try {
    started.reserve(used - 1);
    for (unsigned w = 1; w < used; ++w)
      started.emplace_back(work, w);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the running ones take the remaining tasks.
  } catch (const std::bad_alloc&) {
  }
  work(0);
  for (auto& t : started)
    t.join();
}

void workers_for_range(std::size_t count,
                       const std::function<void(std::size_t begin, std::size_t end)>& body) {
  const std::size_t threads = std::min<std::size_t>(workers_count(), count / WORKERS_MIN_RANGE);
  if (threads <= 1) {
    if (count > 0) body(0, count);
    return;
  }
  // Pieces on 64-element boundaries, so that no two threads share a cache line of floats.
  const std::size_t piece = (count / threads + 63) / 64 * 64;
  workers_for(threads, static_cast<unsigned>(threads), [&](std::size_t i, unsigned) {
    const std::size_t begin = std::min(count, i * piece), end = std::min(count, begin + piece);
    if (begin < end) body(begin, end);
  });
}
