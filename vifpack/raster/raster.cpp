// raster: raster numbers of orientations, their orders, inversion and
// composition, matrices, texts and the determinant. The array reordering
// lives in raster_reorder.cpp, the parsing of orientation texts in
// raster_parse.cpp.
//
// Raster number (mixed radix): for an order o of N axes let p_i be the signed
// position of axis i among the entries of o whose magnitude is at most i
// (negative when the entry is -i). Then digit_i = 2*(i - |p_i|) + (p_i < 0)
// lies in 0 ... 2i-1, and the number is 1 + sum of digit_i * A(i-1), where
// A(n) = 2^n * n! counts the orientations of n axes.
#include "raster.hpp"
#include "message.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace {

// Module state: the debug flag.
std::atomic<int> RN_debug{0};

// |v| without overflow for the most negative long.
unsigned long magnitude(long v) {
  return v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
}

constexpr const char* RasterVersion = "raster : V1.5 2026-12-16";
constexpr std::size_t MaxEncoded = static_cast<std::size_t>(MAX_RASTER_NUMBER_DIMENSION);
// Orders of up to nine axes, enough for every composition on raster numbers.
using SmallOrder = std::array<long, MaxEncoded + 1>;

void report(const char* routine, const char* text) {
  message_printf(MessageLevel::Error, "%s %s\n", routine, text);
}

long sign_of(long v) {
  return v < 0 ? -1 : 1;
}

// Signed position of axis |value| among the entries of order with magnitude
// at most n, counted from 1; 0 when it is not there.
long value2index(const long* order, long n, long value) {
  const unsigned long target = magnitude(value);
  if (target == 0 || n <= 0 || target > static_cast<unsigned long>(n)) return 0;
  long position = 0;
  for (long j = 1; j <= order[0]; ++j) {
    const long entry = order[j];
    if (magnitude(entry) > static_cast<unsigned long>(n)) continue;
    ++position;
    if (magnitude(entry) == target) {
      if (position > n) return 0;
      return entry < 0 ? -position : position;
    }
  }
  return 0;
}

// Decodes 1 <= number <= A(naxes) into elements 1 ... naxes of order, which
// must be zero there. Axis h goes into the (h - m)-th still empty element.
void value2order(long* order, long naxes, long number) {
  long rest = number;
  for (long h = naxes; h >= 1; --h) {
    const long an = raster_numbers(h - 1);
    const long m = (rest - 1) / (2 * an);
    rest -= 2 * an * m;
    long axis = h;
    if (rest > an) {
      axis = -h;
      rest -= an;
    }
    long empty = 0;
    for (long j = 1; j <= naxes; ++j) {
      if (order[j] != 0) continue;
      if (++empty == h - m) {
        order[j] = axis;
        break;
      }
    }
  }
}

// Inverts elements 1 ... min(N, 9) of a valid order in place (axes 10 ... N
// are the identity and stay as they are).
void invert_encoded_axes(long* order) {
  const long naxes = std::min(order[0], MAX_RASTER_NUMBER_DIMENSION);
  SmallOrder copy{};
  for (long j = 1; j <= naxes; ++j)
    copy[j] = order[j];
  for (long j = 1; j <= naxes; ++j)
    order[magnitude(copy[j])] = sign_of(copy[j]) * j;
}

// Writes the order of n axes for the raster number into order[0 ... n];
// false when the number is not valid for n axes.
bool number_into(long* order, long n, long raster_number) {
  std::fill(order, order + n + 1, 0L);
  order[0] = n;
  const unsigned long d = magnitude(raster_number);
  long naxes = n;
  if (n > MAX_RASTER_NUMBER_DIMENSION) {
    for (long j = MAX_RASTER_NUMBER_DIMENSION + 1; j <= n; ++j)
      order[j] = j;
    naxes = MAX_RASTER_NUMBER_DIMENSION;
  }
  if (d == 0 || d > static_cast<unsigned long>(raster_numbers(naxes))) return false;
  value2order(order, naxes, static_cast<long>(d));
  if (raster_number < 0) invert_encoded_axes(order);
  return true;
}

// Inverse of x written into out (which must not overlap x).
void inversion_into(long* out, const long* x) {
  const long n = x[0];
  std::fill(out, out + n + 1, 0L);
  out[0] = n;
  for (long j = 1; j <= n; ++j) {
    const unsigned long k = magnitude(x[j]);
    if (k >= 1 && k <= static_cast<unsigned long>(n))
      out[k] = sign_of(x[j]) * j;
    else
      out[j] = 0;
  }
}

// y_j = sign(a_j) * x[|a_j|] written into out (which must not overlap a or x).
void multiplication_into(long* out, const long* a, const long* x) {
  const long n = a[0];
  out[0] = n;
  for (long j = 1; j <= n; ++j) {
    const unsigned long k = magnitude(a[j]);
    out[j] = (k >= 1 && k <= static_cast<unsigned long>(x[0])) ? sign_of(a[j]) * x[k] : 0;
  }
}

bool overlaps_longs(const long* a, std::size_t a_count, const long* b, std::size_t b_count) {
  return ovlpchk(a, a_count * sizeof(long), b, b_count * sizeof(long)) != 0;
}

// Number of elements of an order array, 0 when N is negative or too large.
std::size_t order_elements(long n) {
  if (n < 0 || static_cast<unsigned long>(n) >= PTRDIFF_MAX / sizeof(long)) return 0;
  return static_cast<std::size_t>(n) + 1;
}

template <class T> bool try_resize(std::vector<T>& v, std::size_t count) {
  try {
    v.resize(count);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Nine-axis order of a raster number (identity beyond its own axes).
bool nine_axes(SmallOrder& order, long raster_number) {
  return number_into(order.data(), MAX_RASTER_NUMBER_DIMENSION, raster_number);
}

// Lengths of the texts written by raster_order2str.
std::size_t order_text_length(const long* order) {
  std::size_t length = 0;
  char scratch[32];
  for (long j = 1; j <= order[0]; ++j)
    length += static_cast<std::size_t>(
        std::snprintf(scratch, sizeof scratch, j == 1 ? "%ld" : ",%ld", order[j]));
  return length;
}

} // namespace

long raster_numbers(long n) {
  if (n < 0 || n > MAX_RASTER_NUMBER_DIMENSION) return 0;
  long count = 1;
  for (long i = 1; i <= n; ++i)
    count *= 2 * i;
  return count;
}

long raster_order2number(const long* order) {
  if (!order) return 0;
  const long n = order[0];
  if (n <= 0) return 1;
  for (long j = MAX_RASTER_NUMBER_DIMENSION + 1; j <= n; ++j)
    if (order[j] != j) return 0;
  const long naxes = std::min(n, MAX_RASTER_NUMBER_DIMENSION);
  long number = 1;
  for (long i = 1; i <= naxes; ++i) {
    const long p = value2index(order, i, i);
    if (p == 0) return 0;
    const long digit = 2 * (i - (p < 0 ? -p : p)) + (p < 0 ? 1 : 0);
    number += digit * raster_numbers(i - 1);
  }
  if (RN_debug) std::printf(" raster_order2number END (number=%ld)\n", number);
  return number;
}

long* raster_number2order(long* buffer, std::size_t nelem, long n, long raster_number) {
  if (!buffer) {
    report("ERROR: raster_number2order:", "buffer is NULL pointer");
    return nullptr;
  }
  if (n < 0) return nullptr;
  if (nelem <= static_cast<unsigned long>(n)) {
    report("ERROR: raster_number2order:", "dimension mismatch");
    return nullptr;
  }
  return number_into(buffer, n, raster_number) ? buffer : nullptr;
}

std::vector<long> raster_number2order(long n, long raster_number) {
  std::vector<long> order;
  const std::size_t count = order_elements(n);
  if (count == 0 || !try_resize(order, count)) return {};
  if (!number_into(order.data(), n, raster_number)) return {};
  return order;
}

long* raster_order_inversion(long* buffer, std::size_t nelem, const long* x_order) {
  if (!buffer || !x_order) {
    report("ERROR: raster_order_inversion:", "order is NULL pointer");
    return nullptr;
  }
  const std::size_t count = order_elements(x_order[0]);
  if (count == 0) return nullptr;
  if (nelem < count) {
    report("ERROR: raster_order_inversion:", "dimension mismatch");
    return nullptr;
  }
  if (!overlaps_longs(buffer, count, x_order, count)) {
    inversion_into(buffer, x_order);
    return buffer;
  }
  std::vector<long> copy;
  if (!try_resize(copy, count)) return nullptr;
  std::copy(x_order, x_order + count, copy.begin());
  inversion_into(buffer, copy.data());
  return buffer;
}

std::vector<long> raster_order_inversion(const long* x_order) {
  if (!x_order) return {};
  std::vector<long> result;
  const std::size_t count = order_elements(x_order[0]);
  if (count == 0 || !try_resize(result, count)) return {};
  inversion_into(result.data(), x_order);
  return result;
}

long* raster_order_multiplication(long* buffer, std::size_t nelem, const long* a_order,
                                  const long* x_order) {
  if (!buffer || !a_order || !x_order) {
    report("ERROR: raster_order_multiplication:", "order is NULL pointer");
    return nullptr;
  }
  const std::size_t count = order_elements(a_order[0]);
  if (count == 0) return nullptr;
  if (nelem < count || x_order[0] < a_order[0]) {
    report("ERROR: raster_order_multiplication:", "dimension mismatch");
    return nullptr;
  }
  const std::size_t x_count = static_cast<std::size_t>(x_order[0]) + 1;
  if (!overlaps_longs(buffer, count, a_order, count) &&
      !overlaps_longs(buffer, count, x_order, x_count)) {
    multiplication_into(buffer, a_order, x_order);
    return buffer;
  }
  std::vector<long> result;
  if (!try_resize(result, count)) return nullptr;
  multiplication_into(result.data(), a_order, x_order);
  std::copy(result.begin(), result.end(), buffer);
  return buffer;
}

std::vector<long> raster_order_multiplication(const long* a_order, const long* x_order) {
  if (!a_order || !x_order) return {};
  std::vector<long> result;
  const std::size_t count = order_elements(a_order[0]);
  if (count == 0 || x_order[0] < a_order[0] || !try_resize(result, count)) return {};
  multiplication_into(result.data(), a_order, x_order);
  return result;
}

long raster_inversion(long x) {
  SmallOrder order{}, inverse{};
  if (!nine_axes(order, x)) return 0;
  inversion_into(inverse.data(), order.data());
  return raster_order2number(inverse.data());
}

long raster_multiplication(long a, long x) {
  SmallOrder a_order{}, x_order{}, product{};
  if (!nine_axes(a_order, a) || !nine_axes(x_order, x)) return 0;
  multiplication_into(product.data(), a_order.data(), x_order.data());
  return raster_order2number(product.data());
}

double* raster_order2matrix(double* buffer, std::size_t nelem, const long* order) {
  if (!order) {
    report("ERROR: raster_order2matrix:", "order is NULL pointer:");
    return nullptr;
  }
  const long n = order[0];
  if (!buffer || n < 0 || static_cast<unsigned long>(n) > 0xffffffffUL ||
      nelem < static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {
    report("ERROR: raster_order2matrix:", "dimension mismatch");
    return nullptr;
  }
  const std::size_t size = static_cast<std::size_t>(n);
  for (long l = 0; l < n; ++l) {
    const unsigned long k = magnitude(order[l + 1]);
    if (k < 1 || k > static_cast<unsigned long>(n)) {
      report("ERROR: raster_order2matrix:", "order index out of bounds");
      return nullptr;
    }
  }
  std::fill(buffer, buffer + size * size, 0.0);
  for (std::size_t l = 0; l < size; ++l) {
    const long entry = order[l + 1];
    buffer[l * size + magnitude(entry) - 1] = entry < 0 ? -1.0 : 1.0;
  }
  return buffer;
}

std::vector<double> raster_order2matrix(const long* order) {
  if (!order || order[0] < 0 || static_cast<unsigned long>(order[0]) > 0xffffffffUL) {
    report("ERROR: raster_order2matrix:", "order is NULL pointer:");
    return {};
  }
  std::vector<double> matrix;
  const std::size_t size = static_cast<std::size_t>(order[0]);
  if (!try_resize(matrix, size * size)) return {};
  if (!raster_order2matrix(matrix.data(), matrix.size(), order)) return {};
  return matrix;
}

double* raster_matrix_product(double* buffer, std::size_t nelem, const double* A, const double* B,
                              int L, int M, int N) {
  if (!buffer || !A || !B || L < 0 || M < 0 || N < 0 ||
      nelem < static_cast<std::size_t>(L) * static_cast<std::size_t>(N)) {
    report("ERROR: raster_matrix_product:", "dimension mismatch");
    return nullptr;
  }
  const std::size_t out_count = static_cast<std::size_t>(L) * static_cast<std::size_t>(N);
  std::vector<double> result;
  if (!try_resize(result, out_count)) return nullptr;
  for (int l = 0; l < L; ++l)
    for (int n = 0; n < N; ++n) {
      double sum = 0.0;
      for (int m = 0; m < M; ++m)
        sum += A[n + static_cast<std::size_t>(m) * N] * B[m + static_cast<std::size_t>(l) * M];
      result[n + static_cast<std::size_t>(l) * N] = sum;
    }
  // Through a temporary so that the buffer may be one of the factors.
  std::copy(result.begin(), result.end(), buffer);
  return buffer;
}

std::vector<double> raster_matrix_product(const double* A, const double* B, int L, int M, int N) {
  std::vector<double> result;
  if (L < 0 || N < 0 ||
      !try_resize(result, static_cast<std::size_t>(L) * static_cast<std::size_t>(N)))
    return {};
  if (!raster_matrix_product(result.data(), result.size(), A, B, L, M, N)) return {};
  return result;
}

int raster_fprint_matrix(FILE* out, std::size_t nrows, std::size_t ncols, const double* M,
                         const char* label) {
  if (!out) return 0;
  std::fprintf(out, "%14s \n", label ? label : "");
  if (M) {
    for (std::size_t row = 0; row < nrows; ++row) {
      for (std::size_t col = 0; col < ncols; ++col)
        std::fprintf(out, "%14g ", M[row + col * nrows]);
      std::fprintf(out, "\n");
    }
  }
  // The closing empty line goes to the same stream as the matrix.
  std::fprintf(out, "\n");
  return 0;
}

int ovlpchk(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
  if (!a || !b || a_size == 0 || b_size == 0) return 0;
  const auto a_begin = reinterpret_cast<std::uintptr_t>(a);
  const auto b_begin = reinterpret_cast<std::uintptr_t>(b);
  return (a_begin < b_begin + b_size && b_begin < a_begin + a_size) ? 1 : 0;
}

int order2wrap(long* wrap, const long* dim, const long* order) {
  const long n = order[0];
  wrap[0] = n;
  int status = 0;
  for (long j = 1; j <= n; ++j) {
    const unsigned long k = magnitude(order[j]);
    if (k < 1 || k > static_cast<unsigned long>(dim[0])) {
      wrap[j] = 0;
      status = -1;
      continue;
    }
    long product = 1;
    for (unsigned long i = 1; i < k; ++i)
      product *= dim[i];
    wrap[j] = product;
  }
  return status;
}

char* raster_order2str(char* buffer, std::size_t nelem, const long* order, int* perrval) {
  if (!order) {
    if (perrval) *perrval = 10;
    return nullptr;
  }
  if (!buffer || nelem <= order_text_length(order)) {
    if (perrval) *perrval = 9;
    return nullptr;
  }
  std::size_t used = 0;
  buffer[0] = '\0';
  for (long j = 1; j <= order[0]; ++j)
    used += static_cast<std::size_t>(
        std::snprintf(buffer + used, nelem - used, j == 1 ? "%ld" : ",%ld", order[j]));
  if (perrval) *perrval = 0;
  return buffer;
}

std::string raster_order2str(const long* order, int* perrval) {
  if (!order) {
    if (perrval) *perrval = 10;
    return {};
  }
  std::string text;
  try {
    text.resize(order_text_length(order) + 1);
  } catch (const std::exception&) {
    if (perrval) *perrval = 1;
    return {};
  }
  raster_order2str(text.data(), text.size(), order, perrval);
  text.pop_back();
  return text;
}

int raster_order_determinante(const long* order) {
  if (!order) return 0;
  const long n = order[0];
  std::vector<long> work;
  if (n <= 0) return 1;
  if (!try_resize(work, static_cast<std::size_t>(n) + 1)) return 0;
  std::copy(order, order + n + 1, work.begin());
  int determinant = 1;
  for (long l = 1; l <= n; ++l) {
    const long entry = work[l];
    const unsigned long k = magnitude(entry);
    if (k % 2 == 0) determinant = -determinant;
    if (entry < 0) determinant = -determinant;
    for (long later = l + 1; later <= n; ++later) {
      if (magnitude(work[later]) > k) work[later] += work[later] < 0 ? 1 : -1;
    }
  }
  return determinant;
}

void raster_debug(int debug) {
  RN_debug = debug;
}

int raster_detail::debug_flag() {
  return RN_debug;
}

const char* raster_version() {
  return RasterVersion;
}
