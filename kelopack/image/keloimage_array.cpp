// keloimage_array: the memory of image arrays. Arrays of 4 MiB and more are
// aligned to huge pages and advised for them, so that where the system offers
// them an image takes a few page faults instead of thousands.
#include "keloimage.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {
constexpr std::size_t HugePage = std::size_t{2} << 20;
} // namespace

void* image_array_allocate(std::size_t bytes) {
  if (bytes < 2 * HugePage) return ::operator new(bytes);
  const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
  void* p = std::aligned_alloc(HugePage, rounded);
  if (!p) throw std::bad_alloc();
  madvise(p, rounded, MADV_HUGEPAGE); // advice only: without huge pages nothing changes
  return p;
}

void image_array_free(void* p, std::size_t bytes) noexcept {
  if (bytes < 2 * HugePage)
    ::operator delete(p);
  else
    std::free(p);
}
