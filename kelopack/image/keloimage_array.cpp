// keloimage_array: the memory of image arrays. Arrays of 4 MiB and more are
// aligned to and advised for huge pages, so that where the system offers
// them an image takes a few page faults instead of thousands. The bytes held
// in image arrays are counted, so that a new array is first compared with
// what the system can still give (image_memory_fits): an array that cannot
// be had fails with a status instead of growing the process until the
// kernel kills it.
#include "keloimage.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <string>

namespace {
constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

std::atomic<std::size_t> held_bytes{0};

// A value of /proc/meminfo in bytes (its lines read "Key:   123 kB");
// Unlimited when the key is missing.
std::uint64_t meminfo(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name, unit;
  std::uint64_t value = 0;
  while (in >> name >> value) {
    std::getline(in, unit);
    if (name == key + ":") return value * 1024;
  }
  return Unlimited;
}

// A number in a file of the control group (memory.max holds "max" without
// limit); Unlimited when there is none.
std::uint64_t cgroup_value(const char* file) {
  std::ifstream in(std::string("/sys/fs/cgroup/") + file);
  std::uint64_t value = 0;
  return in >> value ? value : Unlimited;
}

// Bytes of this process's address space and of it now in memory.
struct ProcessSize {
  std::uint64_t virtual_bytes = 0, resident_bytes = 0;
};
ProcessSize process_size() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return {};
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return {size * page, resident * page};
}

// Bytes the address space may still grow by (its limit, as prlimit --as or
// ulimit -v set it); Unlimited without one.
std::uint64_t address_space_left() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return Unlimited;
  const std::uint64_t used = process_size().virtual_bytes;
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > Unlimited - b ? Unlimited : a + b;
}

} // namespace

void* image_array_allocate(std::size_t bytes) {
  void* p = nullptr;
  if (bytes < 2 * HugePage) {
    p = ::operator new(bytes);
  } else {
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    p = std::aligned_alloc(HugePage, rounded);
    if (!p) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE); // advice only: without huge pages nothing changes
  }
  held_bytes += bytes;
  return p;
}

void image_array_free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  held_bytes -= bytes;
  if (bytes < 2 * HugePage)
    ::operator delete(p);
  else
    std::free(p);
}

std::uint64_t image_memory_left() {
  // What the process has in memory plus what the system can still give it
  // (memory the kernel can free, and free swap), within its control group,
  // less the image arrays it holds: those not yet written to take no memory
  // yet, but count all the same, since they will.
  const std::uint64_t swap = meminfo("SwapFree");
  std::uint64_t free = saturating_add(meminfo("MemAvailable"), swap == Unlimited ? 0 : swap);
  const std::uint64_t limit = cgroup_value("memory.max"), used = cgroup_value("memory.current");
  if (limit != Unlimited && used != Unlimited)
    free = std::min(free, limit > used ? limit - used : 0);
  const std::uint64_t budget = saturating_add(free, process_size().resident_bytes);
  const std::uint64_t held = held_bytes.load();
  return std::min(budget > held ? budget - held : 0, address_space_left());
}

bool image_memory_fits(std::uint64_t bytes) {
  return bytes <= image_memory_left();
}
