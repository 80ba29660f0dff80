// keloaffine_avx2: the vector kernels of the affine transformation with
// eight lanes in 256-bit registers (AVX2; this file is compiled for it, and
// runs only where the processor has it). Masks are lanes of all ones; a
// neighbour that does not take part adds +0 to the sums, which leaves them
// unchanged.

#include "keloaffine_kernel.hpp"

#ifdef KELO_AFFINE_VECTORS
namespace kelo_affine::avx2 {
namespace {

KELO_LANES_INLINE __m256 abs8(__m256 v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

// Lane masks from eight bits.
KELO_LANES_INLINE __m256 mask_from_bits(int bits) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_castsi256_ps(
      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), bit), bit));
}

// Two pairs of adjacent floats (unaligned 64-bit loads: a pair starts at any float).
KELO_LANES_INLINE __m128 two_pairs(const float* a, const float* b) {
  return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                      reinterpret_cast<const __m64*>(b));
}

// lo holds the pairs of pixels 0 1 | 4 5 and hi those of 2 3 | 6 7; the
// shuffle then puts the first and the second elements of the pairs in the
// order 0 ... 7.
KELO_LANES_INLINE void split_pairs(__m256 lo, __m256 hi, __m256& first, __m256& second) {
  first = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  second = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

// Eight vectors of eight transposed in place.
KELO_LANES_INLINE void transpose8(__m256 (&r)[8]) {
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

struct Lanes {
  static constexpr long N = 8;
  using F = __m256;
  using I = __m256i;
  using M = __m256;
  struct W {
    __m256d lo, hi;
  };

  static KELO_LANES_INLINE F zero() { return _mm256_setzero_ps(); }
  static KELO_LANES_INLINE F set1(float x) { return _mm256_set1_ps(x); }
  static KELO_LANES_INLINE F add(F a, F b) { return _mm256_add_ps(a, b); }
  static KELO_LANES_INLINE F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static KELO_LANES_INLINE F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static KELO_LANES_INLINE F div(F a, F b) { return _mm256_div_ps(a, b); }
  static KELO_LANES_INLINE F min(F a, F b) { return _mm256_min_ps(a, b); }
  static KELO_LANES_INLINE F abs(F a) { return abs8(a); }
  static KELO_LANES_INLINE F floor(F a) { return _mm256_floor_ps(a); }
  static KELO_LANES_INLINE F ceil(F a) { return _mm256_ceil_ps(a); }

  // Comparisons: all lanes, or those of m.
  template <int C> static KELO_LANES_INLINE M cmp(F a, F b) { return _mm256_cmp_ps(a, b, C); }
  template <int C> static KELO_LANES_INLINE M cmp(M m, F a, F b) {
    return _mm256_and_ps(m, _mm256_cmp_ps(a, b, C));
  }

  static KELO_LANES_INLINE M and_(M a, M b) { return _mm256_and_ps(a, b); }
  static KELO_LANES_INLINE M or_(M a, M b) { return _mm256_or_ps(a, b); }
  static KELO_LANES_INLINE M but(M a, M b) { return _mm256_andnot_ps(b, a); } // a and not b
  static KELO_LANES_INLINE bool any(M m) { return _mm256_movemask_ps(m) != 0; }
  static KELO_LANES_INLINE unsigned bits(M m) {
    return static_cast<unsigned>(_mm256_movemask_ps(m));
  }
  static KELO_LANES_INLINE M no_lanes() { return _mm256_setzero_ps(); }
  static KELO_LANES_INLINE M all_lanes() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
  static KELO_LANES_INLINE M first_lanes(int n) {
    return _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  }

  // b in the lanes of m, a in the others.
  static KELO_LANES_INLINE F select(M m, F a, F b) { return _mm256_blendv_ps(a, b, m); }
  static KELO_LANES_INLINE M select_mask(M m, M a, M b) { return _mm256_blendv_ps(a, b, m); }
  // acc + x in the lanes of m, acc + 0 in the others.
  static KELO_LANES_INLINE F add_if(F acc, M m, F x) {
    return _mm256_add_ps(acc, _mm256_and_ps(x, m));
  }
  // a / b in the lanes of m, fallback in the others.
  static KELO_LANES_INLINE F div_or(M m, F fallback, F a, F b) {
    return _mm256_blendv_ps(fallback, _mm256_div_ps(a, b), m);
  }

  static KELO_LANES_INLINE F load(const float* p) { return _mm256_load_ps(p); }
  static KELO_LANES_INLINE void store(float* p, F v) { _mm256_store_ps(p, v); }
  // Every pixel of the lanes (a masked store costs more).
  static KELO_LANES_INLINE void store_lanes(float* p, M lanes, F v) {
    if (_mm256_movemask_ps(lanes) == 0xff)
      _mm256_storeu_ps(p, v);
    else
      _mm256_maskstore_ps(p, _mm256_castps_si256(lanes), v);
  }
  // UPDATE of the pixels of store (within lanes): the value replaces a
  // dummy (within ddummy of dummy, when defined) and adds to any other.
  static KELO_LANES_INLINE void update(float* p, M lanes, M store, F value, F dummy, F ddummy,
                                       bool defined) {
    const bool whole = _mm256_movemask_ps(lanes) == 0xff;
    const __m256 old =
        whole ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, _mm256_castps_si256(lanes));
    __m256 result = _mm256_add_ps(old, value);
    if (defined)
      result = _mm256_blendv_ps(result, value,
                                _mm256_cmp_ps(abs8(_mm256_sub_ps(old, dummy)), ddummy, _CMP_LE_OQ));
    if (whole)
      _mm256_storeu_ps(p, _mm256_blendv_ps(old, result, store));
    else
      _mm256_maskstore_ps(p, _mm256_castps_si256(store), result);
  }
  // A mask as floats, for the tile of lanes down the columns.
  static KELO_LANES_INLINE F flag(M m) { return m; }

  static KELO_LANES_INLINE I set1i(int x) { return _mm256_set1_epi32(x); }
  static KELO_LANES_INLINE I cvtt(F a) { return _mm256_cvttps_epi32(a); }
  static KELO_LANES_INLINE I maxi(I a, I b) { return _mm256_max_epi32(a, b); }
  static KELO_LANES_INLINE I mini(I a, I b) { return _mm256_min_epi32(a, b); }
  static KELO_LANES_INLINE I addi(I a, I b) { return _mm256_add_epi32(a, b); }
  static KELO_LANES_INLINE I mulloi(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static KELO_LANES_INLINE M cmpgti(I a, I b) {
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b));
  }
  static KELO_LANES_INLINE void storei(int* p, I v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
  }

  static KELO_LANES_INLINE W dset1(double x) { return {_mm256_set1_pd(x), _mm256_set1_pd(x)}; }
  // start, start + 1, ... start + 7.
  static KELO_LANES_INLINE W diota(double start) {
    const __m256d s = _mm256_set1_pd(start);
    return {_mm256_add_pd(s, _mm256_setr_pd(0, 1, 2, 3)),
            _mm256_add_pd(s, _mm256_setr_pd(4, 5, 6, 7))};
  }
  static KELO_LANES_INLINE W dadd(W a, W b) {
    return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)};
  }
  static KELO_LANES_INLINE W dsub(W a, W b) {
    return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)};
  }
  static KELO_LANES_INLINE W dmul(W a, W b) {
    return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)};
  }
  static KELO_LANES_INLINE W widen(F a) {
    return {_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
            _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1))};
  }
  static KELO_LANES_INLINE F narrow(W a) {
    return _mm256_set_m128(_mm256_cvtpd_ps(a.hi), _mm256_cvtpd_ps(a.lo));
  }
  template <int C> static KELO_LANES_INLINE M dcmp(W a, W b) {
    return mask_from_bits(_mm256_movemask_pd(_mm256_cmp_pd(a.lo, b.lo, C)) |
                          (_mm256_movemask_pd(_mm256_cmp_pd(a.hi, b.hi, C)) << 4));
  }

  // The four neighbours of eight pixels whose first neighbour lies at p
  // (alignas(32) int p[8]), in data: (v00, v10) and (v01, v11) are adjacent
  // in memory, so each pixel takes two 64-bit loads, which are then sorted
  // into one vector per neighbour.
  static KELO_LANES_INLINE void neighbours(const float* data, const int* p, std::ptrdiff_t dim_1,
                                           F& v00, F& v10, F& v01, F& v11) {
    const float* const s = data + dim_1;
    const __m256 row0_lo =
        _mm256_set_m128(two_pairs(data + p[4], data + p[5]), two_pairs(data + p[0], data + p[1]));
    const __m256 row0_hi =
        _mm256_set_m128(two_pairs(data + p[6], data + p[7]), two_pairs(data + p[2], data + p[3]));
    const __m256 row1_lo =
        _mm256_set_m128(two_pairs(s + p[4], s + p[5]), two_pairs(s + p[0], s + p[1]));
    const __m256 row1_hi =
        _mm256_set_m128(two_pairs(s + p[6], s + p[7]), two_pairs(s + p[2], s + p[3]));
    split_pairs(row0_lo, row0_hi, v00, v10);
    split_pairs(row1_lo, row1_hi, v01, v11);
  }

  // The tile of output columns from ... to - 1 (at most 16; column b of the
  // tile at 8 b, stored where flagged), rows i2 ... i2 + rows - 1 (at most
  // 8), into the output (row stride odim_1), eight columns at a time through
  // a transposition: Fill writes every value, otherwise the stored ones are
  // accumulated as UPDATE does with the dummy test (dummy, ddummy, defined).
  template <bool Fill>
  static void store_tile(const float* value, const float* stored, float* out, long odim_1, long i2,
                         int rows, long from, long to, float dummy, float ddummy, bool defined) {
    const __m256 zero = _mm256_setzero_ps(), odummy = _mm256_set1_ps(dummy),
                 oddummy = _mm256_set1_ps(ddummy);
    for (long c0 = 0; c0 < to - from; c0 += 8) {
      const long columns = to - from - c0 < 8 ? to - from - c0 : 8;
      __m256 v[8], s[8];
      for (long j = 0; j < 8; ++j) {
        v[j] = j < columns ? _mm256_load_ps(value + 8 * (c0 + j)) : zero;
        if (!Fill) s[j] = j < columns ? _mm256_load_ps(stored + 8 * (c0 + j)) : zero;
      }
      transpose8(v);
      if (!Fill) transpose8(s);
      const __m256 in_row = first_lanes(static_cast<int>(columns));
      for (int k = 0; k < rows; ++k) {
        float* const row = out + (i2 + k) * odim_1 + from + c0;
        if (Fill) {
          store_lanes(row, in_row, v[k]);
          continue;
        }
        const __m256 store = _mm256_cmp_ps(s[k], zero, _CMP_NEQ_UQ);
        if (_mm256_movemask_ps(store) == 0) continue;
        const __m256 old = _mm256_maskload_ps(row, _mm256_castps_si256(in_row));
        __m256 result = _mm256_add_ps(old, v[k]);
        if (defined)
          result = _mm256_blendv_ps(
              result, v[k], _mm256_cmp_ps(abs8(_mm256_sub_ps(old, odummy)), oddummy, _CMP_LE_OQ));
        _mm256_maskstore_ps(row, _mm256_castps_si256(store), result);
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

} // namespace kelo_affine::avx2
#endif
