// keloaffine: affine transformation of float arrays. Every output pixel is
// sampled from the input at its back-transformed position.
//
// Coordinate systems: output index (i1, i2) of the output array, and input
// index (f1, f2) of the input array, both with pixel centres at integers. The
// matrix t (after inversion when isw <= 0) maps output index to input index:
//   f1 = t[0][0]*i1 + t[1][0]*i2 + t[2][0],  f2 = t[0][1]*i1 + t[1][1]*i2 + t[2][1]
// evaluated in double and rounded to float.
//
// Speed: the output is filled in cache tiles, row segment by row segment;
// the row terms t[1][k]*i2 are formed once per row, and without output
// variances each row is visited only over the columns whose position lies
// within a pixel of the input.
// Vector kernels take sixteen pixels at a time in 512-bit registers where
// the processor has AVX-512 (on a fresh output they write every pixel, so
// that it is not filled first), otherwise eight (AVX2, or AVX-512 registers).
// They handle every case of the general routines in masks, with the same
// float/double operations in the same order: positions off the grid, on it
// in one or both coordinates, within a pixel of the input's border (the 2 x 2
// block read is clamped inside and its values moved back to the neighbours
// they are), dummies, the minimum weight; with output variances and equal
// weighting, unit squares over one or two pixels on each axis, clipped at
// the borders. Only rare area patterns (rounding at huge coordinates) and
// inverse-variance weighting go through the general inline kernels of ipol
// one pixel at a time, as does every pixel on processors without AVX2.
// For a steep map (a step along an output row crosses more input rows than
// a step down a column, as near 90 degrees) the lanes run down the output
// columns instead, in tiles of 16 x 16 pixels transposed on the way out:
// along a row they would read one line from each of sixteen input rows, and
// with a row width that is a multiple of the cache's way size those lines
// compete for one set.
// The result is that of the per-pixel formulas bit for bit. No contraction
// into fused multiply-adds, also in the kernels compiled for instruction
// sets that have them (-ffp-contract=off, set in CMake for every file).
// GCC 12 reports the undefined upper halves that its own AVX-512 conversion
// intrinsics start from as possibly uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "keloaffine.hpp"

#include "ipol.hpp"
#include "keloerror.hpp"
#include "workers.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using ipol_kernel::Dummies;

constexpr const char* kModule = "KeloRoutine";

// The output is filled in tiles of kTileRows x kTileColumns pixels, so that
// the input pixels a tile reads stay in the cache also for steep angles
// (rotations near 90 degrees read the input along its columns).
constexpr long kTileRows = 32;
constexpr long kTileColumns = 128;
// Below this many output pixels the transformation runs on the calling thread.
constexpr long kPixelsPerThread = 1L << 16;

// Everything a row of the transformation needs, fixed for the whole call.
struct Warp {
  const float* data;
  const float* vardat;
  int dim_1;
  int dim_2;
  Dummies in;
  float* out;
  float* varout;
  long odim_1;
  Dummies outd;
  double t00, t01, t10, t11, t20, t21;
  ipol_kernel::Settings settings;
  int weighting;
  // The fast paths take f1 in [0, lim_1) and f2 in [0, lim_2): all four
  // neighbours inside. -1 disables them (dimensions beyond exact float range).
  float lim_1;
  float lim_2;
  // The vector kernels can run: input data indexed with 32-bit integers, at
  // least 2 x 2 pixels (the block they read) and dimensions exact in float.
  bool vectors;
  // The vector kernels run their lanes down the output columns (a steep
  // map: a step down a column crosses fewer input rows than a step along a
  // row), in tiles of 16 x 16 pixels (warp_tile).
  bool down;
  // The output was filled with its dummy by this call, and that value counts
  // as a dummy: UPDATE replaces every pixel it reaches.
  bool fresh;
  // The output rows are not filled beforehand: the 512-bit row kernels write
  // every pixel (only with fresh, and with output variances only with equal
  // weighting), and the columns out of reach are filled row by row.
  bool fill_rows;
};

// The mapped input position of output pixel (i1, i2), with row_k = t[1][k]*i2.
inline float mapped(double t0k, double row_k, double t2k, double di) {
  return static_cast<float>(t0k * di + row_k + t2k);
}

// UPDATE with the dummy test of the output decided once.
inline void update(float& pixel, float value, const Dummies& outd) {
  if (outd.defined && std::fabs(pixel - outd.dummy) <= outd.ddummy)
    pixel = value;
  else
    pixel += value;
}

// Stores a variance: replaces an unknown variance (within 0.1 of -1), adds to any other.
inline void update_variance(float& pixel, float varval) {
  if (DUMMY(pixel, VarDummy, 0.1f))
    pixel = varval;
  else
    pixel += varval;
}

float fast_limit(int dim) {
  constexpr int kExactFloatInt = 1 << 24;
  return (dim >= 1 && dim <= kExactFloatInt) ? static_cast<float>(dim - 1) : -1.0f;
}

// The general interpolation of one output pixel (borders, dummies, grid).
[[gnu::noinline]] void plain_general(const Warp& w, float f1, float f2, float& pixel) {
  float sum, weight;
  if (!ipol_kernel::ipol2ldw(w.data, w.dim_1, w.dim_2, w.in, f1, f2, sum, weight, w.settings.min)) return;
  update(pixel, sum / weight, w.outd);
}

// The general area average of one output pixel over the unit square centred
// on (f1, f2), with its variance.
[[gnu::noinline]] void variance_general(const Warp& w, float f1, float f2, float& pixel, float& varpixel) {
  float sum, weight, varsum, varweight;
  int count = 0;
  if (w.weighting == IPOL_EQUAL)
    count = ipol_kernel::isum2ldw_ee(w.data, w.vardat, w.dim_1, w.dim_2, w.in, f1 - 0.5f, f2 - 0.5f, f1 + 0.5f,
                                     f2 + 0.5f, sum, weight, varsum, varweight, w.settings);
  else if (w.weighting == IPOL_WEIGHTED)
    count = ipol_kernel::isum2ldw_ew(w.data, w.vardat, w.dim_1, w.dim_2, w.in, f1 - 0.5f, f2 - 0.5f, f1 + 0.5f,
                                     f2 + 0.5f, sum, weight, varsum, varweight, w.settings);
  if (!count) return;
  update(pixel, sum / weight, w.outd);
  if (varsum >= 0.0f) update_variance(varpixel, varsum / (varweight * varweight));
}

// Output pixels i1 = from ... odim_1 - 1 of one row without output
// variances. Interior pixels with four valid neighbours off the grid are
// interpolated inline; all others by plain_general. Every setting is copied
// into a local first: the stores into the output could otherwise alias them.
void warp_row_plain(const Warp& w, long i2, long from, long to) {
  const double t00 = w.t00, t01 = w.t01, t20 = w.t20, t21 = w.t21;
  const double row_1 = w.t10 * static_cast<double>(i2);
  const double row_2 = w.t11 * static_cast<double>(i2);
  float* const out = w.out + i2 * w.odim_1;
  const float* const data = w.data;
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float ipolmin = w.settings.min;
  const float lim_1 = w.lim_1, lim_2 = w.lim_2;
  const Dummies in = w.in;
  const Dummies outd = w.outd;

  for (long i1 = from; i1 < to; ++i1) {
    const double di = static_cast<double>(i1);
    const float f1 = mapped(t00, row_1, t20, di);
    const float f2 = mapped(t01, row_2, t21, di);
    if (f1 >= 0.0f && f1 < lim_1 && f2 >= 0.0f && f2 < lim_2) {
      // Non-negative: truncation is floor.
      const int n_1 = static_cast<int>(f1);
      const int n_2 = static_cast<int>(f2);
      const float r_1 = f1 - static_cast<float>(n_1);
      const float r_2 = f2 - static_cast<float>(n_2);
      const double d_1 = r_1, d_2 = r_2;
      const float* p = data + (static_cast<std::ptrdiff_t>(n_2) * dim_1 + n_1);
      const float v00 = p[0], v10 = p[1], v01 = p[dim_1], v11 = p[dim_1 + 1];
      if (d_1 >= IPOLEPS && d_2 >= IPOLEPS && in.valid(v00) && in.valid(v10) && in.valid(v01) &&
          in.valid(v11)) {
        float w00, w10, w01;
        if (f1 >= 1.0f && f2 >= 1.0f) {
          // 1 - r is exact in single precision here (r is a multiple of the
          // spacing of f >= 1), so the float products round the exact
          // products once, as the double products converted to float do.
          const float e_1 = 1.0f - r_1, e_2 = 1.0f - r_2;
          w00 = e_1 * e_2;
          w10 = r_1 * e_2;
          w01 = e_1 * r_2;
        } else {
          w00 = static_cast<float>((1.0 - d_1) * (1.0 - d_2));
          w10 = static_cast<float>(d_1 * (1.0 - d_2));
          w01 = static_cast<float>((1.0 - d_1) * d_2);
        }
        const float w11 = r_1 * r_2;
        float sum = 0.0f, weight = 0.0f;
        weight += w00;
        sum += w00 * v00;
        weight += w10;
        sum += w10 * v10;
        weight += w01;
        sum += w01 * v01;
        weight += w11;
        sum += w11 * v11;
        if (!(std::fabs(weight) < ipolmin)) update(out[i1], sum / weight, outd);
        continue;
      }
    }
    plain_general(w, f1, f2, out[i1]);
  }
}

// Output pixels i1 = from ... odim_1 - 1 of one row with output variances.
void warp_row_variance(const Warp& w, long i2, long from, long to) {
  const double row_1 = w.t10 * static_cast<double>(i2);
  const double row_2 = w.t11 * static_cast<double>(i2);
  float* const out = w.out + i2 * w.odim_1;
  float* const varout = w.varout + i2 * w.odim_1;
  for (long i1 = from; i1 < to; ++i1) {
    const double di = static_cast<double>(i1);
    variance_general(w, mapped(w.t00, row_1, w.t20, di), mapped(w.t01, row_2, w.t21, di), out[i1], varout[i1]);
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define KELO_AFFINE_AVX2 1
// Small helpers and the eight-wide kernels are always inlined into the
// functions compiled for AVX2 or AVX-512 that use them.
#define KELO_INLINE_AVX2 __attribute__((target("avx2"), always_inline)) inline

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The largest float below IPOLEPS: a float r reaches IPOLEPS exactly when it
// exceeds this value, so the fraction test can run in single precision.
constexpr float kIpolEpsBelow = static_cast<float>(IPOLEPS);
static_assert(static_cast<double>(kIpolEpsBelow) < IPOLEPS);

// Eight mapped positions of one row, starting at output column di.
struct Positions8 {
  __attribute__((target("avx2"))) static __m256 map(__m256d t0k, __m256d row_k, __m256d t2k, __m256d di_lo,
                                                    __m256d di_hi) {
    const __m256d lo = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(t0k, di_lo), row_k), t2k);
    const __m256d hi = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(t0k, di_hi), row_k), t2k);
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
  }
};

KELO_INLINE_AVX2 __m256 vabs(__m256 v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

// NODUMMY of eight values.
KELO_INLINE_AVX2 __m256 valid8(__m256 v, __m256 dummy, __m256 ddummy, bool defined) {
  if (!defined) return _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  return _mm256_cmp_ps(vabs(_mm256_sub_ps(v, dummy)), ddummy, _CMP_GT_OQ);
}

// (float)(a * b) of eight float pairs held as two halves of doubles.
KELO_INLINE_AVX2 __m256 product_to_float(__m256d a_lo, __m256d a_hi, __m256d b_lo,
                                                               __m256d b_hi) {
  return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(a_hi, b_hi)), _mm256_cvtpd_ps(_mm256_mul_pd(a_lo, b_lo)));
}

// UPDATE of eight output pixels where store is set.
KELO_INLINE_AVX2 void update8(float* out, __m256 value, __m256 store, const Dummies& outd) {
  const __m256 old = _mm256_loadu_ps(out);
  __m256 result = _mm256_add_ps(old, value);
  if (outd.defined) {
    const __m256 is_dummy =
        _mm256_cmp_ps(vabs(_mm256_sub_ps(old, _mm256_set1_ps(outd.dummy))), _mm256_set1_ps(outd.ddummy), _CMP_LE_OQ);
    result = _mm256_blendv_ps(result, value, is_dummy);
  }
  _mm256_storeu_ps(out, _mm256_blendv_ps(old, result, store));
}

// The four neighbours of eight pixels: (v00, v10) and (v01, v11) are
// adjacent in memory, so each pixel takes two 64-bit loads, which are then
// sorted into one vector per neighbour.
struct Neighbours8 {
  __m256 v00, v10, v01, v11;
};

KELO_INLINE_AVX2 __m128 load_two_pairs(const float* a, const float* b) {
  // Unaligned 64-bit loads: a pair starts at any float.
  return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                      reinterpret_cast<const __m64*>(b));
}

// lo holds the pairs of pixels 0 1 | 4 5 and hi those of 2 3 | 6 7; the
// shuffle then puts the first and the second elements of the pairs in the
// order 0 ... 7.
KELO_INLINE_AVX2 void split_pairs(__m256 lo, __m256 hi, __m256& first, __m256& second) {
  first = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  second = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

KELO_INLINE_AVX2 Neighbours8 load_neighbours(const float* data, const int* p00,
                                                                   std::ptrdiff_t dim_1) {
  const float* q[8];
  for (int k = 0; k < 8; ++k) q[k] = data + p00[k];
  const float* s[8];
  for (int k = 0; k < 8; ++k) s[k] = q[k] + dim_1;
  const __m256 row0_lo = _mm256_set_m128(load_two_pairs(q[4], q[5]), load_two_pairs(q[0], q[1]));
  const __m256 row0_hi = _mm256_set_m128(load_two_pairs(q[6], q[7]), load_two_pairs(q[2], q[3]));
  const __m256 row1_lo = _mm256_set_m128(load_two_pairs(s[4], s[5]), load_two_pairs(s[0], s[1]));
  const __m256 row1_hi = _mm256_set_m128(load_two_pairs(s[6], s[7]), load_two_pairs(s[2], s[3]));
  Neighbours8 n;
  split_pairs(row0_lo, row0_hi, n.v00, n.v10);
  split_pairs(row1_lo, row1_hi, n.v01, n.v11);
  return n;
}

// Lane masks from eight bits.
KELO_INLINE_AVX2 __m256 mask_from_bits(int bits) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), bit), bit));
}

// The positions of a segment for the eight-wide kernels, block b at 8 b:
// along row i2, columns from + 8 b ... (Down false), or down column from +
// b, rows i2 ... i2 + 7 (Down true, see Lanes16), in the order of mapped().
template <bool Down>
KELO_INLINE_AVX2 void positions8(const Warp& w, long i2, long from, long blocks,
                                                                     float* pos_1, float* pos_2) {
  const __m256d t20 = _mm256_set1_pd(w.t20), t21 = _mm256_set1_pd(w.t21);
  const double i = static_cast<double>(i2);
  if (Down) {
    const __m256d lo = _mm256_add_pd(_mm256_set1_pd(i), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    const __m256d hi = _mm256_add_pd(_mm256_set1_pd(i), _mm256_setr_pd(4.0, 5.0, 6.0, 7.0));
    const __m256d r1_lo = _mm256_mul_pd(_mm256_set1_pd(w.t10), lo), r1_hi = _mm256_mul_pd(_mm256_set1_pd(w.t10), hi);
    const __m256d r2_lo = _mm256_mul_pd(_mm256_set1_pd(w.t11), lo), r2_hi = _mm256_mul_pd(_mm256_set1_pd(w.t11), hi);
    for (long b = 0; b < blocks; ++b) {
      const double di = static_cast<double>(from + b);
      const __m256d a1 = _mm256_set1_pd(w.t00 * di), a2 = _mm256_set1_pd(w.t01 * di);
      _mm256_store_ps(pos_1 + 8 * b, _mm256_set_m128(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(a1, r1_hi), t20)),
                                                     _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(a1, r1_lo), t20))));
      _mm256_store_ps(pos_2 + 8 * b, _mm256_set_m128(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(a2, r2_hi), t21)),
                                                     _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(a2, r2_lo), t21))));
    }
    return;
  }
  const __m256d t00 = _mm256_set1_pd(w.t00), t01 = _mm256_set1_pd(w.t01);
  const __m256d row_1 = _mm256_set1_pd(w.t10 * i), row_2 = _mm256_set1_pd(w.t11 * i);
  const __m256d eight_d = _mm256_set1_pd(8.0);
  const double first = static_cast<double>(from);
  __m256d di_lo = _mm256_add_pd(_mm256_set1_pd(first), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
  __m256d di_hi = _mm256_add_pd(_mm256_set1_pd(first), _mm256_setr_pd(4.0, 5.0, 6.0, 7.0));
  for (long b = 0; b < blocks; ++b) {
    _mm256_store_ps(pos_1 + 8 * b, Positions8::map(t00, row_1, t20, di_lo, di_hi));
    _mm256_store_ps(pos_2 + 8 * b, Positions8::map(t01, row_2, t21, di_lo, di_hi));
    di_lo = _mm256_add_pd(di_lo, eight_d);
    di_hi = _mm256_add_pd(di_hi, eight_d);
  }
}

// Results of the eight-wide kernels down the columns: value and, where
// stored is non-zero, an update of the output pixel; column b at 8 b.
struct Tile8 {
  alignas(32) float value[8 * 16];
  alignas(32) float stored[8 * 16];
};

// Eight vectors of eight transposed in place.
KELO_INLINE_AVX2 void transpose8(__m256 (&r)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The tile of output columns from ... to - 1 (at most 16), rows i2 ... i2 +
// rows - 1, into the output (row stride odim_1), accumulated as UPDATE does
// with the dummy test (dummy, ddummy, defined), eight columns at a time.
KELO_INLINE_AVX2 void store_tile8(const Tile8& tile, float* out, long odim_1,
                                                                      long i2, int rows, long from, long to,
                                                                      float dummy, float ddummy, bool defined) {
  const __m256 zero = _mm256_setzero_ps(), odummy = _mm256_set1_ps(dummy), oddummy = _mm256_set1_ps(ddummy);
  for (long c0 = 0; c0 < to - from; c0 += 8) {
    const long columns = std::min(8L, to - from - c0);
    __m256 value[8], stored[8];
    for (long j = 0; j < 8; ++j) {
      value[j] = j < columns ? _mm256_load_ps(tile.value + 8 * (c0 + j)) : zero;
      stored[j] = j < columns ? _mm256_load_ps(tile.stored + 8 * (c0 + j)) : zero;
    }
    transpose8(value);
    transpose8(stored);
    const __m256i in_row = _mm256_castps_si256(mask_from_bits((1 << columns) - 1));
    for (int k = 0; k < rows; ++k) {
      const __m256 store = _mm256_cmp_ps(stored[k], zero, _CMP_NEQ_UQ);
      if (_mm256_movemask_ps(store) == 0) continue;
      float* const row = out + (i2 + k) * odim_1 + from + c0;
      const __m256 old = _mm256_maskload_ps(row, in_row);
      __m256 result = _mm256_add_ps(old, value[k]);
      if (defined) {
        const __m256 is_dummy = _mm256_cmp_ps(vabs(_mm256_sub_ps(old, odummy)), oddummy, _CMP_LE_OQ);
        result = _mm256_blendv_ps(result, value[k], is_dummy);
      }
      _mm256_maskstore_ps(row, _mm256_castps_si256(store), result);
    }
  }
}

// Eight-wide form of the interpolation: every case of the general routine
// (on the grid in one, both or no coordinate; neighbours outside the input
// for a position within a pixel of its border; dummy neighbours) with masks,
// in the same operations and order. The 2 x 2 block read for a lane is
// moved inside the input (index clamped to 0 ... dim - 2) and its values
// are moved back to the neighbours they are. A neighbour that does not take
// part adds +0 to the sums, which leaves them unchanged: they start at +0
// and never become -0. Positions more than a pixel outside yield nothing.
// Along row i2 (Down false) whole blocks of eight columns; returns the first
// column left for the scalar loop. Down: every column from ... to - 1 (at
// most 16), rows i2 ... i2 + rows - 1 (at most 8), through a tile.
template <bool Down>
KELO_INLINE_AVX2 long warp_row_plain_v(const Warp& w, long i2, long from, long to,
                                                                           int rows) {
  const __m256d one_d = _mm256_set1_pd(1.0);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 lim_1 = _mm256_set1_ps(w.lim_1), lim_2 = _mm256_set1_ps(w.lim_2);
  const __m256 minus_one = _mm256_set1_ps(-1.0f);
  const __m256 dim_1f = _mm256_set1_ps(static_cast<float>(w.dim_1));
  const __m256 dim_2f = _mm256_set1_ps(static_cast<float>(w.dim_2));
  const __m256 eps = _mm256_set1_ps(kIpolEpsBelow);
  const __m256 ipolmin = _mm256_set1_ps(w.settings.min);
  const __m256 dummy = _mm256_set1_ps(w.in.dummy), ddummy = _mm256_set1_ps(w.in.ddummy);
  const bool input_dummy = w.in.defined;
  const __m256i dim_1i = _mm256_set1_epi32(w.dim_1);
  const __m256i top_1 = _mm256_set1_epi32(w.dim_1 - 2), top_2 = _mm256_set1_epi32(w.dim_2 - 2);
  const __m256i zero_i = _mm256_setzero_si256();
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float* const data = w.data;
  float* const out = w.out + i2 * w.odim_1;
  const Dummies outd = w.outd;
  const long end = Down ? to : from + (std::min(to - from, kTileColumns) & ~7L);
  const __m256 row_lanes = Down ? mask_from_bits((1 << rows) - 1) : _mm256_castsi256_ps(_mm256_set1_epi32(-1));

  // The positions of the whole segment first: a straight loop whose blocks
  // do not wait for each other.
  alignas(32) float pos_1[kTileColumns], pos_2[kTileColumns];
  const long blocks = Down ? to - from : (end - from) / 8;
  positions8<Down>(w, i2, from, blocks, pos_1, pos_2);
  [[maybe_unused]] Tile8 tile;
  for (long b = 0; b < blocks; ++b) {
    const long i1 = from + 8 * b;
    const __m256 f1 = _mm256_load_ps(pos_1 + 8 * b);
    const __m256 f2 = _mm256_load_ps(pos_2 + 8 * b);
    // Within a pixel of the input: -1 <= f < dim on both axes (not NaN).
    const __m256 near = _mm256_and_ps(
        row_lanes,
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(f1, minus_one, _CMP_GE_OQ), _mm256_cmp_ps(f1, dim_1f, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(f2, minus_one, _CMP_GE_OQ), _mm256_cmp_ps(f2, dim_2f, _CMP_LT_OQ))));
    if (Down) _mm256_store_ps(tile.stored + 8 * b, zero);
    if (_mm256_movemask_ps(near) == 0) continue;
    const __m256 fl_1 = _mm256_floor_ps(f1), fl_2 = _mm256_floor_ps(f2);
    const __m256 r_1 = _mm256_sub_ps(f1, fl_1), r_2 = _mm256_sub_ps(f2, fl_2);
    // The 2 x 2 block read, inside the input for every lane (a lane far
    // outside converts to INT_MIN and reads the first pixels).
    const __m256i n_1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(fl_1), zero_i), top_1);
    const __m256i n_2 = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(fl_2), zero_i), top_2);
    alignas(32) int p00[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(p00), _mm256_add_epi32(_mm256_mullo_epi32(n_2, dim_1i), n_1));
    Neighbours8 v = load_neighbours(data, p00, dim_1);

    const __m256 off_1 = _mm256_cmp_ps(r_1, eps, _CMP_GT_OQ);  // r_1 >= IPOLEPS
    const __m256 off_2 = _mm256_cmp_ps(r_2, eps, _CMP_GT_OQ);
    // Four neighbours off the grid. Where f >= 1 on both axes 1 - r is exact
    // in single precision (r is a multiple of the spacing of f), so each
    // weight product is exact in double and the float product rounds it
    // exactly as the double product converted to float does.
    const __m256 e_1 = _mm256_sub_ps(one, r_1), e_2 = _mm256_sub_ps(one, r_2);
    __m256 w00 = _mm256_mul_ps(e_1, e_2);
    __m256 w10 = _mm256_mul_ps(r_1, e_2);
    __m256 w01 = _mm256_mul_ps(e_1, r_2);
    const __m256 w11 = _mm256_mul_ps(r_1, r_2);
    __m256 in00 = near, in10 = near, in01 = near, in11 = near;
    const __m256 interior =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(f1, one, _CMP_GE_OQ), _mm256_cmp_ps(f1, lim_1, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(f2, one, _CMP_GE_OQ), _mm256_cmp_ps(f2, lim_2, _CMP_LT_OQ)));
    const __m256 border = _mm256_andnot_ps(interior, near);
    if (_mm256_movemask_ps(border) != 0) {
      const __m256 below_1 = _mm256_and_ps(border, _mm256_cmp_ps(f1, zero, _CMP_LT_OQ));  // n_1 = -1
      const __m256 last_1 = _mm256_and_ps(border, _mm256_cmp_ps(f1, lim_1, _CMP_GE_OQ));  // n_1 = dim_1 - 1
      const __m256 below_2 = _mm256_and_ps(border, _mm256_cmp_ps(f2, zero, _CMP_LT_OQ));
      const __m256 last_2 = _mm256_and_ps(border, _mm256_cmp_ps(f2, lim_2, _CMP_GE_OQ));
      // The block was read one pixel further in: its values move back out.
      const __m256 c00 = _mm256_blendv_ps(v.v00, v.v10, last_1), c10 = _mm256_blendv_ps(v.v10, v.v00, below_1);
      const __m256 c01 = _mm256_blendv_ps(v.v01, v.v11, last_1), c11 = _mm256_blendv_ps(v.v11, v.v01, below_1);
      v.v00 = _mm256_blendv_ps(c00, c01, last_2);
      v.v01 = _mm256_blendv_ps(c01, c00, below_2);
      v.v10 = _mm256_blendv_ps(c10, c11, last_2);
      v.v11 = _mm256_blendv_ps(c11, c10, below_2);
      in00 = _mm256_andnot_ps(_mm256_or_ps(below_1, below_2), near);
      in10 = _mm256_andnot_ps(_mm256_or_ps(last_1, below_2), near);
      in01 = _mm256_andnot_ps(_mm256_or_ps(below_1, last_2), near);
      in11 = _mm256_andnot_ps(_mm256_or_ps(last_1, last_2), near);
      const __m256 low = _mm256_and_ps(_mm256_and_ps(border, _mm256_and_ps(off_1, off_2)),
                                       _mm256_cmp_ps(_mm256_min_ps(f1, f2), one, _CMP_LT_OQ));
      if (_mm256_movemask_ps(low) != 0) {
        const __m256d d1_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(r_1));
        const __m256d d1_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(r_1, 1));
        const __m256d d2_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(r_2));
        const __m256d d2_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(r_2, 1));
        const __m256d e1_lo = _mm256_sub_pd(one_d, d1_lo), e1_hi = _mm256_sub_pd(one_d, d1_hi);
        const __m256d e2_lo = _mm256_sub_pd(one_d, d2_lo), e2_hi = _mm256_sub_pd(one_d, d2_hi);
        w00 = _mm256_blendv_ps(w00, product_to_float(e1_lo, e1_hi, e2_lo, e2_hi), low);
        w10 = _mm256_blendv_ps(w10, product_to_float(d1_lo, d1_hi, e2_lo, e2_hi), low);
        w01 = _mm256_blendv_ps(w01, product_to_float(e1_lo, e1_hi, d2_lo, d2_hi), low);
      }
    }
    // On the grid in one coordinate: two neighbours, with 1 - r and r of the
    // other coordinate.
    const __m256 on_1 = _mm256_andnot_ps(off_1, near), on_2 = _mm256_andnot_ps(off_2, near);
    if (_mm256_movemask_ps(_mm256_or_ps(on_1, on_2)) != 0) {
      w00 = _mm256_blendv_ps(w00, e_2, on_1);
      w01 = _mm256_blendv_ps(w01, r_2, on_1);
      w00 = _mm256_blendv_ps(w00, e_1, _mm256_and_ps(on_2, off_1));
      w10 = _mm256_blendv_ps(w10, r_1, on_2);
    }
    const __m256 ok00 = _mm256_and_ps(in00, valid8(v.v00, dummy, ddummy, input_dummy));
    const __m256 ok10 = _mm256_and_ps(_mm256_and_ps(in10, off_1), valid8(v.v10, dummy, ddummy, input_dummy));
    const __m256 ok01 = _mm256_and_ps(_mm256_and_ps(in01, off_2), valid8(v.v01, dummy, ddummy, input_dummy));
    const __m256 ok11 = _mm256_and_ps(_mm256_and_ps(in11, _mm256_and_ps(off_1, off_2)),
                                      valid8(v.v11, dummy, ddummy, input_dummy));
    __m256 sum = _mm256_add_ps(zero, _mm256_and_ps(_mm256_mul_ps(w00, v.v00), ok00));
    __m256 weight = _mm256_add_ps(zero, _mm256_and_ps(w00, ok00));
    sum = _mm256_add_ps(sum, _mm256_and_ps(_mm256_mul_ps(w10, v.v10), ok10));
    weight = _mm256_add_ps(weight, _mm256_and_ps(w10, ok10));
    sum = _mm256_add_ps(sum, _mm256_and_ps(_mm256_mul_ps(w01, v.v01), ok01));
    weight = _mm256_add_ps(weight, _mm256_and_ps(w01, ok01));
    sum = _mm256_add_ps(sum, _mm256_and_ps(_mm256_mul_ps(w11, v.v11), ok11));
    weight = _mm256_add_ps(weight, _mm256_and_ps(w11, ok11));
    // On the grid in both coordinates: the pixel itself, with weight 1.
    const __m256 pixel = _mm256_and_ps(_mm256_and_ps(on_1, on_2), ok00);
    sum = _mm256_blendv_ps(sum, v.v00, pixel);
    weight = _mm256_blendv_ps(weight, one, pixel);
    const __m256 any = _mm256_or_ps(_mm256_or_ps(ok00, ok10), _mm256_or_ps(ok01, ok11));
    const __m256 store = _mm256_and_ps(any, _mm256_cmp_ps(vabs(weight), ipolmin, _CMP_NLT_UQ));
    if (Down) {
      _mm256_store_ps(tile.value + 8 * b, _mm256_div_ps(sum, weight));
      _mm256_store_ps(tile.stored + 8 * b, store);
    } else if (_mm256_movemask_ps(store) != 0) {
      update8(out + i1, _mm256_div_ps(sum, weight), store, outd);
    }
  }
  if (Down) store_tile8(tile, w.out, w.odim_1, i2, rows, from, to, outd.dummy, outd.ddummy, outd.defined);
  return end;
}

// Bits of the lanes whose |weight| passes the acceptance test of the area
// sums (at least 1e-32 and at least |df12| * ipolmin, in double precision).
KELO_INLINE_AVX2 int area_accepted_bits(__m256 weight, __m256 df12, double ipolmin) {
  const __m256d tiny = _mm256_set1_pd(1e-32), min = _mm256_set1_pd(ipolmin);
  const __m256 aw = vabs(weight), adf = vabs(df12);
  const __m256d aw_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(aw));
  const __m256d aw_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(aw, 1));
  const __m256d req_lo = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(adf)), min);
  const __m256d req_hi = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(adf, 1)), min);
  // Refused when aw < 1e-32 or aw < required: accepted when neither holds.
  const __m256d ok_lo = _mm256_and_pd(_mm256_cmp_pd(aw_lo, tiny, _CMP_NLT_UQ), _mm256_cmp_pd(aw_lo, req_lo, _CMP_NLT_UQ));
  const __m256d ok_hi = _mm256_and_pd(_mm256_cmp_pd(aw_hi, tiny, _CMP_NLT_UQ), _mm256_cmp_pd(aw_hi, req_hi, _CMP_NLT_UQ));
  return _mm256_movemask_pd(ok_lo) | (_mm256_movemask_pd(ok_hi) << 4);
}

// The area geometry of the unit square around eight positions on one axis
// (area_geometry and area_axis for f - 0.5 ... f + 0.5, in the same
// operations): as Axis16 in 256-bit registers, the masks as lanes of all
// ones.
struct Axis8 {
  __m256 lo, hi, df, len, w1, w3, touch, fits, two, shift;
  __m256i first;
};

KELO_INLINE_AVX2 Axis8 unit_axis(__m256 f, bool antialiased, __m256 dim, __m256i top) {
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  const __m256 zero = _mm256_setzero_ps();
  Axis8 a;
  a.lo = _mm256_sub_ps(f, half);
  a.hi = _mm256_add_ps(f, half);
  a.df = _mm256_sub_ps(a.hi, a.lo);
  a.len = a.df;
  if (antialiased) {
    const __m256 small = _mm256_cmp_ps(a.len, one, _CMP_LE_OQ);
    const __m256 c = _mm256_div_ps(_mm256_add_ps(a.lo, a.hi), two);
    a.lo = _mm256_blendv_ps(a.lo, _mm256_sub_ps(c, half), small);
    a.hi = _mm256_blendv_ps(a.hi, _mm256_add_ps(c, half), small);
    a.len = _mm256_blendv_ps(a.len, one, small);
  }
  a.lo = _mm256_add_ps(a.lo, half);
  a.hi = _mm256_add_ps(a.hi, half);
  a.touch = _mm256_and_ps(_mm256_cmp_ps(a.lo, dim, _CMP_LT_OQ), _mm256_cmp_ps(a.hi, zero, _CMP_GT_OQ));
  // Below the first pixel: from pixel 0 with w1 = 1; beyond the last: up to
  // dim with w3 = 0.
  const __m256 below = _mm256_cmp_ps(a.lo, zero, _CMP_LT_OQ);
  const __m256 beyond = _mm256_cmp_ps(a.hi, dim, _CMP_GT_OQ);
  const __m256 fl = _mm256_floor_ps(a.lo), cl = _mm256_ceil_ps(a.hi);
  a.w1 = _mm256_blendv_ps(_mm256_sub_ps(one, _mm256_sub_ps(a.lo, fl)), one, below);
  a.w3 = _mm256_blendv_ps(_mm256_sub_ps(a.hi, cl), zero, beyond);
  const __m256 i1 = _mm256_blendv_ps(fl, zero, below), i3 = _mm256_blendv_ps(cl, dim, beyond);
  const __m256 count = _mm256_sub_ps(i3, i1);
  a.two = _mm256_and_ps(a.touch, _mm256_cmp_ps(count, two, _CMP_EQ_OQ));
  a.fits = _mm256_and_ps(a.touch, _mm256_cmp_ps(count, two, _CMP_LE_OQ));
  // Lanes that do not touch convert to INT_MIN and read the first pixels.
  const __m256i n = _mm256_max_epi32(_mm256_cvttps_epi32(i1), _mm256_setzero_si256());
  a.shift = _mm256_castsi256_ps(_mm256_cmpgt_epi32(n, top));
  a.first = _mm256_min_epi32(n, top);
  return a;
}

// The running sums of eight area averages. Masked visits add +0, which
// leaves sums that start at +0 unchanged.
struct AreaSums8 {
  __m256 sum, weight, varsum;
};

KELO_INLINE_AVX2 void visit8(AreaSums8& acc, __m256 wt, __m256 value, __m256 variance,
                                                   __m256 ok, __m256 var_ok) {
  acc.weight = _mm256_add_ps(acc.weight, _mm256_and_ps(wt, ok));
  acc.sum = _mm256_add_ps(acc.sum, _mm256_and_ps(_mm256_mul_ps(wt, value), ok));
  acc.varsum = _mm256_add_ps(acc.varsum, _mm256_and_ps(_mm256_mul_ps(wt, variance), var_ok));
}

// b where the axis covers two pixels (two), else a; Two: every lane does.
template <bool Two>
KELO_INLINE_AVX2 __m256 select8(__m256 two, __m256 a, __m256 b) {
  return Two ? b : _mm256_blendv_ps(a, b, two);
}

// One row pass with row factor rf (as row_pass16): the first pixel with
// w1 * rf, the second with rf, the last with w3 * rf.
template <bool Two>
KELO_INLINE_AVX2 void row_pass8(AreaSums8& acc, const Axis8& c, __m256 rf, __m256 v0, __m256 v1, __m256 s0,
                                __m256 s1, __m256 k0, __m256 k1, __m256 q0, __m256 q1) {
  visit8(acc, _mm256_mul_ps(c.w1, rf), v0, s0, k0, q0);
  visit8(acc, rf, v1, s1, k1, q1);
  visit8(acc, _mm256_mul_ps(c.w3, rf), select8<Two>(c.two, v0, v1), select8<Two>(c.two, s0, s1),
         select8<Two>(c.two, k0, k1), select8<Two>(c.two, q0, q1));
}

// The visits of eight unit squares over their 2 x 2 blocks (as
// area_block16); the masks of the visited pixels are left in ok and vk.
template <bool Two>
KELO_INLINE_AVX2 AreaSums8 area_block8(const Neighbours8& v, const Neighbours8& var, const Axis8& c, const Axis8& r,
                                       __m256 (&ok)[4], __m256 (&vk)[4]) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  if (!Two) {
    ok[1] = _mm256_and_ps(c.two, ok[1]);
    ok[2] = _mm256_and_ps(r.two, ok[2]);
    ok[3] = _mm256_and_ps(_mm256_and_ps(c.two, r.two), ok[3]);
  }
  vk[0] = _mm256_and_ps(ok[0], _mm256_cmp_ps(var.v00, zero, _CMP_GE_OQ));
  vk[1] = _mm256_and_ps(ok[1], _mm256_cmp_ps(var.v10, zero, _CMP_GE_OQ));
  vk[2] = _mm256_and_ps(ok[2], _mm256_cmp_ps(var.v01, zero, _CMP_GE_OQ));
  vk[3] = _mm256_and_ps(ok[3], _mm256_cmp_ps(var.v11, zero, _CMP_GE_OQ));
  AreaSums8 acc{zero, zero, zero};
  row_pass8<Two>(acc, c, r.w1, v.v00, v.v10, var.v00, var.v10, ok[0], ok[1], vk[0], vk[1]);
  row_pass8<Two>(acc, c, one, v.v01, v.v11, var.v01, var.v11, ok[2], ok[3], vk[2], vk[3]);
  row_pass8<Two>(acc, c, r.w3, select8<Two>(r.two, v.v00, v.v01), select8<Two>(r.two, v.v10, v.v11),
                 select8<Two>(r.two, var.v00, var.v01), select8<Two>(r.two, var.v10, var.v11),
                 select8<Two>(r.two, ok[0], ok[2]), select8<Two>(r.two, ok[1], ok[3]),
                 select8<Two>(r.two, vk[0], vk[2]), select8<Two>(r.two, vk[1], vk[3]));
  return acc;
}

// Eight-wide form of the area average with equal weighting over the unit
// square around each position, for the lanes whose square covers one or two
// pixels on each axis (off the grid, on it, clipped at the borders): the
// visits of the general routine in the same order (rows outer: the first
// row with w1, the second with 1, the last with w3; columns likewise), dummy
// pixels and unknown variances masked as there. The few other lanes that
// touch the input go through variance_general. Rows and columns as for
// warp_row_plain_v.
template <bool Down>
KELO_INLINE_AVX2 long warp_row_variance_v(const Warp& w, long i2, long from,
                                                                              long to, int rows) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 dim_1f = _mm256_set1_ps(static_cast<float>(w.dim_1));
  const __m256 dim_2f = _mm256_set1_ps(static_cast<float>(w.dim_2));
  const __m256i top_1 = _mm256_set1_epi32(w.dim_1 - 2), top_2 = _mm256_set1_epi32(w.dim_2 - 2);
  const __m256 dummy = _mm256_set1_ps(w.in.dummy), ddummy = _mm256_set1_ps(w.in.ddummy);
  const __m256 var_dummy = _mm256_set1_ps(VarDummy), var_ddummy = _mm256_set1_ps(0.1f);
  const bool input_dummy = w.in.defined;
  const bool antialiased = w.settings.mode == IPOL_ANTIALIASED;
  const double ipolmin = w.settings.min;
  const __m256i dim_1i = _mm256_set1_epi32(w.dim_1);
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float* const data = w.data;
  const float* const vardat = w.vardat;
  float* const out = w.out + i2 * w.odim_1;
  float* const varout = w.varout + i2 * w.odim_1;
  const Dummies outd = w.outd;
  const long end = Down ? to : from + (std::min(to - from, kTileColumns) & ~7L);
  const __m256 row_lanes = Down ? mask_from_bits((1 << rows) - 1) : _mm256_castsi256_ps(_mm256_set1_epi32(-1));

  // The positions of the whole segment first: a straight loop whose blocks
  // do not wait for each other.
  alignas(32) float pos_1[kTileColumns], pos_2[kTileColumns];
  const long blocks = Down ? to - from : (end - from) / 8;
  positions8<Down>(w, i2, from, blocks, pos_1, pos_2);
  [[maybe_unused]] Tile8 tile, vartile;
  [[maybe_unused]] int others[Down ? 16 : 1];
  for (long b = 0; b < blocks; ++b) {
    const long i1 = from + 8 * b;
    const __m256 f1 = _mm256_load_ps(pos_1 + 8 * b);
    const __m256 f2 = _mm256_load_ps(pos_2 + 8 * b);

    const Axis8 c = unit_axis(f1, antialiased, dim_1f, top_1), r = unit_axis(f2, antialiased, dim_2f, top_2);
    const __m256 fits = _mm256_and_ps(row_lanes, _mm256_and_ps(c.fits, r.fits));
    const int fit_bits = _mm256_movemask_ps(fits);
    if (Down) {
      _mm256_store_ps(tile.stored + 8 * b, zero);
      _mm256_store_ps(vartile.stored + 8 * b, zero);
    }
    if (fit_bits != 0) {
      alignas(32) int p00[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(p00),
                         _mm256_add_epi32(_mm256_mullo_epi32(r.first, dim_1i), c.first));
      Neighbours8 v = load_neighbours(data, p00, dim_1);
      Neighbours8 var{zero, zero, zero, zero};
      if (vardat) var = load_neighbours(vardat, p00, dim_1);
      // One pixel that is the last of its axis: the block was read one pixel
      // further in, its second column (row) is that pixel.
      if (_mm256_movemask_ps(_mm256_or_ps(c.shift, r.shift)) != 0) {
        for (Neighbours8* n : {&v, &var}) {
          n->v00 = _mm256_blendv_ps(n->v00, n->v10, c.shift);
          n->v01 = _mm256_blendv_ps(n->v01, n->v11, c.shift);
          n->v00 = _mm256_blendv_ps(n->v00, n->v01, r.shift);
          n->v10 = _mm256_blendv_ps(n->v10, n->v11, r.shift);
        }
      }
      // v00 = (first column, first row), v10 = (second column, first row), ...;
      // a second column or row exists only where its axis covers two pixels.
      __m256 ok[4] = {valid8(v.v00, dummy, ddummy, input_dummy), valid8(v.v10, dummy, ddummy, input_dummy),
                      valid8(v.v01, dummy, ddummy, input_dummy), valid8(v.v11, dummy, ddummy, input_dummy)};
      __m256 vk[4];
      const AreaSums8 acc = (fit_bits & ~_mm256_movemask_ps(_mm256_and_ps(c.two, r.two))) == 0
                                ? area_block8<true>(v, var, c, r, ok, vk)
                                : area_block8<false>(v, var, c, r, ok, vk);
      const __m256 ok00 = ok[0], ok10 = ok[1], ok01 = ok[2], ok11 = ok[3];
      const __m256 vk00 = vk[0], vk10 = vk[1], vk01 = vk[2], vk11 = vk[3];
      __m256 sum = acc.sum, weight = acc.weight, varsum = acc.varsum;

      const __m256 df12 = _mm256_mul_ps(c.df, r.df);
      if (antialiased) {
        const __m256 area = _mm256_mul_ps(c.len, r.len);
        const __m256 k = _mm256_div_ps(_mm256_mul_ps(one, df12), area);
        sum = _mm256_mul_ps(sum, k);
        weight = _mm256_mul_ps(weight, k);
        varsum = _mm256_mul_ps(varsum, _mm256_div_ps(vabs(df12), area));
      }
      // A valid pixel without a known variance makes the variance unknown.
      const __m256 unknown = _mm256_or_ps(_mm256_or_ps(_mm256_xor_ps(ok00, vk00), _mm256_xor_ps(ok10, vk10)),
                                          _mm256_or_ps(_mm256_xor_ps(ok01, vk01), _mm256_xor_ps(ok11, vk11)));
      varsum = _mm256_blendv_ps(varsum, var_dummy, unknown);
      const __m256 varweight = vabs(weight);
      const __m256 any = _mm256_or_ps(_mm256_or_ps(ok00, ok10), _mm256_or_ps(ok01, ok11));
      const int store_bits = fit_bits & _mm256_movemask_ps(any) & area_accepted_bits(weight, df12, ipolmin);
      if (Down && store_bits != 0) {
        const __m256 store = mask_from_bits(store_bits);
        _mm256_store_ps(tile.value + 8 * b, _mm256_div_ps(sum, weight));
        _mm256_store_ps(tile.stored + 8 * b, store);
        _mm256_store_ps(vartile.value + 8 * b, _mm256_div_ps(varsum, _mm256_mul_ps(varweight, varweight)));
        _mm256_store_ps(vartile.stored + 8 * b, _mm256_and_ps(store, _mm256_cmp_ps(varsum, zero, _CMP_GE_OQ)));
      } else if (store_bits != 0) {
        const __m256 store = mask_from_bits(store_bits);
        update8(out + i1, _mm256_div_ps(sum, weight), store, outd);
        const __m256 store_var = _mm256_and_ps(store, _mm256_cmp_ps(varsum, zero, _CMP_GE_OQ));
        if (_mm256_movemask_ps(store_var) != 0) {
          const __m256 varval = _mm256_div_ps(varsum, _mm256_mul_ps(varweight, varweight));
          const __m256 old = _mm256_loadu_ps(varout + i1);
          const __m256 replace = _mm256_cmp_ps(vabs(_mm256_sub_ps(old, var_dummy)), var_ddummy, _CMP_LE_OQ);
          const __m256 result = _mm256_blendv_ps(_mm256_add_ps(old, varval), varval, replace);
          _mm256_storeu_ps(varout + i1, _mm256_blendv_ps(old, result, store_var));
        }
      }
    }
    // Lanes whose square touches the input in another pattern (down the
    // columns: after the tile is stored).
    int rest = _mm256_movemask_ps(_mm256_and_ps(row_lanes, _mm256_and_ps(c.touch, r.touch))) & ~fit_bits;
    if (Down) {
      others[b] = rest;
      continue;
    }
    if (rest) {
      alignas(32) float p1[8], p2[8];
      _mm256_store_ps(p1, f1);
      _mm256_store_ps(p2, f2);
      for (; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        variance_general(w, p1[k], p2[k], out[i1 + k], varout[i1 + k]);
      }
    }
  }
  if (Down) {
    store_tile8(tile, w.out, w.odim_1, i2, rows, from, to, outd.dummy, outd.ddummy, outd.defined);
    store_tile8(vartile, w.varout, w.odim_1, i2, rows, from, to, VarDummy, 0.1f, true);
    for (long b = 0; b < blocks; ++b)
      for (int rest = others[b]; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        const long at = (i2 + k) * w.odim_1 + from + b;
        variance_general(w, pos_1[8 * b + k], pos_2[8 * b + k], w.out[at], w.varout[at]);
      }
  }
  return end;
}

// The kernels compiled for AVX2, and again with the 32 vector registers of
// AVX-512 (same instructions on 256-bit vectors, fewer spills).
// Down: output columns from ... to - 1 (at most 16) of the rows i2 ... i2 +
// rows - 1 (at most 8), the lanes down the columns (Lanes16).
template <bool Down>
__attribute__((target("avx2"))) long warp_row_plain_avx2(const Warp& w, long i2, long from, long to, int rows) {
  return warp_row_plain_v<Down>(w, i2, from, to, rows);
}
template <bool Down>
__attribute__((target("avx2"))) long warp_row_variance_avx2(const Warp& w, long i2, long from, long to, int rows) {
  return warp_row_variance_v<Down>(w, i2, from, to, rows);
}
template <bool Down>
__attribute__((target("avx2,avx512f,avx512vl"))) long warp_row_plain_avx512(const Warp& w, long i2, long from,
                                                                            long to, int rows) {
  return warp_row_plain_v<Down>(w, i2, from, to, rows);
}
template <bool Down>
__attribute__((target("avx2,avx512f,avx512vl"))) long warp_row_variance_avx512(const Warp& w, long i2, long from,
                                                                               long to, int rows) {
  return warp_row_variance_v<Down>(w, i2, from, to, rows);
}

bool cpu_has_avx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return has;
}

// ---- Sixteen pixels at a time in 512-bit registers --------------------------
//
// The eight-wide kernels above in 512-bit registers, with write masks in
// place of the blends: a dummy neighbour, or one that does not take part, is
// left out of the sums through the masks of the additions, which skips it
// exactly as the scalar routine does.
#define KELO_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw")))
#define KELO_INLINE_AVX512 KELO_TARGET_AVX512 __attribute__((always_inline)) inline

bool cpu_has_avx512_wide() {
  static const bool has = cpu_has_avx512() && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512bw");
  return has;
}

// Sixteen mapped positions of one row, from the output columns in di_lo
// (the first eight) and di_hi (the next eight).
KELO_INLINE_AVX512 __m512 map16(__m512d t0k, __m512d row_k, __m512d t2k, __m512d di_lo, __m512d di_hi) {
  const __m512d lo = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(t0k, di_lo), row_k), t2k);
  const __m512d hi = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(t0k, di_hi), row_k), t2k);
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)), _mm512_cvtpd_ps(hi), 1);
}

// Where the sixteen lanes of a block lie. Along a row (Down false): block b
// holds the output columns from + 16 b ... of row i2. Down the columns (Down
// true, for steep maps, where a row of output pixels would read sixteen
// input rows): block b holds output column from + b of the rows i2 ... i2 +
// rows - 1, whose positions lie along an input row; the results then pass
// through a 16 x 16 tile to the output rows (store_tile16). The positions
// are t0k * i1 + t1k * i2 + t2k in the order of mapped().
template <bool Down>
struct Lanes16 {
  __m512d t00, t01, t20, t21;
  __m512d row_1_lo, row_1_hi, row_2_lo, row_2_hi;  // t1k * i2 (Down: of each lane)
  double t00s, t01s;
  long from, to;
  __mmask16 rows;

  KELO_TARGET_AVX512 __attribute__((always_inline)) Lanes16(const Warp& w, long i2, long first, long last, int row_count)
      : t00(_mm512_set1_pd(w.t00)), t01(_mm512_set1_pd(w.t01)), t20(_mm512_set1_pd(w.t20)),
        t21(_mm512_set1_pd(w.t21)), t00s(w.t00), t01s(w.t01), from(first), to(last),
        rows(static_cast<__mmask16>((1u << row_count) - 1)) {
    const double i = static_cast<double>(i2);
    if (Down) {
      const __m512d lo = _mm512_add_pd(_mm512_set1_pd(i), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
      const __m512d hi = _mm512_add_pd(_mm512_set1_pd(i), _mm512_setr_pd(8, 9, 10, 11, 12, 13, 14, 15));
      row_1_lo = _mm512_mul_pd(_mm512_set1_pd(w.t10), lo);
      row_1_hi = _mm512_mul_pd(_mm512_set1_pd(w.t10), hi);
      row_2_lo = _mm512_mul_pd(_mm512_set1_pd(w.t11), lo);
      row_2_hi = _mm512_mul_pd(_mm512_set1_pd(w.t11), hi);
    } else {
      row_1_lo = row_1_hi = _mm512_set1_pd(w.t10 * i);
      row_2_lo = row_2_hi = _mm512_set1_pd(w.t11 * i);
    }
  }

  long blocks() const { return Down ? to - from : (to - from + 15) / 16; }

  __mmask16 lanes(long b) const {
    if (Down) return rows;
    const long i1 = from + 16 * b;
    return to - i1 >= 16 ? 0xffff : static_cast<__mmask16>((1u << (to - i1)) - 1);
  }

  KELO_TARGET_AVX512 __attribute__((always_inline)) void positions(long b, __m512& f1, __m512& f2) const {
    if (Down) {
      const double di = static_cast<double>(from + b);
      const __m512d a1 = _mm512_set1_pd(t00s * di), a2 = _mm512_set1_pd(t01s * di);
      f1 = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_add_pd(_mm512_add_pd(a1, row_1_lo), t20))),
                              _mm512_cvtpd_ps(_mm512_add_pd(_mm512_add_pd(a1, row_1_hi), t20)), 1);
      f2 = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_add_pd(_mm512_add_pd(a2, row_2_lo), t21))),
                              _mm512_cvtpd_ps(_mm512_add_pd(_mm512_add_pd(a2, row_2_hi), t21)), 1);
    } else {
      const __m512d first = _mm512_set1_pd(static_cast<double>(from + 16 * b));
      const __m512d di_lo = _mm512_add_pd(first, _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
      const __m512d di_hi = _mm512_add_pd(first, _mm512_setr_pd(8, 9, 10, 11, 12, 13, 14, 15));
      f1 = map16(t00, row_1_lo, t20, di_lo, di_hi);
      f2 = map16(t01, row_2_lo, t21, di_lo, di_hi);
    }
  }
};

// Results of a block of column lanes (Lanes16<true>): value and, where
// stored is non-zero, an update of the output pixel; column b of the tile
// at 16 * b.
struct Tile16 {
  alignas(64) float value[256];
  alignas(64) float stored[256];
};

// The tile of output columns from ... to - 1, rows i2 ... i2 + rows - 1,
// into the output (row stride odim_1): Fill writes every value, otherwise
// the stored ones are accumulated as UPDATE does with the dummy test (dummy,
// ddummy, defined).
template <bool Fill>
KELO_TARGET_AVX512 void store_tile16(const Tile16& tile, float* out, long odim_1, long i2, int rows, long from,
                                     long to, float dummy, float ddummy, bool defined) {
  const __mmask16 columns = static_cast<__mmask16>((1u << (to - from)) - 1);
  const __m512i across = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                            _mm512_set1_epi32(16));
  const __m512 odummy = _mm512_set1_ps(dummy), oddummy = _mm512_set1_ps(ddummy), zero = _mm512_setzero_ps();
  for (int k = 0; k < rows; ++k) {
    float* const row = out + (i2 + k) * odim_1 + from;
    const __m512i at = _mm512_add_epi32(across, _mm512_set1_epi32(k));
    const __m512 value = _mm512_mask_i32gather_ps(zero, columns, at, tile.value, 4);
    if (Fill) {
      if (columns == 0xffff)  // a masked store costs more
        _mm512_storeu_ps(row, value);
      else
        _mm512_mask_storeu_ps(row, columns, value);
      continue;
    }
    const __mmask16 store =
        _mm512_mask_cmp_ps_mask(columns, _mm512_mask_i32gather_ps(zero, columns, at, tile.stored, 4), zero, _CMP_NEQ_UQ);
    if (!store) continue;
    const __m512 old = _mm512_maskz_loadu_ps(columns, row);
    __mmask16 add = 0xffff;
    if (defined) add = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(old, odummy)), oddummy, _CMP_NLE_UQ);
    _mm512_mask_storeu_ps(row, store, _mm512_mask_add_ps(value, add, old, value));
  }
}

// NODUMMY of sixteen values as a mask (a NaN is not valid, as in the scalar test).
KELO_INLINE_AVX512 __mmask16 valid16(__m512 v, __m512 dummy, __m512 ddummy) {
  return _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(v, dummy)), ddummy, _CMP_GT_OQ);
}

// The pairs of adjacent floats at base + p[0] ... base + p[7], in this order.
KELO_INLINE_AVX512 __m512 pairs8(const float* base, const int* p) {
  const __m256 y0 = _mm256_set_m128(load_two_pairs(base + p[2], base + p[3]), load_two_pairs(base + p[0], base + p[1]));
  const __m256 y1 = _mm256_set_m128(load_two_pairs(base + p[6], base + p[7]), load_two_pairs(base + p[4], base + p[5]));
  return _mm512_insertf32x8(_mm512_castps256_ps512(y0), y1, 1);
}

// The four neighbours of sixteen pixels whose first neighbour lies at p00
// (alignas(64) int p[16]), in data. (v00, v10) and (v01, v11) are adjacent
// in memory: two 64-bit loads per pixel (faster here than gathers, and than
// loading whole input rows and permuting), four pixels to a 128-bit lane, one
// register at a time (which keeps few registers live), then the first and
// the second elements of the pairs are sorted into one register each.
KELO_INLINE_AVX512 void neighbours16_at(const float* data, const int* p, std::ptrdiff_t dim_1, __m512& v00,
                                               __m512& v10, __m512& v01, __m512& v11) {
  const float* const next = data + dim_1;
  const __m512 a_lo = pairs8(data, p), b_lo = pairs8(next, p);
  const __m512 a_hi = pairs8(data, p + 8), b_hi = pairs8(next, p + 8);
  const __m512i first = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i second = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  v00 = _mm512_permutex2var_ps(a_lo, first, a_hi);
  v10 = _mm512_permutex2var_ps(a_lo, second, a_hi);
  v01 = _mm512_permutex2var_ps(b_lo, first, b_hi);
  v11 = _mm512_permutex2var_ps(b_lo, second, b_hi);
}

// (float)(a * b) of sixteen float pairs held as two halves of doubles.
KELO_INLINE_AVX512 __m512 product16(__m512d a_lo, __m512d a_hi, __m512d b_lo, __m512d b_hi) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_mul_pd(a_lo, b_lo))),
                            _mm512_cvtpd_ps(_mm512_mul_pd(a_hi, b_hi)), 1);
}

// The weights (float)((1 - d_1) * (1 - d_2)), (float)(d_1 * (1 - d_2)) and
// (float)((1 - d_1) * d_2) of sixteen fraction pairs, in double precision,
// replacing w00, w10 and w01 in the lanes of low.
KELO_INLINE_AVX512 void double_weights16(__m512 r_1, __m512 r_2, __mmask16 low, __m512& w00, __m512& w10,
                                                __m512& w01) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d d1_lo = _mm512_cvtps_pd(_mm512_castps512_ps256(r_1));
  const __m512d d1_hi = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(r_1), 1)));
  const __m512d d2_lo = _mm512_cvtps_pd(_mm512_castps512_ps256(r_2));
  const __m512d d2_hi = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(r_2), 1)));
  const __m512d e1_lo = _mm512_sub_pd(one, d1_lo), e1_hi = _mm512_sub_pd(one, d1_hi);
  const __m512d e2_lo = _mm512_sub_pd(one, d2_lo), e2_hi = _mm512_sub_pd(one, d2_hi);
  w00 = _mm512_mask_mov_ps(w00, low, product16(e1_lo, e1_hi, e2_lo, e2_hi));
  w10 = _mm512_mask_mov_ps(w10, low, product16(d1_lo, d1_hi, e2_lo, e2_hi));
  w01 = _mm512_mask_mov_ps(w01, low, product16(e1_lo, e1_hi, d2_lo, d2_hi));
}

// Output pixels i1 = from ... to - 1 of row i2, sixteen at a time (the
// last block masked), every case of the general routine in masks: positions
// on the grid in one, both or no coordinate, neighbours outside the input
// (a position within a pixel of its border), dummy neighbours. The 2 x 2
// block read for a lane is moved inside the input where its position lies
// on the last pixel or before the first (index clamped to 0 ... dim - 2),
// and its values are then moved back to the neighbours they are; a
// neighbour outside takes no part. InputDummy: a dummy is in force in the
// input. Fill: the output pixels have not been written yet
// (Warp::fill_rows) and take the output dummy when they receive no value;
// otherwise each value is accumulated by UPDATE.
template <bool InputDummy, bool Fill, bool Down>
KELO_TARGET_AVX512 void warp_row_plain_wide(const Warp& w, long i2, long from, long to, int rows) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), minus_one = _mm512_set1_ps(-1.0f);
  const __m512 lim_1 = _mm512_set1_ps(w.lim_1), lim_2 = _mm512_set1_ps(w.lim_2);
  const __m512 dim_1f = _mm512_set1_ps(static_cast<float>(w.dim_1));
  const __m512 dim_2f = _mm512_set1_ps(static_cast<float>(w.dim_2));
  const __m512 eps = _mm512_set1_ps(kIpolEpsBelow);
  const __m512 ipolmin = _mm512_set1_ps(w.settings.min);
  const bool positive_min = w.settings.min > 0.0f;
  const __m512 dummy = _mm512_set1_ps(w.in.dummy), ddummy = _mm512_set1_ps(w.in.ddummy);
  const __m512 odummy = _mm512_set1_ps(w.outd.dummy), oddummy = _mm512_set1_ps(w.outd.ddummy);
  const bool output_dummy = w.outd.defined;
  const __m512i dim_1i = _mm512_set1_epi32(w.dim_1);
  const __m512i top_1 = _mm512_set1_epi32(w.dim_1 - 2), top_2 = _mm512_set1_epi32(w.dim_2 - 2);
  const __m512i zero_i = _mm512_setzero_si512();
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float* const data = w.data;
  float* const out = w.out + i2 * w.odim_1;

  // The geometry of the whole segment first (positions, indices, fractions,
  // the lanes within a pixel of the input and those near its borders), in a
  // loop whose blocks do not wait for each other; then the neighbours, whose
  // indices are in memory by then.
  constexpr long kBlocks = Down ? 16 : (kTileColumns + 15) / 16;
  if (!Down)
    for (; to - from > kBlocks * 16; from += kBlocks * 16)  // longer than a tile
      warp_row_plain_wide<InputDummy, Fill, Down>(w, i2, from, from + kBlocks * 16, rows);
  const Lanes16<Down> lane(w, i2, from, to, rows);
  alignas(64) float pos_1[kBlocks * 16], pos_2[kBlocks * 16], frac_1[kBlocks * 16], frac_2[kBlocks * 16];
  alignas(64) int index[kBlocks * 16];
  __mmask16 nears[kBlocks], borders[kBlocks];
  [[maybe_unused]] Tile16 tile;
  const long blocks = lane.blocks();
  {
    for (long b = 0; b < blocks; ++b) {
      const __mmask16 lanes = lane.lanes(b);
      __m512 f1, f2;
      lane.positions(b, f1, f2);
      // Within a pixel of the input: -1 <= f < dim on both axes (not NaN).
      __mmask16 near = _mm512_mask_cmp_ps_mask(lanes, f1, minus_one, _CMP_GE_OQ);
      near = _mm512_mask_cmp_ps_mask(near, f1, dim_1f, _CMP_LT_OQ);
      near = _mm512_mask_cmp_ps_mask(near, f2, minus_one, _CMP_GE_OQ);
      near = _mm512_mask_cmp_ps_mask(near, f2, dim_2f, _CMP_LT_OQ);
      nears[b] = near;
      // Near the borders: a neighbour outside, or f < 1 where 1 - r is not
      // exact in single precision.
      const __mmask16 interior = _mm512_mask_cmp_ps_mask(
          _mm512_mask_cmp_ps_mask(
              _mm512_mask_cmp_ps_mask(_mm512_mask_cmp_ps_mask(near, f1, one, _CMP_GE_OQ), f1, lim_1, _CMP_LT_OQ),
              f2, one, _CMP_GE_OQ),
          f2, lim_2, _CMP_LT_OQ);
      borders[b] = near & ~interior;
      const __m512 fl_1 = _mm512_roundscale_ps(f1, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512 fl_2 = _mm512_roundscale_ps(f2, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      _mm512_store_ps(pos_1 + 16 * b, f1);
      _mm512_store_ps(pos_2 + 16 * b, f2);
      _mm512_store_ps(frac_1 + 16 * b, _mm512_sub_ps(f1, fl_1));
      _mm512_store_ps(frac_2 + 16 * b, _mm512_sub_ps(f2, fl_2));
      // The 2 x 2 block read, inside the input for every lane (a lane far
      // outside converts to INT_MIN and reads the first pixels).
      const __m512i n_1 = _mm512_min_epi32(_mm512_max_epi32(_mm512_cvttps_epi32(fl_1), zero_i), top_1);
      const __m512i n_2 = _mm512_min_epi32(_mm512_max_epi32(_mm512_cvttps_epi32(fl_2), zero_i), top_2);
      _mm512_store_si512(index + 16 * b, _mm512_add_epi32(_mm512_mullo_epi32(n_2, dim_1i), n_1));
    }
  }
  asm("" : "+m"(index));  // read back one load each (the compiler would otherwise extract them from the register)
  for (long b = 0; b < blocks; ++b) {
    const long i1 = from + 16 * b;
    const __mmask16 lanes = lane.lanes(b);
    const __mmask16 near = nears[b];
    __m512 value = odummy;
    __mmask16 stored = 0;
    if (near) {
      const __m512 r_1 = _mm512_load_ps(frac_1 + 16 * b), r_2 = _mm512_load_ps(frac_2 + 16 * b);
      __m512 v00, v10, v01, v11;
      neighbours16_at(data, index + 16 * b, dim_1, v00, v10, v01, v11);
      const __mmask16 off_1 = _mm512_cmp_ps_mask(r_1, eps, _CMP_GT_OQ);  // r_1 >= IPOLEPS
      const __mmask16 off_2 = _mm512_cmp_ps_mask(r_2, eps, _CMP_GT_OQ);
      // Four neighbours off the grid. Where f >= 1 on both axes 1 - r is
      // exact in single precision (r is a multiple of the spacing of f), so
      // each weight product is exact in double and the float product rounds
      // it exactly as the double product converted to float does.
      const __m512 e_1 = _mm512_sub_ps(one, r_1), e_2 = _mm512_sub_ps(one, r_2);
      __m512 w00 = _mm512_mul_ps(e_1, e_2);
      __m512 w10 = _mm512_mul_ps(r_1, e_2);
      __m512 w01 = _mm512_mul_ps(e_1, r_2);
      const __m512 w11 = _mm512_mul_ps(r_1, r_2);
      __mmask16 in00 = near, in10 = near, in01 = near, in11 = near;
      if (const __mmask16 border = borders[b]) {
        const __m512 f1 = _mm512_load_ps(pos_1 + 16 * b), f2 = _mm512_load_ps(pos_2 + 16 * b);
        const __mmask16 below_1 = _mm512_mask_cmp_ps_mask(border, f1, zero, _CMP_LT_OQ);  // n_1 = -1
        const __mmask16 last_1 = _mm512_mask_cmp_ps_mask(border, f1, lim_1, _CMP_GE_OQ);  // n_1 = dim_1 - 1
        const __mmask16 below_2 = _mm512_mask_cmp_ps_mask(border, f2, zero, _CMP_LT_OQ);
        const __mmask16 last_2 = _mm512_mask_cmp_ps_mask(border, f2, lim_2, _CMP_GE_OQ);
        // The block was read one pixel further in: its values move back out.
        const __m512 c00 = _mm512_mask_mov_ps(v00, last_1, v10), c10 = _mm512_mask_mov_ps(v10, below_1, v00);
        const __m512 c01 = _mm512_mask_mov_ps(v01, last_1, v11), c11 = _mm512_mask_mov_ps(v11, below_1, v01);
        v00 = _mm512_mask_mov_ps(c00, last_2, c01);
        v01 = _mm512_mask_mov_ps(c01, below_2, c00);
        v10 = _mm512_mask_mov_ps(c10, last_2, c11);
        v11 = _mm512_mask_mov_ps(c11, below_2, c10);
        in00 = near & ~below_1 & ~below_2;
        in10 = near & ~last_1 & ~below_2;
        in01 = near & ~below_1 & ~last_2;
        in11 = near & ~last_1 & ~last_2;
        const __mmask16 low = _mm512_mask_cmp_ps_mask(border & off_1 & off_2, _mm512_min_ps(f1, f2), one, _CMP_LT_OQ);
        if (low) double_weights16(r_1, r_2, low, w00, w10, w01);
      }
      // On the grid in one coordinate: two neighbours, with 1 - r and r of
      // the other coordinate.
      const __mmask16 on_1 = near & ~off_1, on_2 = near & ~off_2;
      if (on_1 | on_2) {
        w00 = _mm512_mask_mov_ps(w00, on_1, e_2);
        w01 = _mm512_mask_mov_ps(w01, on_1, r_2);
        w00 = _mm512_mask_mov_ps(w00, on_2 & off_1, e_1);
        w10 = _mm512_mask_mov_ps(w10, on_2, r_1);
      }
      const __mmask16 ok00 = InputDummy ? in00 & valid16(v00, dummy, ddummy) : in00;
      const __mmask16 ok10 = (InputDummy ? in10 & valid16(v10, dummy, ddummy) : in10) & off_1;
      const __mmask16 ok01 = (InputDummy ? in01 & valid16(v01, dummy, ddummy) : in01) & off_2;
      const __mmask16 ok11 = (InputDummy ? in11 & valid16(v11, dummy, ddummy) : in11) & off_1 & off_2;
      // The sums start at +0 and take the valid neighbours in the order of
      // the scalar routine.
      __m512 sum = _mm512_maskz_add_ps(ok00, zero, _mm512_mul_ps(w00, v00));
      __m512 weight = _mm512_maskz_add_ps(ok00, zero, w00);
      sum = _mm512_mask_add_ps(sum, ok10, sum, _mm512_mul_ps(w10, v10));
      weight = _mm512_mask_add_ps(weight, ok10, weight, w10);
      sum = _mm512_mask_add_ps(sum, ok01, sum, _mm512_mul_ps(w01, v01));
      weight = _mm512_mask_add_ps(weight, ok01, weight, w01);
      sum = _mm512_mask_add_ps(sum, ok11, sum, _mm512_mul_ps(w11, v11));
      weight = _mm512_mask_add_ps(weight, ok11, weight, w11);
      // On the grid in both coordinates: the pixel itself, with weight 1.
      const __mmask16 pixel = on_1 & on_2 & ok00;
      sum = _mm512_mask_mov_ps(sum, pixel, v00);
      weight = _mm512_mask_mov_ps(weight, pixel, one);
      // The weights are not negative, so |weight| is weight. Without any
      // valid neighbour the weight is 0, which every positive minimum refuses.
      __mmask16 store = _mm512_mask_cmp_ps_mask(near, weight, ipolmin, _CMP_NLT_UQ);
      if (!positive_min) store &= ok00 | ok10 | ok01 | ok11;
      if (Fill) {
        value = _mm512_mask_div_ps(odummy, store, sum, weight);
      } else if (Down) {
        value = _mm512_div_ps(sum, weight);
        stored = store;
      } else if (store) {
        value = _mm512_div_ps(sum, weight);
        const __m512 old = _mm512_maskz_loadu_ps(lanes, out + i1);
        __mmask16 add = 0xffff;
        if (output_dummy)
          add = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(old, odummy)), oddummy, _CMP_NLE_UQ);
        _mm512_mask_storeu_ps(out + i1, store, _mm512_mask_add_ps(value, add, old, value));
      }
    }
    if (Down) {
      _mm512_store_ps(tile.value + 16 * b, value);
      _mm512_store_ps(tile.stored + 16 * b, _mm512_maskz_mov_ps(stored, one));
    } else if (Fill) {
      // Every pixel is written, the output dummy where no value came.
      if (lanes == 0xffff)  // a masked store costs more
        _mm512_storeu_ps(out + i1, value);
      else
        _mm512_mask_storeu_ps(out + i1, lanes, value);
    }
  }
  if (Down) store_tile16<Fill>(tile, w.out, w.odim_1, i2, rows, from, to, w.outd.dummy, w.outd.ddummy, output_dummy);
}

// The area geometry of the unit square around sixteen positions on one axis
// (area_geometry and area_axis for f - 0.5 ... f + 0.5, in the same
// operations). An axis covers one pixel (first, with the visits w1 and w3)
// or two (first with w1, then the second with 1 and again with w3), clipped
// at the borders as area_axis clips; fits marks the lanes that touch the
// input in one of these two patterns. The 2 x 2 block read starts at first,
// or one pixel further in where the one pixel is the last (shift).
struct Axis16 {
  __m512 df, len, w1, w3;
  __m512i first;
  __mmask16 touch, fits, two, shift;
};

KELO_INLINE_AVX512 Axis16 unit_axis16(__m512 f, bool antialiased, __m512 dim, __m512i top) {
  const __m512 half = _mm512_set1_ps(0.5f), one = _mm512_set1_ps(1.0f), two = _mm512_set1_ps(2.0f);
  const __m512 zero = _mm512_setzero_ps();
  Axis16 a;
  __m512 lo = _mm512_sub_ps(f, half);
  __m512 hi = _mm512_add_ps(f, half);
  a.df = _mm512_sub_ps(hi, lo);
  a.len = a.df;
  if (antialiased) {
    const __mmask16 small = _mm512_cmp_ps_mask(a.len, one, _CMP_LE_OQ);
    const __m512 c = _mm512_div_ps(_mm512_add_ps(lo, hi), two);
    lo = _mm512_mask_sub_ps(lo, small, c, half);
    hi = _mm512_mask_add_ps(hi, small, c, half);
    a.len = _mm512_mask_mov_ps(a.len, small, one);
  }
  lo = _mm512_add_ps(lo, half);
  hi = _mm512_add_ps(hi, half);
  a.touch = _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(lo, dim, _CMP_LT_OQ), hi, zero, _CMP_GT_OQ);
  // Below the first pixel: from pixel 0 with w1 = 1; beyond the last: up to
  // dim with w3 = 0.
  const __mmask16 below = _mm512_cmp_ps_mask(lo, zero, _CMP_LT_OQ);
  const __mmask16 beyond = _mm512_cmp_ps_mask(hi, dim, _CMP_GT_OQ);
  const __m512 fl = _mm512_roundscale_ps(lo, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512 cl = _mm512_roundscale_ps(hi, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
  a.w1 = _mm512_mask_mov_ps(_mm512_sub_ps(one, _mm512_sub_ps(lo, fl)), below, one);
  a.w3 = _mm512_mask_mov_ps(_mm512_sub_ps(hi, cl), beyond, zero);
  const __m512 i1 = _mm512_mask_mov_ps(fl, below, zero), i3 = _mm512_mask_mov_ps(cl, beyond, dim);
  const __m512 count = _mm512_sub_ps(i3, i1);
  a.two = _mm512_mask_cmp_ps_mask(a.touch, count, two, _CMP_EQ_OQ);
  a.fits = _mm512_mask_cmp_ps_mask(a.touch, count, two, _CMP_LE_OQ);
  // Lanes that do not touch convert to INT_MIN and read the first pixels.
  const __m512i n = _mm512_max_epi32(_mm512_cvttps_epi32(i1), _mm512_setzero_si512());
  a.shift = _mm512_cmpgt_epi32_mask(n, top);
  a.first = _mm512_min_epi32(n, top);
  return a;
}

// The running sums of sixteen area averages; a visit that does not count
// is left out through the write masks.
struct AreaSums16 {
  __m512 sum, weight, varsum;
};

KELO_INLINE_AVX512 void visit16(AreaSums16& acc, __m512 wt, __m512 value, __m512 variance, __mmask16 ok,
                                       __mmask16 var_ok) {
  acc.weight = _mm512_mask_add_ps(acc.weight, ok, acc.weight, wt);
  acc.sum = _mm512_mask_add_ps(acc.sum, ok, acc.sum, _mm512_mul_ps(wt, value));
  acc.varsum = _mm512_mask_add_ps(acc.varsum, var_ok, acc.varsum, _mm512_mul_ps(wt, variance));
}

// b where the axis covers two pixels (two), else a; Two: every lane does.
template <bool Two>
KELO_INLINE_AVX512 __m512 select16(__mmask16 two, __m512 a, __m512 b) {
  return Two ? b : _mm512_mask_mov_ps(a, two, b);
}
template <bool Two>
KELO_INLINE_AVX512 __mmask16 select16(__mmask16 two, __mmask16 a, __mmask16 b) {
  return Two ? b : static_cast<__mmask16>((a & ~two) | (b & two));
}

// One row pass with row factor rf over the pixels (v0, s0) and (v1, s1) of
// a row (k: valid, q: with a known variance; k1 and q1 only where the axis
// covers two pixels): the first with w1 * rf, the second with rf, the last
// with w3 * rf. Two: every lane covers two columns.
template <bool Two>
KELO_INLINE_AVX512 void row_pass16(AreaSums16& acc, __m512 w1, __m512 w3, __mmask16 two, __m512 rf, __m512 v0,
                                   __m512 v1, __m512 s0, __m512 s1, __mmask16 k0, __mmask16 k1, __mmask16 q0,
                                   __mmask16 q1) {
  visit16(acc, _mm512_mul_ps(w1, rf), v0, s0, k0, q0);
  visit16(acc, rf, v1, s1, k1, q1);
  visit16(acc, _mm512_mul_ps(w3, rf), select16<Two>(two, v0, v1), select16<Two>(two, s0, s1),
          select16<Two>(two, k0, k1), select16<Two>(two, q0, q1));
}

// The masks of the visited pixels of a 2 x 2 block (ok: valid, vk: valid
// with a known variance) and the sums of its visits.
struct AreaBlock16 {
  AreaSums16 acc;
  __mmask16 ok00, ok10, ok01, ok11, vk00, vk10, vk01, vk11;
};

// The visits of sixteen unit squares over their 2 x 2 blocks: values v and
// variances s (v00 = first column, first row; v10 = second column, first
// row; ...), valid marks the values that are not dummies; a second column
// or row exists only where its axis covers two pixels (two_1, two_2). Rows
// in the order of area_visits: the first with w1, the second with 1, the
// last with w3; columns likewise. Two: every lane covers two pixels on both
// axes (the common block, without selections).
template <bool Two>
KELO_INLINE_AVX512 AreaBlock16 area_block16(__m512 v00, __m512 v10, __m512 v01, __m512 v11, __m512 s00, __m512 s10,
                                            __m512 s01, __m512 s11, __mmask16 valid00, __mmask16 valid10,
                                            __mmask16 valid01, __mmask16 valid11, __mmask16 two_1, __mmask16 two_2,
                                            __m512 c_w1, __m512 c_w3, __m512 r_w1, __m512 r_w3) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  AreaBlock16 a;
  a.ok00 = valid00;
  a.ok10 = Two ? valid10 : valid10 & two_1;
  a.ok01 = Two ? valid01 : valid01 & two_2;
  a.ok11 = Two ? valid11 : valid11 & two_1 & two_2;
  a.vk00 = _mm512_mask_cmp_ps_mask(a.ok00, s00, zero, _CMP_GE_OQ);
  a.vk10 = _mm512_mask_cmp_ps_mask(a.ok10, s10, zero, _CMP_GE_OQ);
  a.vk01 = _mm512_mask_cmp_ps_mask(a.ok01, s01, zero, _CMP_GE_OQ);
  a.vk11 = _mm512_mask_cmp_ps_mask(a.ok11, s11, zero, _CMP_GE_OQ);
  a.acc = AreaSums16{zero, zero, zero};
  row_pass16<Two>(a.acc, c_w1, c_w3, two_1, r_w1, v00, v10, s00, s10, a.ok00, a.ok10, a.vk00, a.vk10);
  row_pass16<Two>(a.acc, c_w1, c_w3, two_1, one, v01, v11, s01, s11, a.ok01, a.ok11, a.vk01, a.vk11);
  row_pass16<Two>(a.acc, c_w1, c_w3, two_1, r_w3, select16<Two>(two_2, v00, v01), select16<Two>(two_2, v10, v11),
                  select16<Two>(two_2, s00, s01), select16<Two>(two_2, s10, s11), select16<Two>(two_2, a.ok00, a.ok01),
                  select16<Two>(two_2, a.ok10, a.ok11), select16<Two>(two_2, a.vk00, a.vk01),
                  select16<Two>(two_2, a.vk10, a.vk11));
  return a;
}

// The lanes whose |weight| passes the acceptance test of the area sums (at
// least 1e-32 and at least |df12| * ipolmin, in double precision).
KELO_INLINE_AVX512 __mmask16 area_accepted16(__m512 weight, __m512 df12, double ipolmin) {
  const __m512d tiny = _mm512_set1_pd(1e-32), min = _mm512_set1_pd(ipolmin);
  const __m512 aw = _mm512_abs_ps(weight), adf = _mm512_abs_ps(df12);
  const __m512d aw_lo = _mm512_cvtps_pd(_mm512_castps512_ps256(aw));
  const __m512d aw_hi = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(aw), 1)));
  const __m512d req_lo = _mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(adf)), min);
  const __m512d req_hi =
      _mm512_mul_pd(_mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(adf), 1))), min);
  // Refused when aw < 1e-32 or aw < required: accepted when neither holds.
  const __mmask8 lo = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(aw_lo, tiny, _CMP_NLT_UQ), aw_lo, req_lo, _CMP_NLT_UQ);
  const __mmask8 hi = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(aw_hi, tiny, _CMP_NLT_UQ), aw_hi, req_hi, _CMP_NLT_UQ);
  return static_cast<__mmask16>(lo | (hi << 8));
}

// Output pixels i1 = from ... to - 1 of row i2 with output variances and
// equal weighting, sixteen at a time (the last block masked): the lanes whose
// unit square covers one or two pixels on each axis (off the grid, on it,
// clipped at the borders) take the visits of the general routine in the same
// order, the few other lanes that touch the input go through
// variance_general. Fill as for warp_row_plain_wide (the variances take -1
// where they receive nothing).
// Down: the lanes run down the columns (Lanes16).
template <bool Fill, bool Down>
KELO_TARGET_AVX512 void warp_row_variance_wide(const Warp& w, long i2, long from, long to, int rows) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512 dim_1f = _mm512_set1_ps(static_cast<float>(w.dim_1));
  const __m512 dim_2f = _mm512_set1_ps(static_cast<float>(w.dim_2));
  const __m512i top_1 = _mm512_set1_epi32(w.dim_1 - 2), top_2 = _mm512_set1_epi32(w.dim_2 - 2);
  const __m512 dummy = _mm512_set1_ps(w.in.dummy), ddummy = _mm512_set1_ps(w.in.ddummy);
  const __m512 odummy = _mm512_set1_ps(w.outd.dummy), oddummy = _mm512_set1_ps(w.outd.ddummy);
  const __m512 var_dummy = _mm512_set1_ps(VarDummy), var_ddummy = _mm512_set1_ps(0.1f);
  const bool input_dummy = w.in.defined, output_dummy = w.outd.defined;
  const bool antialiased = w.settings.mode == IPOL_ANTIALIASED;
  const double ipolmin = w.settings.min;
  const __m512i dim_1i = _mm512_set1_epi32(w.dim_1);
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float* const data = w.data;
  const float* const vardat = w.vardat;
  float* const out = w.out + i2 * w.odim_1;
  float* const varout = w.varout + i2 * w.odim_1;

  // The geometry of the whole segment first, then the neighbours (as in
  // warp_row_plain_wide); each loop also needs fewer constants in registers.
  constexpr long kBlocks = Down ? 16 : (kTileColumns + 15) / 16;
  if (!Down)
    for (; to - from > kBlocks * 16; from += kBlocks * 16)  // longer than a tile
      warp_row_variance_wide<Fill, Down>(w, i2, from, from + kBlocks * 16, rows);
  const Lanes16<Down> lane(w, i2, from, to, rows);
  [[maybe_unused]] Tile16 tile, vartile;
  constexpr long n = kBlocks * 16;
  alignas(64) float pos_1[n], pos_2[n], w1_1[n], w3_1[n], w1_2[n], w3_2[n], df12s[n], areas[n];
  alignas(64) int index[n];
  __mmask16 fits[kBlocks], touches[kBlocks], twos_1[kBlocks], twos_2[kBlocks], shifts_1[kBlocks],
      shifts_2[kBlocks];
  const long blocks = lane.blocks();
  {
    for (long b = 0; b < blocks; ++b) {
      const __mmask16 lanes = lane.lanes(b);
      __m512 f1, f2;
      lane.positions(b, f1, f2);
      const Axis16 a1 = unit_axis16(f1, antialiased, dim_1f, top_1);
      const Axis16 a2 = unit_axis16(f2, antialiased, dim_2f, top_2);
      fits[b] = lanes & a1.fits & a2.fits;
      touches[b] = lanes & a1.touch & a2.touch;
      twos_1[b] = a1.two;
      twos_2[b] = a2.two;
      shifts_1[b] = a1.shift;
      shifts_2[b] = a2.shift;
      const long k = 16 * b;
      _mm512_store_ps(pos_1 + k, f1);
      _mm512_store_ps(pos_2 + k, f2);
      _mm512_store_ps(w1_1 + k, a1.w1);
      _mm512_store_ps(w3_1 + k, a1.w3);
      _mm512_store_ps(w1_2 + k, a2.w1);
      _mm512_store_ps(w3_2 + k, a2.w3);
      _mm512_store_ps(df12s + k, _mm512_mul_ps(a1.df, a2.df));
      _mm512_store_ps(areas + k, _mm512_mul_ps(a1.len, a2.len));
      _mm512_store_si512(index + k, _mm512_add_epi32(_mm512_mullo_epi32(a2.first, dim_1i), a1.first));
    }
  }
  asm("" : "+m"(index));  // read back one load each (the compiler would otherwise extract them from the register)
  for (long b = 0; b < blocks; ++b) {
    const long i1 = from + 16 * b;
    const __mmask16 lanes = lane.lanes(b);
    const __mmask16 fit = fits[b];
    const int* const p = index + 16 * b;
    __m512 value = odummy, varval = var_dummy;
    __mmask16 stored = 0, stored_var = 0;
    if (fit) {
      const __mmask16 two_1 = twos_1[b], two_2 = twos_2[b];
      __m512 v00, v10, v01, v11;
      neighbours16_at(data, p, dim_1, v00, v10, v01, v11);
      // The indices again from memory: holding them all in registers for
      // both arrays would spill.
      asm("" : "+m"(index));
      __m512 s00 = zero, s10 = zero, s01 = zero, s11 = zero;
      if (vardat) neighbours16_at(vardat, p, dim_1, s00, s10, s01, s11);
      // One pixel that is the last of its axis: the block was read one pixel
      // further in, its second column (row) is that pixel.
      if (const __mmask16 shift_1 = shifts_1[b]) {
        v00 = _mm512_mask_mov_ps(v00, shift_1, v10);
        v01 = _mm512_mask_mov_ps(v01, shift_1, v11);
        s00 = _mm512_mask_mov_ps(s00, shift_1, s10);
        s01 = _mm512_mask_mov_ps(s01, shift_1, s11);
      }
      if (const __mmask16 shift_2 = shifts_2[b]) {
        v00 = _mm512_mask_mov_ps(v00, shift_2, v01);
        v10 = _mm512_mask_mov_ps(v10, shift_2, v11);
        s00 = _mm512_mask_mov_ps(s00, shift_2, s01);
        s10 = _mm512_mask_mov_ps(s10, shift_2, s11);
      }
      // v00 = (first column, first row), v10 = (second column, first row), ...;
      // a second column or row exists only where its axis covers two pixels.
      const __mmask16 valid00 = input_dummy ? valid16(v00, dummy, ddummy) : 0xffff;
      const __mmask16 valid10 = input_dummy ? valid16(v10, dummy, ddummy) : 0xffff;
      const __mmask16 valid01 = input_dummy ? valid16(v01, dummy, ddummy) : 0xffff;
      const __mmask16 valid11 = input_dummy ? valid16(v11, dummy, ddummy) : 0xffff;
      const __m512 c_w1 = _mm512_load_ps(w1_1 + 16 * b), c_w3 = _mm512_load_ps(w3_1 + 16 * b);
      const __m512 r_w1 = _mm512_load_ps(w1_2 + 16 * b), r_w3 = _mm512_load_ps(w3_2 + 16 * b);
      const AreaBlock16 a =
          (fit & ~(two_1 & two_2)) == 0
              ? area_block16<true>(v00, v10, v01, v11, s00, s10, s01, s11, valid00, valid10, valid01, valid11, two_1,
                                   two_2, c_w1, c_w3, r_w1, r_w3)
              : area_block16<false>(v00, v10, v01, v11, s00, s10, s01, s11, valid00, valid10, valid01, valid11, two_1,
                                    two_2, c_w1, c_w3, r_w1, r_w3);
      const __mmask16 ok00 = a.ok00, ok10 = a.ok10, ok01 = a.ok01, ok11 = a.ok11;
      const __mmask16 vk00 = a.vk00, vk10 = a.vk10, vk01 = a.vk01, vk11 = a.vk11;
      __m512 sum = a.acc.sum, weight = a.acc.weight, varsum = a.acc.varsum;

      const __m512 df12 = _mm512_load_ps(df12s + 16 * b);
      if (antialiased) {
        const __m512 area = _mm512_load_ps(areas + 16 * b);
        const __m512 k = _mm512_div_ps(_mm512_mul_ps(one, df12), area);
        sum = _mm512_mul_ps(sum, k);
        weight = _mm512_mul_ps(weight, k);
        varsum = _mm512_mul_ps(varsum, _mm512_div_ps(_mm512_abs_ps(df12), area));
      }
      // A valid pixel without a known variance makes the variance unknown.
      const __mmask16 unknown = (ok00 & ~vk00) | (ok10 & ~vk10) | (ok01 & ~vk01) | (ok11 & ~vk11);
      varsum = _mm512_mask_mov_ps(varsum, unknown, var_dummy);
      const __m512 varweight = _mm512_abs_ps(weight);
      const __mmask16 store = fit & (ok00 | ok10 | ok01 | ok11) & area_accepted16(weight, df12, ipolmin);
      const __mmask16 store_var = _mm512_mask_cmp_ps_mask(store, varsum, zero, _CMP_GE_OQ);
      if (Fill) {
        value = _mm512_mask_div_ps(odummy, store, sum, weight);
        varval = _mm512_mask_div_ps(var_dummy, store_var, varsum, _mm512_mul_ps(varweight, varweight));
      } else if (Down) {
        value = _mm512_div_ps(sum, weight);
        varval = _mm512_div_ps(varsum, _mm512_mul_ps(varweight, varweight));
        stored = store;
        stored_var = store_var;
      } else if (store) {
        value = _mm512_div_ps(sum, weight);
        varval = _mm512_div_ps(varsum, _mm512_mul_ps(varweight, varweight));
        {
          const __m512 old = _mm512_maskz_loadu_ps(lanes, out + i1);
          __mmask16 add = 0xffff;
          if (output_dummy)
            add = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(old, odummy)), oddummy, _CMP_NLE_UQ);
          _mm512_mask_storeu_ps(out + i1, store, _mm512_mask_add_ps(value, add, old, value));
          if (store_var) {
            const __m512 vold = _mm512_maskz_loadu_ps(lanes, varout + i1);
            const __mmask16 vadd =
                _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(vold, var_dummy)), var_ddummy, _CMP_NLE_UQ);
            _mm512_mask_storeu_ps(varout + i1, store_var, _mm512_mask_add_ps(varval, vadd, vold, varval));
          }
        }
      }
    }
    if (Down) {
      _mm512_store_ps(tile.value + 16 * b, value);
      _mm512_store_ps(tile.stored + 16 * b, _mm512_maskz_mov_ps(stored, one));
      _mm512_store_ps(vartile.value + 16 * b, varval);
      _mm512_store_ps(vartile.stored + 16 * b, _mm512_maskz_mov_ps(stored_var, one));
      continue;  // the other lanes after the tile is stored
    }
    // Fill: every pixel is written, the dummy and -1 where no value came.
    if (Fill) {
      if (lanes == 0xffff) {  // a masked store costs more
        _mm512_storeu_ps(out + i1, value);
        _mm512_storeu_ps(varout + i1, varval);
      } else {
        _mm512_mask_storeu_ps(out + i1, lanes, value);
        _mm512_mask_storeu_ps(varout + i1, lanes, varval);
      }
    }
    for (unsigned rest = touches[b] & ~fit; rest; rest &= rest - 1) {
      const int k = __builtin_ctz(rest);
      variance_general(w, pos_1[16 * b + k], pos_2[16 * b + k], out[i1 + k], varout[i1 + k]);
    }
  }
  if (Down) {
    store_tile16<Fill>(tile, w.out, w.odim_1, i2, rows, from, to, w.outd.dummy, w.outd.ddummy, output_dummy);
    store_tile16<Fill>(vartile, w.varout, w.odim_1, i2, rows, from, to, VarDummy, 0.1f, true);
    for (long b = 0; b < blocks; ++b)
      for (unsigned rest = touches[b] & ~fits[b]; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        const long at = (i2 + k) * w.odim_1 + from + b;
        variance_general(w, pos_1[16 * b + k], pos_2[16 * b + k], w.out[at], w.varout[at]);
      }
  }
}
#endif

// ---- The part of a row that can receive values -----------------------------
//
// Interpolation yields nothing at a position more than a pixel outside the
// input: only columns with -1 <= f < dim on both axes can receive a value.
// Each mapped coordinate is monotone in i1 (a product by a fixed factor, sums
// and roundings, all monotone), so these columns form an interval, found by
// bisection with the same arithmetic as the pixel loops.
struct Span {
  long from;
  long to;
};

// The first i in [0, n) for which pred is false; pred holds on a prefix.
template <class Pred>
long first_false(long n, Pred pred) {
  long lo = 0, hi = n;
  while (lo < hi) {
    const long mid = lo + (hi - lo) / 2;
    if (pred(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The columns of [0, n) whose coordinate f = t0k * i1 + row_k + t2k lies in [-1, dim).
Span axis_span(double t0k, double row_k, double t2k, long n, double dim) {
  auto f = [&](long i) { return static_cast<double>(mapped(t0k, row_k, t2k, static_cast<double>(i))); };
  if (t0k >= 0.0)
    return {first_false(n, [&](long i) { return f(i) < -1.0; }), first_false(n, [&](long i) { return f(i) < dim; })};
  return {first_false(n, [&](long i) { return !(f(i) < dim); }), first_false(n, [&](long i) { return f(i) >= -1.0; })};
}

// The columns of row i2 that can receive a value. Without the guarantee of
// monotone coordinates (a map so large that its sums could overflow into
// NaN), the whole row.
Span reachable_columns(const Warp& w, long i2, bool bounded) {
  if (!bounded) return {0, w.odim_1};
  const double i = static_cast<double>(i2);
  const Span a = axis_span(w.t00, w.t10 * i, w.t20, w.odim_1, w.dim_1);
  const Span b = axis_span(w.t01, w.t11 * i, w.t21, w.odim_1, w.dim_2);
  const long from = std::max(a.from, b.from);
  return {from, std::max(from, std::min(a.to, b.to))};
}

// Whether every mapped coordinate of an odim_1 x odim_2 output is a finite
// sum of finite terms, so that reachable_columns may bisect.
bool bounded_map(const Warp& w, long odim_2) {
  constexpr double kLarge = 1e300;
  const double m1 = static_cast<double>(w.odim_1), m2 = static_cast<double>(odim_2);
  const double e1 = std::fabs(w.t00) * m1 + std::fabs(w.t10) * m2 + std::fabs(w.t20);
  const double e2 = std::fabs(w.t01) * m1 + std::fabs(w.t11) * m2 + std::fabs(w.t21);
  return e1 < kLarge && e2 < kLarge;  // false also for NaN
}

// The widest vector kernels that warp_row may use (AffineVectorLevel).
int VectorLevel = 2;

// Whether warp_row takes a vector kernel where Warp::vectors allows it.
bool vector_kernels_in_use() {
#ifdef KELO_AFFINE_AVX2
  return VectorLevel >= 1 && cpu_has_avx2();
#else
  return false;
#endif
}

// Whether warp_row takes the 512-bit kernel for rows without output variances.
bool wide_kernel_in_use() {
#ifdef KELO_AFFINE_AVX2
  return VectorLevel >= 2 && cpu_has_avx512_wide();
#else
  return false;
#endif
}

// Output pixels i1 = from ... to - 1 of row i2.
void warp_row(const Warp& w, long i2, long from, long to) {
  long done = from;
#ifdef KELO_AFFINE_AVX2
  const bool avx512 = VectorLevel >= 2 && cpu_has_avx512();
  const bool avx2 = VectorLevel >= 1 && cpu_has_avx2();
  if (w.varout) {
    if (w.vectors && w.weighting == IPOL_EQUAL && avx512 && cpu_has_avx512_wide()) {
      if (w.fill_rows)
        warp_row_variance_wide<true, false>(w, i2, from, to, 1);
      else
        warp_row_variance_wide<false, false>(w, i2, from, to, 1);
      return;
    }
    if (w.vectors && w.weighting == IPOL_EQUAL)
      done = avx512 ? warp_row_variance_avx512<false>(w, i2, from, to, 1)
             : avx2 ? warp_row_variance_avx2<false>(w, i2, from, to, 1)
                    : from;
  } else if (w.vectors) {
    if (avx512 && cpu_has_avx512_wide()) {
      if (w.in.defined) {
        if (w.fill_rows)
          warp_row_plain_wide<true, true, false>(w, i2, from, to, 1);
        else
          warp_row_plain_wide<true, false, false>(w, i2, from, to, 1);
      } else {
        if (w.fill_rows)
          warp_row_plain_wide<false, true, false>(w, i2, from, to, 1);
        else
          warp_row_plain_wide<false, false, false>(w, i2, from, to, 1);
      }
      return;
    }
    done = avx512 ? warp_row_plain_avx512<false>(w, i2, from, to, 1)
           : avx2 ? warp_row_plain_avx2<false>(w, i2, from, to, 1)
                  : from;
  }
#endif
  if (w.varout)
    warp_row_variance(w, i2, done, to);
  else
    warp_row_plain(w, i2, done, to);
}

// Output columns from ... to - 1 of rows i2 ... i2 + rows - 1 (at most 16
// each), the lanes of the vector kernels down the columns (Warp::down).
void warp_tile(const Warp& w, long i2, int rows, long from, long to) {
#ifdef KELO_AFFINE_AVX2
  if (!wide_kernel_in_use()) {  // eight rows at a time
    const bool avx512 = VectorLevel >= 2 && cpu_has_avx512();
    for (int k = 0; k < rows; k += 8) {
      const int n = std::min(8, rows - k);
      if (w.varout)
        avx512 ? warp_row_variance_avx512<true>(w, i2 + k, from, to, n) : warp_row_variance_avx2<true>(w, i2 + k, from, to, n);
      else
        avx512 ? warp_row_plain_avx512<true>(w, i2 + k, from, to, n) : warp_row_plain_avx2<true>(w, i2 + k, from, to, n);
    }
    return;
  }
  if (w.varout) {
    if (w.fill_rows)
      warp_row_variance_wide<true, true>(w, i2, from, to, rows);
    else
      warp_row_variance_wide<false, true>(w, i2, from, to, rows);
  } else if (w.in.defined) {
    if (w.fill_rows)
      warp_row_plain_wide<true, true, true>(w, i2, from, to, rows);
    else
      warp_row_plain_wide<true, false, true>(w, i2, from, to, rows);
  } else {
    if (w.fill_rows)
      warp_row_plain_wide<false, true, true>(w, i2, from, to, rows);
    else
      warp_row_plain_wide<false, false, true>(w, i2, from, to, rows);
  }
#else
  (void)w, (void)i2, (void)rows, (void)from, (void)to;
#endif
}

}  // namespace

int AffineVectorLevel(int level) {
  if (level >= 0 && level <= 2) VectorLevel = level;
  return VectorLevel;
}

int copy_amat(const double t[3][2], double p[3][2]) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) p[i][k] = t[i][k];
  return 0;
}

int invert_amat(const double t[3][2], double p[3][2]) {
  const double det = t[0][0] * t[1][1] - t[1][0] * t[0][1];
  if (!std::isfinite(det) || std::fabs(det) < 1e-6) return -1;
  double q[3][2];
  q[0][0] = t[1][1] / det;
  q[1][0] = -t[1][0] / det;
  q[2][0] = (t[1][0] * t[2][1] - t[2][0] * t[1][1]) / det;
  q[0][1] = -t[0][1] / det;
  q[1][1] = t[0][0] / det;
  q[2][1] = (t[0][1] * t[2][0] - t[0][0] * t[2][1]) / det;
  return copy_amat(q, p);
}

void AffineFloat2d(const float* data, const float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                   float* out, float* varout, long odim_1, long odim_2, float odummy, float oddummy,
                   double t[3][2], int isw, int initialize, int* pstatus) {
  int local_status;
  int& status = pstatus ? *pstatus : local_status;
  SetKeloError(kModule, "AffineFloat2d", nullptr);
  status = Failed;

  if (isw <= 0 && invert_amat(t, t) != 0) {
    status = FloatingPointError;
    return;
  }
  if (dim_1 < 0 || dim_2 < 0 || dim_1 > INT_MAX || dim_2 > INT_MAX) {
    SetKeloErrorMessage("input dimensions out of range");
    status = OutOfRange;
    return;
  }
  if (odim_1 <= 0 || odim_2 <= 0) {
    status = Success;
    return;
  }
  if (odim_1 > PTRDIFF_MAX / odim_2) {
    SetKeloErrorMessage("output dimensions out of range");
    status = OutOfRange;
    return;
  }
  if (!out) {
    SetKeloErrorMessage("no output array");
    return;
  }

  Warp w{data,
         vardat,
               static_cast<int>(dim_1),
               static_cast<int>(dim_2),
               Dummies(dummy, ddummy),
               out,
               varout,
               odim_1,
               Dummies(odummy, oddummy),
               t[0][0],
               t[0][1],
               t[1][0],
               t[1][1],
               t[2][0],
               t[2][1],
               {Ipolmode(0), Ipolmin(-1.0f)},
               Ipolweight(0),
               data ? fast_limit(static_cast<int>(dim_1)) : -1.0f,
               data ? fast_limit(static_cast<int>(dim_2)) : -1.0f,
               data != nullptr && dim_1 * dim_2 + dim_1 + 1 <= INT_MAX && dim_1 >= 2 && dim_2 >= 2,
               false,
               initialize != 0 && DUMMY(odummy, odummy, oddummy),
               false};
  w.vectors = w.vectors && w.lim_1 > 0.0f && w.lim_2 > 0.0f;
  w.fill_rows = w.fresh && w.vectors && wide_kernel_in_use() && (!varout || w.weighting == IPOL_EQUAL);
  w.down = w.vectors && vector_kernels_in_use() && (!varout || w.weighting == IPOL_EQUAL) &&
           std::fabs(w.t11) < std::fabs(w.t01);

  const bool bounded = bounded_map(w, odim_2);
  // Each band of output rows is initialised just before it is filled, while
  // it is in the cache; no pixel depends on any other, so bands are shared
  // among threads and the result does not depend on their number.
  auto transform_band = [&](long band) {
    const long band_end = std::min(odim_2, band + kTileRows);
    if (initialize && !w.fill_rows) {
      std::fill(out + band * odim_1, out + band_end * odim_1, odummy);
      if (varout) std::fill(varout + band * odim_1, varout + band_end * odim_1, VarDummy);
    }
    // Without output variances only the reachable columns of each row are visited.
    Span reach[kTileRows];
    for (long i2 = band; i2 < band_end; ++i2)
      reach[i2 - band] = varout ? Span{0, odim_1} : reachable_columns(w, i2, bounded);
    if (w.down) {
      // Tiles of kSide columns from a cache line of the first output row on,
      // so that each row of a tile fills one line of the output.
      constexpr long kSide = 16;
      const long skew = static_cast<long>(reinterpret_cast<std::uintptr_t>(out) / sizeof(float) % kSide);
      for (long column = 0; column < odim_1;) {
        const long column_end = std::min(odim_1, column == 0 && skew ? kSide - skew : column + kSide);
        for (long row = band; row < band_end; row += kSide) {
          const long row_end = std::min(band_end, row + kSide);
          bool reached = false;
          for (long i2 = row; i2 < row_end && !reached; ++i2) {
            const Span& r = reach[i2 - band];
            reached = r.from < r.to && r.from < column_end && r.to > column;
          }
          if (reached) {
            warp_tile(w, row, static_cast<int>(row_end - row), column, column_end);
          } else if (w.fill_rows) {  // only without output variances, which reach every column
            for (long i2 = row; i2 < row_end; ++i2)
              std::fill(out + i2 * odim_1 + column, out + i2 * odim_1 + column_end, odummy);
          }
        }
        column = column_end;
      }
      return;
    }
    for (long column = 0; column < odim_1; column += kTileColumns) {
      const long column_end = std::min(odim_1, column + kTileColumns);
      for (long i2 = band; i2 < band_end; ++i2) {
        const long from = std::clamp(reach[i2 - band].from, column, column_end);
        const long to = std::clamp(reach[i2 - band].to, from, column_end);
        if (w.fill_rows) {
          float* const row = out + i2 * odim_1;
          std::fill(row + column, row + from, odummy);
          std::fill(row + to, row + column_end, odummy);
          if (varout) {
            float* const varrow = varout + i2 * odim_1;
            std::fill(varrow + column, varrow + from, VarDummy);
            std::fill(varrow + to, varrow + column_end, VarDummy);
          }
        }
        if (from < to) warp_row(w, i2, from, to);
      }
    }
  };
  const long bands = (odim_2 + kTileRows - 1) / kTileRows;
  // A small image is not worth a thread.
  const unsigned threads = odim_1 * odim_2 < kPixelsPerThread ? 1u : workers_count();
  if (threads <= 1 || bands == 1) {
    for (long b = 0; b < bands; ++b) transform_band(b * kTileRows);
  } else {
    workers_for(static_cast<std::size_t>(bands), threads,
                [&](std::size_t b, unsigned) { transform_band(static_cast<long>(b) * kTileRows); });
  }
  status = Success;
}
