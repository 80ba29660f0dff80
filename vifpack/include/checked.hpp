// checked: sizes of arrays computed without overflow, for every module that
// turns dimensions from a header or a caller into an allocation or a copy.
#pragma once

#include <cstddef>

// count = sizes[0] * ... * sizes[n - 1] and bytes = count * item; false when
// a size is negative or either product does not fit into size_t.
inline bool checked_element_count(const long* sizes, long n, std::size_t item, std::size_t& count,
                                  std::size_t& bytes) {
  std::size_t c = 1;
  for (long i = 0; i < n; ++i) {
    if (sizes[i] < 0 || __builtin_mul_overflow(c, static_cast<std::size_t>(sizes[i]), &c))
      return false;
  }
  if (__builtin_mul_overflow(c, item, &bytes)) return false;
  count = c;
  return true;
}
