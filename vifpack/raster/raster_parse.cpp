// raster_parse: reads an orientation of n axes from a text, given either as a
// raster number ("5", "-6") or as the list of the n signed stored axes
// ("2,-1"). Every value is a long expression of the number reader.
#include "numio.hpp"
#include "raster.hpp"
#include "raster_internal.hpp"

#include <exception>
#include <vector>

namespace {

enum ParseError : int {
  ParseSuccess = 0,
  NoResultMemory = 1,
  NoWorkMemory = 2,
  AxisTwice = 3,
  AxisOutOfRange = 4,
  MissingAxisUsed = 5,
  TooFewAxes = 6,
  TextAfterOrientation = 7,
  InvalidRasterNumber = 8,
  BufferTooSmall = 9,
  NumberReaderError = 1000,
};

using raster_detail::set_error;

bool is_axis(long value, long n) {
  return value != 0 && value >= -n && value <= n;
}

// Reads the orientation into order[0 ... n]; returns the error value and
// leaves *end where reading stopped.
int parse_order(long* order, long n, const char* str, const char** end) {
  const char* position = str ? str : "";
  *end = position;
  int errval = 0;
  const char* after = position;
  const long first = num_str2long(position, &after, &errval);
  if (errval != 0) return NumberReaderError + errval;
  const bool only_value = *after != ',';
  bool raster_number = !is_axis(first, n) || (only_value && n >= 2);
  if (n < 2) raster_number = raster_number && first > 0;
  if (raster_number) {
    *end = after;
    if (!raster_number2order(order, static_cast<std::size_t>(n) + 1, n, first))
      return InvalidRasterNumber;
    return only_value ? ParseSuccess : TextAfterOrientation;
  }

  std::vector<unsigned char> used;
  try {
    used.assign(static_cast<std::size_t>(n) + 1, 0);
  } catch (const std::exception&) {
    return NoWorkMemory;
  }
  order[0] = n;
  long given = 0;
  long value = first;
  for (;;) {
    if (!is_axis(value, n)) return AxisOutOfRange;
    const long axis = value < 0 ? -value : value;
    if (used[axis]) return AxisTwice;
    used[axis] = 1;
    order[++given] = value;
    *end = after;
    if (*after != ',') break;
    if (given == n) return TextAfterOrientation;
    position = after + 1;
    value = num_str2long(position, &after, &errval);
    if (errval != 0) {
      *end = position;
      return NumberReaderError + errval;
    }
  }
  if (given == n) return ParseSuccess;
  // A shorter list: the missing positions would take their own axis, which
  // fails when that axis is already used; either way the list is incomplete.
  for (long k = given + 1; k <= n; ++k)
    if (used[k]) return MissingAxisUsed;
  return TooFewAxes;
}

} // namespace

long* raster_str2order(long* buffer, std::size_t nelem, long n, const char* str, const char** tail,
                       int* perrval) {
  const char* end = str;
  int errval = ParseSuccess;
  if (n < 0)
    errval = InvalidRasterNumber;
  else if (!buffer || static_cast<unsigned long>(n) >= nelem)
    errval = BufferTooSmall;
  else
    errval = parse_order(buffer, n, str, &end);
  if (tail) *tail = end;
  set_error(perrval, errval);
  return errval == ParseSuccess ? buffer : nullptr;
}

std::vector<long> raster_str2order(long n, const char* str, const char** tail, int* perrval) {
  if (tail) *tail = str;
  std::vector<long> order;
  if (n < 0) {
    set_error(perrval, InvalidRasterNumber);
    return {};
  }
  try {
    order.resize(static_cast<std::size_t>(n) + 1);
  } catch (const std::exception&) {
    set_error(perrval, NoResultMemory);
    return {};
  }
  if (!raster_str2order(order.data(), order.size(), n, str, tail, perrval)) return {};
  return order;
}

long raster_str2number(long n, const char* str, const char** tail, int* perrval) {
  int errval = ParseSuccess;
  const std::vector<long> order = raster_str2order(n, str, tail, &errval);
  set_error(perrval, errval);
  if (errval != ParseSuccess) return 0;
  const long number = raster_order2number(order.data());
  if (number == 0) set_error(perrval, InvalidRasterNumber);
  return number;
}
