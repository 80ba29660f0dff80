// keloaffine_kernel: the vector kernels of the affine transformation, written
// once over a lane pack L and compiled once per pack (each in its own file
// and namespace: keloaffine_avx2.cpp, keloaffine_avx512.cpp, and the portable
// pack of generic vectors, keloaffine_portable.cpp). The per-pixel routines,
// the tiling and the dispatch are in keloaffine.cpp.
//
// A lane pack holds L::N float lanes (F), as many 32-bit integers (I), a
// lane mask (M: lanes of all ones in vector registers, a mask register with
// AVX-512) and the same lanes as doubles (W). It offers the
// few operations the kernels use: broadcasts, float and double arithmetic,
// comparisons to masks, selections, additions under a mask, conversions,
// loads of the 2 x 2 blocks of neighbours, stores (masked, accumulating as
// UPDATE does, and through a transposing tile for lanes down the columns).
// Each operation is the same float or double operation lane by lane in every
// pack, so every instruction set yields the same bits; a masked addition
// either skips a lane or adds +0 to it, which leaves sums that start at +0
// unchanged (they never become -0).
//
// Private to the transform module. Everything here depends on the lane pack
// or has no out-of-line body, so that no function compiled for one
// instruction set is shared with the code of another.
#pragma once

#include "ipol.hpp"

#include <cstddef>

#if defined(__GNUC__) && defined(__x86_64__)
#define KELO_AFFINE_VECTORS 1
#include <immintrin.h>
#endif

namespace kelo_affine {

// The output is filled in tiles of kTileRows x kTileColumns pixels, so that
// the input pixels a tile reads stay in the cache also for steep angles
// (rotations near 90 degrees read the input along its columns).
constexpr long kTileRows = 32;
constexpr long kTileColumns = 128;
// Lanes down the columns: tiles of kSide x kSide output pixels, in bands of
// kDownBandRows rows.
constexpr long kSide = 16;
constexpr long kDownBandRows = 256;
static_assert(kDownBandRows % kSide == 0 && kDownBandRows >= kTileRows);

// Everything a row of the transformation needs, fixed for the whole call.
struct Warp {
  const float* data;
  const float* vardat;
  int dim_1;
  int dim_2;
  ipol_kernel::Dummies in;
  float* out;
  float* varout;
  long odim_1;
  ipol_kernel::Dummies outd;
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
  // row), in tiles of kSide x kSide pixels (warp_tile).
  bool down;
  // The output was filled with its dummy by this call, and that value counts
  // as a dummy: UPDATE replaces every pixel it reaches.
  bool fresh;
  // The output rows are not filled beforehand: the vector kernels write
  // every pixel they are given (only with fresh, and with output variances
  // only with equal weighting), and the columns out of reach are filled row
  // by row.
  bool fill_rows;
};

// The general area average of one output pixel with its variance
// (keloaffine.cpp), for the lanes whose unit square has a rare pattern.
void variance_general(const Warp& w, float f1, float f2, float& pixel, float& varpixel);

// The largest float below IPOLEPS: a float r reaches IPOLEPS exactly when it
// exceeds this value, so the fraction test can run in single precision.
constexpr float kIpolEpsBelow = static_cast<float>(IPOLEPS);
static_assert(static_cast<double>(kIpolEpsBelow) < IPOLEPS);

// The comparisons of the lane packs, as (C, "a C b"): ordered ones are false
// when a lane is NaN, unordered ones true. The values are the predicates of
// the x86 compare instructions, which the x86 packs pass on unchanged.
namespace compare {
constexpr int EQ_OQ = 0x00, LT_OQ = 0x11, LE_OQ = 0x12, NEQ_UQ = 0x04, NLT_UQ = 0x15, NLE_UQ = 0x16,
              GE_OQ = 0x1d, GT_OQ = 0x1e;
#ifdef KELO_AFFINE_VECTORS
static_assert(EQ_OQ == _CMP_EQ_OQ && LT_OQ == _CMP_LT_OQ && LE_OQ == _CMP_LE_OQ &&
              NEQ_UQ == _CMP_NEQ_UQ && NLT_UQ == _CMP_NLT_UQ && NLE_UQ == _CMP_NLE_UQ &&
              GE_OQ == _CMP_GE_OQ && GT_OQ == _CMP_GT_OQ);
#endif
} // namespace compare

// The entry points of each lane pack: output pixels i1 = from ... to - 1
// of row i2 (lanes along the row), and output columns from ... to - 1 (at
// most kSide) of rows i2 ... i2 + rows - 1 (at most kSide, lanes down the
// columns). Only with Warp::vectors, and with output variances only with
// equal weighting. The portable pack (plain C++, any processor) is the
// scalar level; the others run where the processor has their instructions.
namespace portable {
void warp_row(const Warp& w, long i2, long from, long to);
void warp_tile(const Warp& w, long i2, int rows, long from, long to);
} // namespace portable
#ifdef KELO_AFFINE_VECTORS
namespace avx2 {
void warp_row(const Warp& w, long i2, long from, long to);
void warp_tile(const Warp& w, long i2, int rows, long from, long to);
} // namespace avx2
namespace avx512 {
void warp_row(const Warp& w, long i2, long from, long to);
void warp_tile(const Warp& w, long i2, int rows, long from, long to);
} // namespace avx512
#endif

#define KELO_LANES_INLINE __attribute__((always_inline)) inline

namespace kernel {

// Where the lanes of a block lie. Along a row (Down false): block b holds
// the output columns from + N b ... of row i2. Down the columns (Down true,
// for steep maps, where a row of output pixels would read N input rows):
// block b holds output column from + b of the rows i2 ... i2 + rows - 1,
// whose positions lie along an input row; the results then pass through a
// tile to the output rows (L::store_tile). The positions are t0k * i1 +
// t1k * i2 + t2k in double, rounded to float, in the order of the scalar map.
template <class L, bool Down> struct Positions {
  using W = typename L::W;
  using M = typename L::M;
  using F = typename L::F;
  W t00, t01, t20, t21;
  W row_1, row_2; // t1k * i2 (Down: of each lane)
  double t00s, t01s;
  long from, to;
  M rows;

  KELO_LANES_INLINE Positions(const Warp& w, long i2, long first, long last, int row_count)
      : t00(L::dset1(w.t00)), t01(L::dset1(w.t01)), t20(L::dset1(w.t20)), t21(L::dset1(w.t21)),
        t00s(w.t00), t01s(w.t01), from(first), to(last), rows(L::first_lanes(row_count)) {
    const double i = static_cast<double>(i2);
    if (Down) {
      const W lanes = L::diota(i);
      row_1 = L::dmul(L::dset1(w.t10), lanes);
      row_2 = L::dmul(L::dset1(w.t11), lanes);
    } else {
      row_1 = L::dset1(w.t10 * i);
      row_2 = L::dset1(w.t11 * i);
    }
  }

  long blocks() const { return Down ? to - from : (to - from + L::N - 1) / L::N; }

  KELO_LANES_INLINE M lanes(long b) const {
    if (Down) return rows;
    const long left = to - (from + L::N * b);
    return left >= L::N ? L::all_lanes() : L::first_lanes(static_cast<int>(left));
  }

  KELO_LANES_INLINE void positions(long b, F& f1, F& f2) const {
    if (Down) {
      const double di = static_cast<double>(from + b);
      f1 = L::narrow(L::dadd(L::dadd(L::dset1(t00s * di), row_1), t20));
      f2 = L::narrow(L::dadd(L::dadd(L::dset1(t01s * di), row_2), t21));
    } else {
      const W di = L::diota(static_cast<double>(from + L::N * b));
      f1 = L::narrow(L::dadd(L::dadd(L::dmul(t00, di), row_1), t20));
      f2 = L::narrow(L::dadd(L::dadd(L::dmul(t01, di), row_2), t21));
    }
  }
};

// NODUMMY of the lanes as a mask (a NaN is not valid, as in the scalar test).
template <class L>
KELO_LANES_INLINE typename L::M valid(typename L::F v, typename L::F dummy, typename L::F ddummy) {
  return L::template cmp<compare::GT_OQ>(L::abs(L::sub(v, dummy)), ddummy);
}

// The weights (float)((1 - d_1) * (1 - d_2)), (float)(d_1 * (1 - d_2)) and
// (float)((1 - d_1) * d_2) of the fraction pairs, in double precision,
// replacing w00, w10 and w01 in the lanes of low.
template <class L>
KELO_LANES_INLINE void double_weights(typename L::F r_1, typename L::F r_2, typename L::M low,
                                      typename L::F& w00, typename L::F& w10, typename L::F& w01) {
  const typename L::W one = L::dset1(1.0);
  const typename L::W d_1 = L::widen(r_1), d_2 = L::widen(r_2);
  const typename L::W e_1 = L::dsub(one, d_1), e_2 = L::dsub(one, d_2);
  w00 = L::select(low, w00, L::narrow(L::dmul(e_1, e_2)));
  w10 = L::select(low, w10, L::narrow(L::dmul(d_1, e_2)));
  w01 = L::select(low, w01, L::narrow(L::dmul(e_1, d_2)));
}

// The interpolation of output pixels, every case of the general routine in
// masks: positions on the grid in one, both or no coordinate, neighbours
// outside the input (a position within a pixel of its border), dummy
// neighbours. The 2 x 2 block read for a lane is moved inside the input
// where its position lies on the last pixel or before the first (index
// clamped to 0 ... dim - 2), and its values are then moved back to the
// neighbours they are; a neighbour outside takes no part. Positions more
// than a pixel outside yield nothing. InputDummy: a dummy is in force in
// the input. Fill: the output pixels have not been written yet
// (Warp::fill_rows) and take the output dummy when they receive no value;
// otherwise each value is accumulated by UPDATE. Along row i2 (Down false)
// the columns from ... to - 1, the last block masked; Down: columns from
// ... to - 1 (at most kSide), rows i2 ... i2 + rows - 1 (at most N).
template <class L, bool InputDummy, bool Fill, bool Down>
void warp_plain(const Warp& w, long i2, long from, long to, int rows) {
  using F = typename L::F;
  using I = typename L::I;
  using M = typename L::M;
  constexpr long N = L::N;
  const F zero = L::zero(), one = L::set1(1.0f), minus_one = L::set1(-1.0f);
  const F lim_1 = L::set1(w.lim_1), lim_2 = L::set1(w.lim_2);
  const F dim_1f = L::set1(static_cast<float>(w.dim_1));
  const F dim_2f = L::set1(static_cast<float>(w.dim_2));
  const F eps = L::set1(kIpolEpsBelow);
  const F ipolmin = L::set1(w.settings.min);
  const bool positive_min = w.settings.min > 0.0f;
  const F dummy = L::set1(w.in.dummy), ddummy = L::set1(w.in.ddummy);
  const F odummy = L::set1(w.outd.dummy), oddummy = L::set1(w.outd.ddummy);
  const bool output_dummy = w.outd.defined;
  const I dim_1i = L::set1i(w.dim_1);
  const I top_1 = L::set1i(w.dim_1 - 2), top_2 = L::set1i(w.dim_2 - 2);
  const I zero_i = L::set1i(0);
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float* const data = w.data;
  float* const out = w.out + i2 * w.odim_1;

  // The geometry of the whole segment first (positions, indices, fractions,
  // the lanes within a pixel of the input and those near its borders), in a
  // loop whose blocks do not wait for each other; then the neighbours, whose
  // indices are in memory by then.
  constexpr long kBlocks = Down ? kSide : kTileColumns / N;
  if (!Down)
    for (; to - from > kBlocks * N; from += kBlocks * N) // longer than a tile
      warp_plain<L, InputDummy, Fill, Down>(w, i2, from, from + kBlocks * N, rows);
  const Positions<L, Down> lane(w, i2, from, to, rows);
  alignas(64) float pos_1[kBlocks * N], pos_2[kBlocks * N], frac_1[kBlocks * N],
      frac_2[kBlocks * N];
  alignas(64) int index[kBlocks * N];
  M nears[kBlocks], borders[kBlocks];
  [[maybe_unused]] alignas(64) float tile_value[kSide * N];
  [[maybe_unused]] alignas(64) float tile_stored[kSide * N];
  const long blocks = lane.blocks();
  for (long b = 0; b < blocks; ++b) {
    const M lanes = lane.lanes(b);
    F f1, f2;
    lane.positions(b, f1, f2);
    // Within a pixel of the input: -1 <= f < dim on both axes (not NaN).
    M near = L::template cmp<compare::GE_OQ>(lanes, f1, minus_one);
    near = L::template cmp<compare::LT_OQ>(near, f1, dim_1f);
    near = L::template cmp<compare::GE_OQ>(near, f2, minus_one);
    near = L::template cmp<compare::LT_OQ>(near, f2, dim_2f);
    nears[b] = near;
    // Near the borders: a neighbour outside, or f < 1 where 1 - r is not
    // exact in single precision.
    const M interior = L::template cmp<compare::LT_OQ>(
        L::template cmp<compare::GE_OQ>(
            L::template cmp<compare::LT_OQ>(L::template cmp<compare::GE_OQ>(near, f1, one), f1,
                                            lim_1),
            f2, one),
        f2, lim_2);
    borders[b] = L::but(near, interior);
    const F fl_1 = L::floor(f1), fl_2 = L::floor(f2);
    L::store(pos_1 + N * b, f1);
    L::store(pos_2 + N * b, f2);
    L::store(frac_1 + N * b, L::sub(f1, fl_1));
    L::store(frac_2 + N * b, L::sub(f2, fl_2));
    // The 2 x 2 block read, inside the input for every lane (a lane far
    // outside converts to INT_MIN and reads the first pixels).
    const I n_1 = L::mini(L::maxi(L::cvtt(fl_1), zero_i), top_1);
    const I n_2 = L::mini(L::maxi(L::cvtt(fl_2), zero_i), top_2);
    L::storei(index + N * b, L::addi(L::mulloi(n_2, dim_1i), n_1));
  }
  asm(""
      : "+m"(index)); // read back one load each (the compiler would otherwise extract them from the
                      // register)
  for (long b = 0; b < blocks; ++b) {
    const long i1 = from + N * b;
    const M lanes = lane.lanes(b);
    const M near = nears[b];
    F value = odummy;
    M stored = L::no_lanes();
    if (L::any(near)) {
      const F r_1 = L::load(frac_1 + N * b), r_2 = L::load(frac_2 + N * b);
      F v00, v10, v01, v11;
      L::neighbours(data, index + N * b, dim_1, v00, v10, v01, v11);
      const M off_1 = L::template cmp<compare::GT_OQ>(r_1, eps); // r_1 >= IPOLEPS
      const M off_2 = L::template cmp<compare::GT_OQ>(r_2, eps);
      // Four neighbours off the grid. Where f >= 1 on both axes 1 - r is
      // exact in single precision (r is a multiple of the spacing of f), so
      // each weight product is exact in double and the float product rounds
      // it exactly as the double product converted to float does.
      const F e_1 = L::sub(one, r_1), e_2 = L::sub(one, r_2);
      F w00 = L::mul(e_1, e_2);
      F w10 = L::mul(r_1, e_2);
      F w01 = L::mul(e_1, r_2);
      const F w11 = L::mul(r_1, r_2);
      M in00 = near, in10 = near, in01 = near, in11 = near;
      if (const M border = borders[b]; L::any(border)) {
        const F f1 = L::load(pos_1 + N * b), f2 = L::load(pos_2 + N * b);
        const M below_1 = L::template cmp<compare::LT_OQ>(border, f1, zero); // n_1 = -1
        const M last_1 = L::template cmp<compare::GE_OQ>(border, f1, lim_1); // n_1 = dim_1 - 1
        const M below_2 = L::template cmp<compare::LT_OQ>(border, f2, zero);
        const M last_2 = L::template cmp<compare::GE_OQ>(border, f2, lim_2);
        // The block was read one pixel further in: its values move back out.
        const F c00 = L::select(last_1, v00, v10), c10 = L::select(below_1, v10, v00);
        const F c01 = L::select(last_1, v01, v11), c11 = L::select(below_1, v11, v01);
        v00 = L::select(last_2, c00, c01);
        v01 = L::select(below_2, c01, c00);
        v10 = L::select(last_2, c10, c11);
        v11 = L::select(below_2, c11, c10);
        in00 = L::but(near, L::or_(below_1, below_2));
        in10 = L::but(near, L::or_(last_1, below_2));
        in01 = L::but(near, L::or_(below_1, last_2));
        in11 = L::but(near, L::or_(last_1, last_2));
        const M low = L::template cmp<compare::LT_OQ>(L::and_(border, L::and_(off_1, off_2)),
                                                      L::min(f1, f2), one);
        if (L::any(low)) double_weights<L>(r_1, r_2, low, w00, w10, w01);
      }
      // On the grid in one coordinate: two neighbours, with 1 - r and r of
      // the other coordinate.
      const M on_1 = L::but(near, off_1), on_2 = L::but(near, off_2);
      if (L::any(L::or_(on_1, on_2))) {
        w00 = L::select(on_1, w00, e_2);
        w01 = L::select(on_1, w01, r_2);
        w00 = L::select(L::and_(on_2, off_1), w00, e_1);
        w10 = L::select(on_2, w10, r_1);
      }
      const M ok00 = InputDummy ? L::and_(in00, valid<L>(v00, dummy, ddummy)) : in00;
      const M ok10 =
          L::and_(InputDummy ? L::and_(in10, valid<L>(v10, dummy, ddummy)) : in10, off_1);
      const M ok01 =
          L::and_(InputDummy ? L::and_(in01, valid<L>(v01, dummy, ddummy)) : in01, off_2);
      const M ok11 = L::and_(InputDummy ? L::and_(in11, valid<L>(v11, dummy, ddummy)) : in11,
                             L::and_(off_1, off_2));
      // The sums start at +0 and take the valid neighbours in the order of
      // the scalar routine.
      F sum = L::add_if(zero, ok00, L::mul(w00, v00));
      F weight = L::add_if(zero, ok00, w00);
      sum = L::add_if(sum, ok10, L::mul(w10, v10));
      weight = L::add_if(weight, ok10, w10);
      sum = L::add_if(sum, ok01, L::mul(w01, v01));
      weight = L::add_if(weight, ok01, w01);
      sum = L::add_if(sum, ok11, L::mul(w11, v11));
      weight = L::add_if(weight, ok11, w11);
      // On the grid in both coordinates: the pixel itself, with weight 1.
      const M pixel = L::and_(L::and_(on_1, on_2), ok00);
      sum = L::select(pixel, sum, v00);
      weight = L::select(pixel, weight, one);
      // The weights are not negative, so |weight| is weight. Without any
      // valid neighbour the weight is 0, which every positive minimum refuses.
      M store = L::template cmp<compare::NLT_UQ>(near, weight, ipolmin);
      if (!positive_min) store = L::and_(store, L::or_(L::or_(ok00, ok10), L::or_(ok01, ok11)));
      if (Fill) {
        value = L::div_or(store, odummy, sum, weight);
      } else if (Down) {
        value = L::div(sum, weight);
        stored = store;
      } else if (L::any(store)) {
        L::update(out + i1, lanes, store, L::div(sum, weight), odummy, oddummy, output_dummy);
      }
    }
    if (Down) {
      L::store(tile_value + N * b, value);
      L::store(tile_stored + N * b, L::flag(stored));
    } else if (Fill) {
      L::store_lanes(out + i1, lanes, value); // every pixel, the output dummy where no value came
    }
  }
  if (Down)
    L::template store_tile<Fill>(tile_value, tile_stored, w.out, w.odim_1, i2, rows, from, to,
                                 w.outd.dummy, w.outd.ddummy, output_dummy);
}

// The area geometry of the unit square around the positions on one axis
// (area_geometry and area_axis for f - 0.5 ... f + 0.5, in the same
// operations). An axis covers one pixel (first, with the visits w1 and w3)
// or two (first with w1, then the second with 1 and again with w3), clipped
// at the borders as area_axis clips; fits marks the lanes that touch the
// input in one of these two patterns. The 2 x 2 block read starts at first,
// or one pixel further in where the one pixel is the last (shift).
template <class L> struct Axis {
  typename L::F df, len, w1, w3;
  typename L::I first;
  typename L::M touch, fits, two, shift;
};

template <class L>
KELO_LANES_INLINE Axis<L> unit_axis(typename L::F f, bool antialiased, typename L::F dim,
                                    typename L::I top) {
  using F = typename L::F;
  using M = typename L::M;
  const F half = L::set1(0.5f), one = L::set1(1.0f), two = L::set1(2.0f);
  const F zero = L::zero();
  Axis<L> a;
  F lo = L::sub(f, half);
  F hi = L::add(f, half);
  a.df = L::sub(hi, lo);
  a.len = a.df;
  if (antialiased) {
    const M small = L::template cmp<compare::LE_OQ>(a.len, one);
    const F c = L::div(L::add(lo, hi), two);
    lo = L::select(small, lo, L::sub(c, half));
    hi = L::select(small, hi, L::add(c, half));
    a.len = L::select(small, a.len, one);
  }
  lo = L::add(lo, half);
  hi = L::add(hi, half);
  a.touch = L::template cmp<compare::GT_OQ>(L::template cmp<compare::LT_OQ>(lo, dim), hi, zero);
  // Below the first pixel: from pixel 0 with w1 = 1; beyond the last: up to
  // dim with w3 = 0.
  const M below = L::template cmp<compare::LT_OQ>(lo, zero);
  const M beyond = L::template cmp<compare::GT_OQ>(hi, dim);
  const F fl = L::floor(lo), cl = L::ceil(hi);
  a.w1 = L::select(below, L::sub(one, L::sub(lo, fl)), one);
  a.w3 = L::select(beyond, L::sub(hi, cl), zero);
  const F i1 = L::select(below, fl, zero), i3 = L::select(beyond, cl, dim);
  const F count = L::sub(i3, i1);
  a.two = L::template cmp<compare::EQ_OQ>(a.touch, count, two);
  a.fits = L::template cmp<compare::LE_OQ>(a.touch, count, two);
  // Lanes that do not touch convert to INT_MIN and read the first pixels.
  const typename L::I n = L::maxi(L::cvtt(i1), L::set1i(0));
  a.shift = L::cmpgti(n, top);
  a.first = L::mini(n, top);
  return a;
}

// The running sums of the area averages; a visit that does not count adds
// nothing (or +0).
template <class L> struct AreaSums { typename L::F sum, weight, varsum; };

template <class L>
KELO_LANES_INLINE void visit(AreaSums<L>& acc, typename L::F wt, typename L::F value,
                             typename L::F variance, typename L::M ok, typename L::M var_ok) {
  acc.weight = L::add_if(acc.weight, ok, wt);
  acc.sum = L::add_if(acc.sum, ok, L::mul(wt, value));
  acc.varsum = L::add_if(acc.varsum, var_ok, L::mul(wt, variance));
}

// b where the axis covers two pixels (two), else a; Two: every lane does.
template <class L, bool Two>
KELO_LANES_INLINE typename L::F pick(typename L::M two, typename L::F a, typename L::F b) {
  if constexpr (Two)
    return b;
  else
    return L::select(two, a, b);
}
template <class L, bool Two>
KELO_LANES_INLINE typename L::M pick_mask(typename L::M two, typename L::M a, typename L::M b) {
  if constexpr (Two)
    return b;
  else
    return L::select_mask(two, a, b);
}

// One row pass with row factor rf over the pixels (v0, s0) and (v1, s1) of
// a row (k: valid, q: with a known variance; k1 and q1 only where the axis
// covers two pixels): the first with w1 * rf, the second with rf, the last
// with w3 * rf. Two: every lane covers two columns.
template <class L, bool Two>
KELO_LANES_INLINE void row_pass(AreaSums<L>& acc, const Axis<L>& c, typename L::F rf,
                                typename L::F v0, typename L::F v1, typename L::F s0,
                                typename L::F s1, typename L::M k0, typename L::M k1,
                                typename L::M q0, typename L::M q1) {
  visit<L>(acc, L::mul(c.w1, rf), v0, s0, k0, q0);
  visit<L>(acc, rf, v1, s1, k1, q1);
  visit<L>(acc, L::mul(c.w3, rf), pick<L, Two>(c.two, v0, v1), pick<L, Two>(c.two, s0, s1),
           pick_mask<L, Two>(c.two, k0, k1), pick_mask<L, Two>(c.two, q0, q1));
}

// The visits of the unit squares over their 2 x 2 blocks: values v and
// variances s (v[0] = first column, first row; v[1] = second column, first
// row; v[2] = first column, second row; v[3] = second of both); ok enters
// with the values that are not dummies and leaves with the visited pixels,
// vk with those of them with a known variance. A second column or row exists
// only where its axis covers two pixels. Rows in the order of area_visits:
// the first with w1, the second with 1, the last with w3; columns likewise.
// Two: every lane covers two pixels on both axes (without selections).
template <class L, bool Two>
KELO_LANES_INLINE AreaSums<L> area_block(const typename L::F (&v)[4], const typename L::F (&s)[4],
                                         const Axis<L>& c, const Axis<L>& r, typename L::M (&ok)[4],
                                         typename L::M (&vk)[4]) {
  const typename L::F zero = L::zero(), one = L::set1(1.0f);
  if (!Two) {
    ok[1] = L::and_(ok[1], c.two);
    ok[2] = L::and_(ok[2], r.two);
    ok[3] = L::and_(ok[3], L::and_(c.two, r.two));
  }
  for (int k = 0; k < 4; ++k)
    vk[k] = L::template cmp<compare::GE_OQ>(ok[k], s[k], zero);
  AreaSums<L> acc{zero, zero, zero};
  row_pass<L, Two>(acc, c, r.w1, v[0], v[1], s[0], s[1], ok[0], ok[1], vk[0], vk[1]);
  row_pass<L, Two>(acc, c, one, v[2], v[3], s[2], s[3], ok[2], ok[3], vk[2], vk[3]);
  row_pass<L, Two>(acc, c, r.w3, pick<L, Two>(r.two, v[0], v[2]), pick<L, Two>(r.two, v[1], v[3]),
                   pick<L, Two>(r.two, s[0], s[2]), pick<L, Two>(r.two, s[1], s[3]),
                   pick_mask<L, Two>(r.two, ok[0], ok[2]), pick_mask<L, Two>(r.two, ok[1], ok[3]),
                   pick_mask<L, Two>(r.two, vk[0], vk[2]), pick_mask<L, Two>(r.two, vk[1], vk[3]));
  return acc;
}

// The lanes whose |weight| passes the acceptance test of the area sums (at
// least 1e-32 and at least |df12| * ipolmin, in double precision).
template <class L>
KELO_LANES_INLINE typename L::M area_accepted(typename L::F weight, typename L::F df12,
                                              double ipolmin) {
  const typename L::W aw = L::widen(L::abs(weight));
  const typename L::W required = L::dmul(L::widen(L::abs(df12)), L::dset1(ipolmin));
  // Refused when aw < 1e-32 or aw < required: accepted when neither holds.
  return L::and_(L::template dcmp<compare::NLT_UQ>(aw, L::dset1(1e-32)),
                 L::template dcmp<compare::NLT_UQ>(aw, required));
}

// The area average with equal weighting over the unit square around each
// position, with its variance: the lanes whose square covers one or two
// pixels on each axis (off the grid, on it, clipped at the borders) take the
// visits of the general routine in the same order, dummy pixels and unknown
// variances masked as there; the few other lanes that touch the input go
// through variance_general. Rows, columns and Fill as for warp_plain (the
// variances take -1 where they receive nothing).
template <class L, bool Fill, bool Down>
void warp_variance(const Warp& w, long i2, long from, long to, int rows) {
  using F = typename L::F;
  using I = typename L::I;
  using M = typename L::M;
  constexpr long N = L::N;
  const F zero = L::zero(), one = L::set1(1.0f);
  const F dim_1f = L::set1(static_cast<float>(w.dim_1));
  const F dim_2f = L::set1(static_cast<float>(w.dim_2));
  const I top_1 = L::set1i(w.dim_1 - 2), top_2 = L::set1i(w.dim_2 - 2);
  const F dummy = L::set1(w.in.dummy), ddummy = L::set1(w.in.ddummy);
  const F odummy = L::set1(w.outd.dummy), oddummy = L::set1(w.outd.ddummy);
  const F var_dummy = L::set1(VarDummy), var_ddummy = L::set1(0.1f);
  const bool input_dummy = w.in.defined, output_dummy = w.outd.defined;
  const bool antialiased = w.settings.mode == IPOL_ANTIALIASED;
  const double ipolmin = w.settings.min;
  const I dim_1i = L::set1i(w.dim_1);
  const std::ptrdiff_t dim_1 = w.dim_1;
  const float* const data = w.data;
  const float* const vardat = w.vardat;
  float* const out = w.out + i2 * w.odim_1;
  float* const varout = w.varout + i2 * w.odim_1;

  // The geometry of the whole segment first, then the neighbours (as in
  // warp_plain); each loop also needs fewer constants in registers.
  constexpr long kBlocks = Down ? kSide : kTileColumns / N;
  if (!Down)
    for (; to - from > kBlocks * N; from += kBlocks * N) // longer than a tile
      warp_variance<L, Fill, Down>(w, i2, from, from + kBlocks * N, rows);
  const Positions<L, Down> lane(w, i2, from, to, rows);
  [[maybe_unused]] alignas(64) float tile_value[kSide * N], tile_stored[kSide * N];
  [[maybe_unused]] alignas(64) float vartile_value[kSide * N], vartile_stored[kSide * N];
  constexpr long n = kBlocks * N;
  alignas(64) float pos_1[n], pos_2[n], w1_1[n], w3_1[n], w1_2[n], w3_2[n], df12s[n], areas[n];
  alignas(64) int index[n];
  M fits[kBlocks], touches[kBlocks], twos_1[kBlocks], twos_2[kBlocks], shifts_1[kBlocks],
      shifts_2[kBlocks];
  const long blocks = lane.blocks();
  for (long b = 0; b < blocks; ++b) {
    const M lanes = lane.lanes(b);
    F f1, f2;
    lane.positions(b, f1, f2);
    const Axis<L> a1 = unit_axis<L>(f1, antialiased, dim_1f, top_1);
    const Axis<L> a2 = unit_axis<L>(f2, antialiased, dim_2f, top_2);
    fits[b] = L::and_(lanes, L::and_(a1.fits, a2.fits));
    touches[b] = L::and_(lanes, L::and_(a1.touch, a2.touch));
    twos_1[b] = a1.two;
    twos_2[b] = a2.two;
    shifts_1[b] = a1.shift;
    shifts_2[b] = a2.shift;
    const long k = N * b;
    L::store(pos_1 + k, f1);
    L::store(pos_2 + k, f2);
    L::store(w1_1 + k, a1.w1);
    L::store(w3_1 + k, a1.w3);
    L::store(w1_2 + k, a2.w1);
    L::store(w3_2 + k, a2.w3);
    L::store(df12s + k, L::mul(a1.df, a2.df));
    L::store(areas + k, L::mul(a1.len, a2.len));
    L::storei(index + k, L::addi(L::mulloi(a2.first, dim_1i), a1.first));
  }
  asm(""
      : "+m"(index)); // read back one load each (the compiler would otherwise extract them from the
                      // register)
  for (long b = 0; b < blocks; ++b) {
    const long i1 = from + N * b;
    const M lanes = lane.lanes(b);
    const M fit = fits[b];
    const int* const p = index + N * b;
    F value = odummy, varval = var_dummy;
    M stored = L::no_lanes(), stored_var = L::no_lanes();
    if (L::any(fit)) {
      F v[4], s[4] = {zero, zero, zero, zero};
      L::neighbours(data, p, dim_1, v[0], v[1], v[2], v[3]);
      // The indices again from memory: holding them all in registers for
      // both arrays would spill.
      asm("" : "+m"(index));
      if (vardat) L::neighbours(vardat, p, dim_1, s[0], s[1], s[2], s[3]);
      // One pixel that is the last of its axis: the block was read one pixel
      // further in, its second column (row) is that pixel.
      if (const M shift_1 = shifts_1[b]; L::any(shift_1)) {
        v[0] = L::select(shift_1, v[0], v[1]);
        v[2] = L::select(shift_1, v[2], v[3]);
        s[0] = L::select(shift_1, s[0], s[1]);
        s[2] = L::select(shift_1, s[2], s[3]);
      }
      if (const M shift_2 = shifts_2[b]; L::any(shift_2)) {
        v[0] = L::select(shift_2, v[0], v[2]);
        v[1] = L::select(shift_2, v[1], v[3]);
        s[0] = L::select(shift_2, s[0], s[2]);
        s[1] = L::select(shift_2, s[1], s[3]);
      }
      M ok[4], vk[4];
      for (int k = 0; k < 4; ++k)
        ok[k] = input_dummy ? valid<L>(v[k], dummy, ddummy) : L::all_lanes();
      Axis<L> c{}, r{};
      c.w1 = L::load(w1_1 + N * b);
      c.w3 = L::load(w3_1 + N * b);
      c.two = twos_1[b];
      r.w1 = L::load(w1_2 + N * b);
      r.w3 = L::load(w3_2 + N * b);
      r.two = twos_2[b];
      const AreaSums<L> acc = L::any(L::but(fit, L::and_(c.two, r.two)))
                                  ? area_block<L, false>(v, s, c, r, ok, vk)
                                  : area_block<L, true>(v, s, c, r, ok, vk);
      F sum = acc.sum, weight = acc.weight, varsum = acc.varsum;

      const F df12 = L::load(df12s + N * b);
      if (antialiased) {
        const F area = L::load(areas + N * b);
        const F k = L::div(L::mul(one, df12), area);
        sum = L::mul(sum, k);
        weight = L::mul(weight, k);
        varsum = L::mul(varsum, L::div(L::abs(df12), area));
      }
      // A valid pixel without a known variance makes the variance unknown.
      const M unknown = L::or_(L::or_(L::but(ok[0], vk[0]), L::but(ok[1], vk[1])),
                               L::or_(L::but(ok[2], vk[2]), L::but(ok[3], vk[3])));
      varsum = L::select(unknown, varsum, var_dummy);
      const F varweight = L::abs(weight);
      const M store = L::and_(L::and_(fit, L::or_(L::or_(ok[0], ok[1]), L::or_(ok[2], ok[3]))),
                              area_accepted<L>(weight, df12, ipolmin));
      const M store_var = L::template cmp<compare::GE_OQ>(store, varsum, zero);
      if (Fill) {
        value = L::div_or(store, odummy, sum, weight);
        varval = L::div_or(store_var, var_dummy, varsum, L::mul(varweight, varweight));
      } else if (Down) {
        value = L::div(sum, weight);
        varval = L::div(varsum, L::mul(varweight, varweight));
        stored = store;
        stored_var = store_var;
      } else if (L::any(store)) {
        L::update(out + i1, lanes, store, L::div(sum, weight), odummy, oddummy, output_dummy);
        if (L::any(store_var))
          L::update(varout + i1, lanes, store_var, L::div(varsum, L::mul(varweight, varweight)),
                    var_dummy, var_ddummy, true);
      }
    }
    if (Down) {
      L::store(tile_value + N * b, value);
      L::store(tile_stored + N * b, L::flag(stored));
      L::store(vartile_value + N * b, varval);
      L::store(vartile_stored + N * b, L::flag(stored_var));
      continue; // the other lanes after the tile is stored
    }
    // Fill: every pixel is written, the dummy and -1 where no value came.
    if (Fill) {
      L::store_lanes(out + i1, lanes, value);
      L::store_lanes(varout + i1, lanes, varval);
    }
    for (unsigned rest = L::bits(L::but(touches[b], fit)); rest; rest &= rest - 1) {
      const int k = __builtin_ctz(rest);
      variance_general(w, pos_1[N * b + k], pos_2[N * b + k], out[i1 + k], varout[i1 + k]);
    }
  }
  if (Down) {
    L::template store_tile<Fill>(tile_value, tile_stored, w.out, w.odim_1, i2, rows, from, to,
                                 w.outd.dummy, w.outd.ddummy, output_dummy);
    L::template store_tile<Fill>(vartile_value, vartile_stored, w.varout, w.odim_1, i2, rows, from,
                                 to, VarDummy, 0.1f, true);
    for (long b = 0; b < blocks; ++b)
      for (unsigned rest = L::bits(L::but(touches[b], fits[b])); rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        const long at = (i2 + k) * w.odim_1 + from + b;
        variance_general(w, pos_1[N * b + k], pos_2[N * b + k], w.out[at], w.varout[at]);
      }
  }
}

// The kernel for row i2 (lanes along the row) with the settings of the call.
template <class L> void warp_row(const Warp& w, long i2, long from, long to) {
  if (w.varout) {
    if (w.fill_rows)
      warp_variance<L, true, false>(w, i2, from, to, 1);
    else
      warp_variance<L, false, false>(w, i2, from, to, 1);
  } else if (w.in.defined) {
    if (w.fill_rows)
      warp_plain<L, true, true, false>(w, i2, from, to, 1);
    else
      warp_plain<L, true, false, false>(w, i2, from, to, 1);
  } else {
    if (w.fill_rows)
      warp_plain<L, false, true, false>(w, i2, from, to, 1);
    else
      warp_plain<L, false, false, false>(w, i2, from, to, 1);
  }
}

// The kernel for a tile (lanes down the columns), L::N rows at a time.
template <class L> void warp_tile(const Warp& w, long i2, int rows, long from, long to) {
  for (int k = 0; k < rows; k += L::N) {
    const int n = rows - k < L::N ? rows - k : L::N;
    if (w.varout) {
      if (w.fill_rows)
        warp_variance<L, true, true>(w, i2 + k, from, to, n);
      else
        warp_variance<L, false, true>(w, i2 + k, from, to, n);
    } else if (w.in.defined) {
      if (w.fill_rows)
        warp_plain<L, true, true, true>(w, i2 + k, from, to, n);
      else
        warp_plain<L, true, false, true>(w, i2 + k, from, to, n);
    } else {
      if (w.fill_rows)
        warp_plain<L, false, true, true>(w, i2 + k, from, to, n);
      else
        warp_plain<L, false, false, true>(w, i2 + k, from, to, n);
    }
  }
}

} // namespace kernel

} // namespace kelo_affine
