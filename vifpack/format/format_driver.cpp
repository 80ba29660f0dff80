// format_driver: the small helpers shared by the format drivers.
#include "format_driver.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

// The byte width of one element; a value outside the listed enumerators gives 0.
std::size_t foreign_type_size(ForeignType type) {
  switch (type) {
  case ForeignType::UInt8:
  case ForeignType::Int8:
    return 1;
  case ForeignType::UInt16:
  case ForeignType::Int16:
    return 2;
  case ForeignType::UInt32:
  case ForeignType::Int32:
  case ForeignType::Float32:
    return 4;
  case ForeignType::UInt64:
  case ForeignType::Int64:
  case ForeignType::Float64:
    return 8;
  }
  return 0;
}

bool ForeignArray::bytes(std::size_t& n) const {
  if (Dim_1 < 0 || Dim_2 < 0) return false;
  std::size_t pixels = 0;
  // Dim_1 * Dim_2 * element size must fit std::size_t without overflow and stay no larger than
  // LONG_MAX, so the count also fits a long.
  return !__builtin_mul_overflow(static_cast<std::size_t>(Dim_1), static_cast<std::size_t>(Dim_2),
                                 &pixels) &&
         !__builtin_mul_overflow(pixels, foreign_type_size(Type), &n) &&
         n <= static_cast<std::size_t>(LONG_MAX);
}

std::string foreign_number(double value) {
  char text[40];
  // Whole numbers below 1e15 are printed without exponent or decimals, so 3.0 gives "3".
  if (std::isfinite(value) && value == std::nearbyint(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // Otherwise the fewest significant digits from 6 to 17 that read back to the same double, e.g.
  // 0.1 gives "0.1" at six digits.
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// True when head starts with magic; a head shorter than magic never matches.
bool foreign_magic(std::span<const unsigned char> head, std::string_view magic) {
  return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

std::string foreign_container(const char* fname) {
  struct stat st;
  // A name that exists as it is, or null (given back as ""), is not split.
  if (!fname || ::stat(fname, &st) == 0) return fname ? fname : "";
  const std::string name = fname;
  const std::size_t colon = name.find(":/");
  if (colon == std::string::npos || colon == 0) return name;
  const std::string file = name.substr(0, colon);
  // "run.h5:/entry" gives "run.h5" when that file exists, else the whole name; unlike inner_path,
  // any kind of file qualifies.
  return ::stat(file.c_str(), &st) == 0 ? file : name;
}
