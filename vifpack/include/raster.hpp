// raster: orientations of n-dimensional arrays. Every way of storing an array
// with its axes permuted and reversed has a raster number (1 is the normal
// orientation); the module converts numbers to axis lists and back, inverts and
// composes orientations, gives their matrices, and copies arrays from a stored
// orientation into the normal one.
//
// Order array: long[N + 1], element 0 holds N, element j = +k or -k means that
// stored axis j runs along normal axis k, forwards for +k and backwards for -k.
// Dimension array: long[N + 1], element 0 holds N, elements 1 ... N the lengths
// of the normal axes. Arrays are stored with axis 1 varying fastest.
//
// Routines that return an order, a matrix or a text come in two forms: one
// writes into a buffer of nelem elements given by the caller and returns it
// (null on error; a null buffer is an error), the other returns an owning
// std::vector / std::string (empty on error).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Raster numbers exist for orders of at most this many axes; an order with
// more axes has a number only when its axes 10 ... N are the identity.
constexpr long MAX_RASTER_NUMBER_DIMENSION_32 = 9;
constexpr long MAX_RASTER_NUMBER_DIMENSION_64 = 16; // not in force
constexpr long MAX_RASTER_NUMBER_DIMENSION = MAX_RASTER_NUMBER_DIMENSION_32;

// Number of orientations of n axes, 2^n * n! for 0 <= n <= 9, else 0.
long raster_numbers(long n);

// Raster number of an order; 0 when it has none, 1 for N <= 0.
long raster_order2number(const long* order);

// Order of n axes for a raster number; a negative number -R gives the inverse
// of orientation R. The buffer needs nelem > n.
long* raster_number2order(long* buffer, std::size_t nelem, long n, long raster_number);
std::vector<long> raster_number2order(long n, long raster_number);

// Inverse order a of x: a[|x_j|] = sign(x_j) * j. The buffer needs nelem > N.
long* raster_order_inversion(long* buffer, std::size_t nelem, const long* x_order);
std::vector<long> raster_order_inversion(const long* x_order);

// Product y of a and x: y_j = sign(a_j) * x[|a_j|], with a's N axes; x must
// have at least as many. To bring an array stored in orientation o_in into
// orientation o_out, normalise it with the order
//   raster_order_multiplication(o_in, inverse of o_out)
// and the dimensions of the destination (the array as stored in o_out).
long* raster_order_multiplication(long* buffer, std::size_t nelem, const long* a_order,
                                  const long* x_order);
std::vector<long> raster_order_multiplication(const long* a_order, const long* x_order);

// The same on raster numbers (computed on 9 axes); 0 for an invalid number.
long raster_inversion(long x);
long raster_multiplication(long a, long x);

// N x N matrix of an order: element l*N + (|o_{l+1}| - 1) is sign(o_{l+1}),
// all others 0. The buffer needs nelem >= N*N.
double* raster_order2matrix(double* buffer, std::size_t nelem, const long* order);
std::vector<double> raster_order2matrix(const long* order);

// out[n + l*N] = sum over m of A[n + m*N] * B[m + l*M] for n < N, l < L, m < M.
// The buffer needs nelem >= L*N; it may be A or B.
double* raster_matrix_product(double* buffer, std::size_t nelem, const double* A, const double* B,
                              int L, int M, int N);
std::vector<double> raster_matrix_product(const double* A, const double* B, int L, int M, int N);

// Prints the label and then row after row M[row + col*nrows]; returns 0.
int raster_fprint_matrix(FILE* out, std::size_t nrows, std::size_t ncols, const double* M,
                         const char* label);

// Error values of the two normalisations.
constexpr int RASTER_NO_DIMENSION = 1; // no, zero or negative dimension, size overflow
constexpr int RASTER_BAD_ORDER = 2;    // bad raster configuration
constexpr int RASTER_NO_MEMORY = 3;    // work array or temporary copy

// Copies src, stored in orientation order, into dest in the normal orientation
// with the lengths data_dim. src and dest may overlap (a temporary copy is made
// then). The order must hold at least data_dim[0] axes whose first data_dim[0]
// entries are a signed permutation of 1 ... data_dim[0]. Returns 0, or -1 with
// *perrval set (perrval may be null).
int raster_order_normalization(void* dest, const void* src, const long* data_dim, const long* order,
                               std::size_t item, int* perrval);
int raster_normalization(void* dest, const void* src, const long* data_dim, long raster_number,
                         std::size_t item, int* perrval);

// The item-by-item copy loop: at level n >= 1, I[n] runs from IS[n] ILoop[n]
// times in steps of IInc[n]; at level 0 one item is copied from *pps (which
// then advances) to dest + item * sum_j (I[j] - 1) * IWrap[j]. All arrays hold
// N = I[0] in element 0. Slow; the normalisations use a faster equivalent.
void reorder_raster(long n, void* dest, const void** pps, std::size_t item, long* I, const long* IS,
                    const long* ILoop, const long* IInc, const long* IWrap);

// Non-zero when [a, a + a_size) and [b, b + b_size) overlap.
int ovlpchk(const void* a, std::size_t a_size, const void* b, std::size_t b_size);

// wrap[j] = product of dim[1 ... |o_j| - 1], wrap[0] = N. Returns 0, or -1 when
// an axis of the order is not one of dim's (its wrap is then 0).
int order2wrap(long* wrap, const long* dim, const long* order);

// The axis list as text, e.g. "1,-2,3". Error values: 9 buffer too small,
// 10 no order given.
char* raster_order2str(char* buffer, std::size_t nelem, const long* order, int* perrval);
std::string raster_order2str(const long* order, int* perrval);

// Parse an orientation of n axes given as a raster number or as a list of n
// comma-separated signed axes. *tail (if tail is not null) receives where
// reading stopped. Error values: 1 no memory for the result, 2 no memory for
// the work array, 3 an axis given twice, 4 an axis out of range, 5 a missing
// axis that is already used, 6 fewer than n axes, 7 text after a complete
// orientation, 8 an invalid raster number, 9 buffer too small (n >= nelem),
// 1000 + e an error e of the number reader.
long* raster_str2order(long* buffer, std::size_t nelem, long n, const char* str, const char** tail,
                       int* perrval);
std::vector<long> raster_str2order(long n, const char* str, const char** tail, int* perrval);
long raster_str2number(long n, const char* str, const char** tail, int* perrval);

// Determinant (+1 or -1) of the orientation's matrix; 0 for a null order.
int raster_order_determinante(const long* order);

// Debug flag RN_debug: traces the routines on standard output when set.
void raster_debug(int debug);
const char* raster_version();

namespace raster_detail {
int debug_flag(); // the flag set by raster_debug, for the module's own files
} // namespace raster_detail
