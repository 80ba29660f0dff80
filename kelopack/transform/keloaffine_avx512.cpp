// keloaffine_avx512: the vector kernels of the affine transformation with
// sixteen lanes in 512-bit registers (AVX-512 F, VL, DQ, BW; this file is
// compiled for them, and runs only where the processor has them). Write
// masks take the place of blends: a dummy neighbour, or one that does not
// take part, is left out of the sums through the masks of the additions,
// which skips it exactly as the scalar routine does.
// GCC 12 reports the undefined upper halves that its own AVX-512 conversion
// intrinsics start from as possibly uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "keloaffine_kernel.hpp"

#ifdef KELO_AFFINE_VECTORS
namespace kelo_affine::avx512 {
namespace {

// The pairs of adjacent floats at base + p[0] ... base + p[7], in this order
// (unaligned 64-bit loads: a pair starts at any float).
KELO_LANES_INLINE __m128 two_pairs(const float* a, const float* b) {
  return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                      reinterpret_cast<const __m64*>(b));
}

KELO_LANES_INLINE __m512 pairs8(const float* base, const int* p) {
  const __m256 y0 =
      _mm256_set_m128(two_pairs(base + p[2], base + p[3]), two_pairs(base + p[0], base + p[1]));
  const __m256 y1 =
      _mm256_set_m128(two_pairs(base + p[6], base + p[7]), two_pairs(base + p[4], base + p[5]));
  return _mm512_insertf32x8(_mm512_castps256_ps512(y0), y1, 1);
}

struct Lanes {
  static constexpr long N = 16;
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;
  struct W {
    __m512d lo, hi;
  };

  static KELO_LANES_INLINE F zero() { return _mm512_setzero_ps(); }
  static KELO_LANES_INLINE F set1(float x) { return _mm512_set1_ps(x); }
  static KELO_LANES_INLINE F add(F a, F b) { return _mm512_add_ps(a, b); }
  static KELO_LANES_INLINE F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static KELO_LANES_INLINE F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static KELO_LANES_INLINE F div(F a, F b) { return _mm512_div_ps(a, b); }
  static KELO_LANES_INLINE F min(F a, F b) { return _mm512_min_ps(a, b); }
  static KELO_LANES_INLINE F abs(F a) { return _mm512_abs_ps(a); }
  static KELO_LANES_INLINE F floor(F a) {
    return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  static KELO_LANES_INLINE F ceil(F a) {
    return _mm512_roundscale_ps(a, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
  }

  // Comparisons: all lanes, or those of m.
  template <int C> static KELO_LANES_INLINE M cmp(F a, F b) { return _mm512_cmp_ps_mask(a, b, C); }
  template <int C> static KELO_LANES_INLINE M cmp(M m, F a, F b) {
    return _mm512_mask_cmp_ps_mask(m, a, b, C);
  }

  static KELO_LANES_INLINE M and_(M a, M b) { return a & b; }
  static KELO_LANES_INLINE M or_(M a, M b) { return a | b; }
  static KELO_LANES_INLINE M but(M a, M b) { return static_cast<M>(a & ~b); } // a and not b
  static KELO_LANES_INLINE bool any(M m) { return m != 0; }
  static KELO_LANES_INLINE unsigned bits(M m) { return m; }
  static KELO_LANES_INLINE M no_lanes() { return 0; }
  static KELO_LANES_INLINE M all_lanes() { return 0xffff; }
  static KELO_LANES_INLINE M first_lanes(int n) { return static_cast<M>((1u << n) - 1); }

  // b in the lanes of m, a in the others.
  static KELO_LANES_INLINE F select(M m, F a, F b) { return _mm512_mask_mov_ps(a, m, b); }
  static KELO_LANES_INLINE M select_mask(M m, M a, M b) {
    return static_cast<M>((a & ~m) | (b & m));
  }
  // acc + x in the lanes of m, acc in the others.
  static KELO_LANES_INLINE F add_if(F acc, M m, F x) { return _mm512_mask_add_ps(acc, m, acc, x); }
  // a / b in the lanes of m, fallback in the others.
  static KELO_LANES_INLINE F div_or(M m, F fallback, F a, F b) {
    return _mm512_mask_div_ps(fallback, m, a, b);
  }

  static KELO_LANES_INLINE F load(const float* p) { return _mm512_load_ps(p); }
  static KELO_LANES_INLINE void store(float* p, F v) { _mm512_store_ps(p, v); }
  // Every pixel of the lanes (a masked store costs more).
  static KELO_LANES_INLINE void store_lanes(float* p, M lanes, F v) {
    if (lanes == 0xffff)
      _mm512_storeu_ps(p, v);
    else
      _mm512_mask_storeu_ps(p, lanes, v);
  }
  // UPDATE of the pixels of store (within lanes): the value replaces a
  // dummy (within ddummy of dummy, when defined) and adds to any other.
  static KELO_LANES_INLINE void update(float* p, M lanes, M store, F value, F dummy, F ddummy,
                                       bool defined) {
    const __m512 old = _mm512_maskz_loadu_ps(lanes, p);
    __mmask16 add = 0xffff;
    if (defined)
      add = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(old, dummy)), ddummy, _CMP_NLE_UQ);
    _mm512_mask_storeu_ps(p, store, _mm512_mask_add_ps(value, add, old, value));
  }
  // A mask as floats, for the tile of lanes down the columns.
  static KELO_LANES_INLINE F flag(M m) { return _mm512_maskz_mov_ps(m, _mm512_set1_ps(1.0f)); }

  static KELO_LANES_INLINE I set1i(int x) { return _mm512_set1_epi32(x); }
  static KELO_LANES_INLINE I cvtt(F a) { return _mm512_cvttps_epi32(a); }
  static KELO_LANES_INLINE I maxi(I a, I b) { return _mm512_max_epi32(a, b); }
  static KELO_LANES_INLINE I mini(I a, I b) { return _mm512_min_epi32(a, b); }
  static KELO_LANES_INLINE I addi(I a, I b) { return _mm512_add_epi32(a, b); }
  static KELO_LANES_INLINE I mulloi(I a, I b) { return _mm512_mullo_epi32(a, b); }
  static KELO_LANES_INLINE M cmpgti(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
  static KELO_LANES_INLINE void storei(int* p, I v) { _mm512_store_si512(p, v); }

  static KELO_LANES_INLINE W dset1(double x) { return {_mm512_set1_pd(x), _mm512_set1_pd(x)}; }
  // start, start + 1, ... start + 15.
  static KELO_LANES_INLINE W diota(double start) {
    const __m512d s = _mm512_set1_pd(start);
    return {_mm512_add_pd(s, _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7)),
            _mm512_add_pd(s, _mm512_setr_pd(8, 9, 10, 11, 12, 13, 14, 15))};
  }
  static KELO_LANES_INLINE W dadd(W a, W b) {
    return {_mm512_add_pd(a.lo, b.lo), _mm512_add_pd(a.hi, b.hi)};
  }
  static KELO_LANES_INLINE W dsub(W a, W b) {
    return {_mm512_sub_pd(a.lo, b.lo), _mm512_sub_pd(a.hi, b.hi)};
  }
  static KELO_LANES_INLINE W dmul(W a, W b) {
    return {_mm512_mul_pd(a.lo, b.lo), _mm512_mul_pd(a.hi, b.hi)};
  }
  static KELO_LANES_INLINE W widen(F a) {
    return {_mm512_cvtps_pd(_mm512_castps512_ps256(a)),
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)))};
  }
  static KELO_LANES_INLINE F narrow(W a) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(a.lo)), _mm512_cvtpd_ps(a.hi),
                              1);
  }
  template <int C> static KELO_LANES_INLINE M dcmp(W a, W b) {
    return static_cast<M>(_mm512_cmp_pd_mask(a.lo, b.lo, C) |
                          (_mm512_cmp_pd_mask(a.hi, b.hi, C) << 8));
  }

  // The four neighbours of sixteen pixels whose first neighbour lies at p
  // (alignas(64) int p[16]), in data. (v00, v10) and (v01, v11) are adjacent
  // in memory: two 64-bit loads per pixel (faster here than gathers, and
  // than loading whole input rows and permuting), four pixels to a 128-bit
  // lane, one register at a time (which keeps few registers live), then the
  // first and the second elements of the pairs are sorted into one register
  // each.
  static KELO_LANES_INLINE void neighbours(const float* data, const int* p, std::ptrdiff_t dim_1,
                                           F& v00, F& v10, F& v01, F& v11) {
    const float* const next = data + dim_1;
    const __m512 a_lo = pairs8(data, p), b_lo = pairs8(next, p);
    const __m512 a_hi = pairs8(data, p + 8), b_hi = pairs8(next, p + 8);
    const __m512i first =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i second =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    v00 = _mm512_permutex2var_ps(a_lo, first, a_hi);
    v10 = _mm512_permutex2var_ps(a_lo, second, a_hi);
    v01 = _mm512_permutex2var_ps(b_lo, first, b_hi);
    v11 = _mm512_permutex2var_ps(b_lo, second, b_hi);
  }

  // The tile of output columns from ... to - 1 (column b of the tile at 16 b,
  // stored where flagged), rows i2 ... i2 + rows - 1, into the output (row
  // stride odim_1): Fill writes every value, otherwise the stored ones are
  // accumulated as UPDATE does with the dummy test (dummy, ddummy, defined).
  template <bool Fill>
  static void store_tile(const float* value, const float* stored, float* out, long odim_1, long i2,
                         int rows, long from, long to, float dummy, float ddummy, bool defined) {
    const __mmask16 columns = static_cast<__mmask16>((1u << (to - from)) - 1);
    const __m512i across =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm512_set1_epi32(16));
    const __m512 odummy = _mm512_set1_ps(dummy), oddummy = _mm512_set1_ps(ddummy),
                 zero = _mm512_setzero_ps();
    // A loop: unrolled over the sixteen rows (as GCC does without the
    // pragma), the transformation near 90 degrees took a fifth longer.
#pragma GCC unroll 1
    for (int k = 0; k < rows; ++k) {
      float* const row = out + (i2 + k) * odim_1 + from;
      const __m512i at = _mm512_add_epi32(across, _mm512_set1_epi32(k));
      const __m512 v = _mm512_mask_i32gather_ps(zero, columns, at, value, 4);
      if (Fill) {
        store_lanes(row, columns, v);
        continue;
      }
      const __mmask16 store = _mm512_mask_cmp_ps_mask(
          columns, _mm512_mask_i32gather_ps(zero, columns, at, stored, 4), zero, _CMP_NEQ_UQ);
      if (!store) continue;
      const __m512 old = _mm512_maskz_loadu_ps(columns, row);
      __mmask16 add = 0xffff;
      if (defined)
        add = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(old, odummy)), oddummy, _CMP_NLE_UQ);
      _mm512_mask_storeu_ps(row, store, _mm512_mask_add_ps(v, add, old, v));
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

} // namespace kelo_affine::avx512
#endif
