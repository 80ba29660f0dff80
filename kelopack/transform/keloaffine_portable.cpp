// keloaffine_portable: the kernels of the affine transformation over a lane
// pack of four lanes in the compiler's generic vectors (GCC and clang vector
// extensions: SSE2 on any x86-64, NEON on ARM), for processors without AVX2
// and for the scalar level. Each operation is the float, double or integer operation of
// the x86 packs lane by lane, including their behaviour at the edges: a
// float beyond the int range converts to INT_MIN, integer products wrap,
// min returns its second operand when the first is not smaller (also for
// NaN), a masked addition adds +0.

#include "keloaffine_kernel.hpp"

// GCC takes the lanes of the neighbours, set one at a time, for possibly
// uninitialised (every lane is set before any is read).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelo_affine::portable {
namespace {

using V4F = float __attribute__((vector_size(16)));
using V4I = std::int32_t __attribute__((vector_size(16)));
using V4U = std::uint32_t __attribute__((vector_size(16)));
using V4D = double __attribute__((vector_size(32)));

struct Lanes {
  static constexpr long N = 4;
  using F = V4F;
  using I = V4I;
  using M = V4I; // lanes of all ones
  using W = V4D;

  template <int C, class T> static KELO_LANES_INLINE auto compares(T a, T b) {
    if constexpr (C == compare::EQ_OQ) return a == b;
    if constexpr (C == compare::LT_OQ) return a < b;
    if constexpr (C == compare::LE_OQ) return a <= b;
    if constexpr (C == compare::GT_OQ) return a > b;
    if constexpr (C == compare::GE_OQ) return a >= b;
    if constexpr (C == compare::NEQ_UQ) return a != b;
    if constexpr (C == compare::NLT_UQ) return ~(a < b);
    if constexpr (C == compare::NLE_UQ) return ~(a <= b);
    static_assert(C == compare::EQ_OQ || C == compare::LT_OQ || C == compare::LE_OQ ||
                  C == compare::GT_OQ || C == compare::GE_OQ || C == compare::NEQ_UQ ||
                  C == compare::NLT_UQ || C == compare::NLE_UQ);
  }
  // The lanes of b where m is set, of a elsewhere (bit for bit).
  static KELO_LANES_INLINE F blend(M m, F a, F b) { return (F)(((I)b & m) | ((I)a & ~m)); }
  static KELO_LANES_INLINE I blendi(M m, I a, I b) { return (b & m) | (a & ~m); }

  static KELO_LANES_INLINE F zero() { return set1(0.0f); }
  static KELO_LANES_INLINE F set1(float x) { return F{x, x, x, x}; }
  static KELO_LANES_INLINE F add(F a, F b) { return a + b; }
  static KELO_LANES_INLINE F sub(F a, F b) { return a - b; }
  static KELO_LANES_INLINE F mul(F a, F b) { return a * b; }
  static KELO_LANES_INLINE F div(F a, F b) { return a / b; }
  static KELO_LANES_INLINE F min(F a, F b) { return blend((M)(a < b), b, a); }
  static KELO_LANES_INLINE F abs(F a) { return (F)((I)a & set1i(0x7fffffff)); }
  static KELO_LANES_INLINE F floor(F a) {
    F r;
    for (int k = 0; k < N; ++k)
      r[k] = std::floor(a[k]);
    return r;
  }
  static KELO_LANES_INLINE F ceil(F a) {
    F r;
    for (int k = 0; k < N; ++k)
      r[k] = std::ceil(a[k]);
    return r;
  }

  template <int C> static KELO_LANES_INLINE M cmp(F a, F b) { return (M)compares<C>(a, b); }
  template <int C> static KELO_LANES_INLINE M cmp(M m, F a, F b) {
    return m & (M)compares<C>(a, b);
  }

  static KELO_LANES_INLINE M and_(M a, M b) { return a & b; }
  static KELO_LANES_INLINE M or_(M a, M b) { return a | b; }
  static KELO_LANES_INLINE M but(M a, M b) { return a & ~b; } // a and not b
  static KELO_LANES_INLINE unsigned bits(M m) {
    unsigned b = 0;
    for (int k = 0; k < N; ++k)
      b |= (m[k] ? 1u : 0u) << k;
    return b;
  }
  static KELO_LANES_INLINE bool any(M m) {
    std::int32_t a = 0;
    for (int k = 0; k < N; ++k)
      a |= m[k];
    return a != 0;
  }
  static KELO_LANES_INLINE M no_lanes() { return set1i(0); }
  static KELO_LANES_INLINE M all_lanes() { return set1i(-1); }
  static KELO_LANES_INLINE M first_lanes(int n) { return (M)(I{0, 1, 2, 3} < set1i(n)); }

  // b in the lanes of m, a in the others.
  static KELO_LANES_INLINE F select(M m, F a, F b) { return blend(m, a, b); }
  static KELO_LANES_INLINE M select_mask(M m, M a, M b) { return blendi(m, a, b); }
  // acc + x in the lanes of m, acc + 0 in the others.
  static KELO_LANES_INLINE F add_if(F acc, M m, F x) { return acc + (F)((I)x & m); }
  // a / b in the lanes of m, fallback in the others.
  static KELO_LANES_INLINE F div_or(M m, F fallback, F a, F b) { return blend(m, fallback, a / b); }

  static KELO_LANES_INLINE F load(const float* p) {
    F r;
    std::memcpy(&r, p, sizeof r);
    return r;
  }
  static KELO_LANES_INLINE void store(float* p, F v) { std::memcpy(p, &v, sizeof v); }
  static KELO_LANES_INLINE void store_lanes(float* p, M lanes, F v) {
    if (bits(lanes) == 0xf) return store(p, v);
    for (int k = 0; k < N; ++k)
      if (lanes[k]) p[k] = v[k];
  }
  // UPDATE of the pixels of store (within lanes): the value replaces a
  // dummy (within ddummy of dummy, when defined) and adds to any other.
  static KELO_LANES_INLINE float updated(float old, float value, float dummy, float ddummy,
                                         bool defined) {
    return defined && std::fabs(old - dummy) <= ddummy ? value : old + value;
  }
  static KELO_LANES_INLINE void update(float* p, M lanes, M store, F value, F dummy, F ddummy,
                                       bool defined) {
    for (int k = 0; k < N; ++k)
      if (lanes[k] && store[k]) p[k] = updated(p[k], value[k], dummy[k], ddummy[k], defined);
  }
  // A mask as floats, for the tile of lanes down the columns.
  static KELO_LANES_INLINE F flag(M m) { return (F)(m & (I)set1(1.0f)); }

  static KELO_LANES_INLINE I set1i(int x) { return I{x, x, x, x}; }
  // Truncation; NaN and values beyond the int range give INT_MIN.
  static KELO_LANES_INLINE I cvtt(F a) {
    const M in = (M)(a >= set1(-2147483648.0f)) & (M)(a < set1(2147483648.0f));
    return blendi(in, set1i(INT32_MIN), __builtin_convertvector(blend(in, zero(), a), I));
  }
  static KELO_LANES_INLINE I maxi(I a, I b) { return blendi((M)(a > b), b, a); }
  static KELO_LANES_INLINE I mini(I a, I b) { return blendi((M)(a < b), b, a); }
  static KELO_LANES_INLINE I addi(I a, I b) { return (I)((V4U)a + (V4U)b); }
  static KELO_LANES_INLINE I mulloi(I a, I b) { return (I)((V4U)a * (V4U)b); }
  static KELO_LANES_INLINE M cmpgti(I a, I b) { return a > b; }
  static KELO_LANES_INLINE void storei(int* p, I v) { std::memcpy(p, &v, sizeof v); }

  static KELO_LANES_INLINE W dset1(double x) { return W{x, x, x, x}; }
  // start, start + 1, ... start + 3.
  static KELO_LANES_INLINE W diota(double start) { return dset1(start) + W{0, 1, 2, 3}; }
  static KELO_LANES_INLINE W dadd(W a, W b) { return a + b; }
  static KELO_LANES_INLINE W dsub(W a, W b) { return a - b; }
  static KELO_LANES_INLINE W dmul(W a, W b) { return a * b; }
  static KELO_LANES_INLINE W widen(F a) { return __builtin_convertvector(a, W); }
  static KELO_LANES_INLINE F narrow(W a) { return __builtin_convertvector(a, F); }
  template <int C> static KELO_LANES_INLINE M dcmp(W a, W b) {
    return __builtin_convertvector(compares<C>(a, b), M);
  }

  // The four neighbours of four pixels whose first neighbour lies at p.
  static KELO_LANES_INLINE void neighbours(const float* data, const int* p, std::ptrdiff_t dim_1,
                                           F& v00, F& v10, F& v01, F& v11) {
    for (int k = 0; k < N; ++k) {
      const float* const q = data + p[k];
      v00[k] = q[0];
      v10[k] = q[1];
      v01[k] = q[dim_1];
      v11[k] = q[dim_1 + 1];
    }
  }

  // The tile of output columns from ... to - 1 (column c of the tile at
  // N c, stored where flagged), rows i2 ... i2 + rows - 1, into the output
  // (row stride odim_1): Fill writes every value, otherwise the stored ones
  // are accumulated as UPDATE does with the dummy test (dummy, ddummy,
  // defined).
  template <bool Fill>
  static void store_tile(const float* value, const float* stored, float* out, long odim_1, long i2,
                         int rows, long from, long to, float dummy, float ddummy, bool defined) {
    for (int k = 0; k < rows; ++k) {
      float* const row = out + (i2 + k) * odim_1 + from;
      for (long c = 0; c < to - from; ++c) {
        const float v = value[N * c + k];
        if (Fill)
          row[c] = v;
        else if (stored[N * c + k] != 0.0f)
          row[c] = updated(row[c], v, dummy, ddummy, defined);
      }
    }
  }
};

} // namespace

void warp_row(const Warp& w, long i2, long from, long to) {
  kernel::warp_row<Lanes>(w, i2, from, to);
}

void warp_tile(const Warp& w, long i2, int rows, long from, long to) {
  kernel::warp_tile<Lanes>(w, i2, rows, from, to);
}

} // namespace kelo_affine::portable
