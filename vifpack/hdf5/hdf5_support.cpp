// hdf5_support: the lock around libhdf5 and numbers as texts.
#ifdef KELO_FORMAT_LIBRARY
#include "hdf5_support.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "format_driver.hpp"

namespace kelo_hdf5 {

// The function-local static is built once, on the first call, and every caller gets that same
// mutex.
std::mutex& hdf5_library_lock() {
  static std::mutex lock;
  return lock;
}

std::string python_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Scientific format without a precision gives the shortest digits that read back as the same
  // double.
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return foreign_number(value);
  // buffer: [-]d[.ddd]e(+|-)XX
  std::string out, digits;
  const char* e = buffer;
  // The digits are gathered without the decimal point, and a leading '-' goes straight to the
  // output.
  for (; e < end && *e != 'e'; ++e) {
    if (*e == '-')
      out.push_back('-');
    else if (*e != '.')
      digits.push_back(*e);
  }
  const int exponent = e < end ? std::atoi(e + 1) : 0;
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out.append("0.");
      // For 1e-4 the digits are "1" with exponent -4, so this gives "0." plus three zeros plus
      // "1", which is "0.0001".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits);
    } else {
      // For 1500 the digits are "15" with exponent 3, so whole is 4 and the result is "1500.0".
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      out.append(digits, 0, std::min(whole, digits.size()));
      if (digits.size() < whole) out.append(whole - digits.size(), '0');
      out.push_back('.');
      if (digits.size() > whole)
        out.append(digits, whole, std::string::npos);
      else
        out.push_back('0');
    }
  } else {
    // For 1e16 the digits are just "1", so no point is written and the result is "1e+16".
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out.append(tail);
  }
  return out;
}

} // namespace kelo_hdf5
#endif
