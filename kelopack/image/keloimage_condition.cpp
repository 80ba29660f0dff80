// Conditioning of image arrays: clipping, gnawing of dummy areas, binning,
// linear transformation and the dummy mark of written images.
#include "keloimage.hpp"

#include "ipol.hpp"
#include "keloerror.hpp"
#include "numio.hpp"
#include "raster.hpp"
#include "reference.hpp"
#include "workers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Dummy test with the in-force check hoisted out of the pixel loops.
using DummyTest = ipol_kernel::Dummies;

bool valid_size(long dim_1, long dim_2) {
  return dim_1 > 0 && dim_2 > 0;
}

// The mark pattern: the letters of the program's name, one 8 x 8 glyph every
// ten rows; '#' is a set bit, pixel 0 on the left.
constexpr const char* mark_rows[80] = {
    "........", "#....#..", "#...#...", "#..#....", "###.....",
    "#..#....", "#...#...", "#....#..", "........", "........", // K
    "........", "######..", "#.......", "#.......", "#####...",
    "#.......", "#.......", "######..", "........", "........", // E
    "........", "#.......", "#.......", "#.......", "#.......",
    "#.......", "#.......", "######..", "........", "........", // L
    "........", ".####...", "#....#..", "#....#..", "#....#..",
    "#....#..", "#....#..", ".####...", "........", "........", // O
    "........", "........", "........", "........", "######..",
    "........", "........", "........", "........", "........", // -
    "........", "#####...", "#....#..", "#....#..", "#####...",
    "#..#....", "#...#...", "#....#..", "........", "........", // R
    "........", ".####...", "#....#..", "#....#..", "#....#..",
    "#....#..", "#....#..", ".####...", "........", "........", // O
    "........", "#######.", "...#....", "...#....", "...#....",
    "...#....", "...#....", "...#....", "........", "........", // T
};

constexpr std::array<uint8_t, 80> mark_pattern() {
  std::array<uint8_t, 80> bits{};
  for (int row = 0; row < 80; ++row)
    for (int pixel = 0; pixel < 8; ++pixel)
      if (mark_rows[row][pixel] == '#') bits[row] |= static_cast<uint8_t>(1u << pixel);
  return bits;
}
constexpr std::array<uint8_t, 80> MarkPattern = mark_pattern();

// Per-pixel loops compiled for the widest vector unit the processor has; the
// arithmetic is the same in every version. (Not under ThreadSanitizer: the
// loader runs the resolvers that choose a version before its runtime is set up.)
#if defined(__SANITIZE_THREAD__)
#define KELO_VECTOR_CLONES
#else
#define KELO_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// One output row of the binning by 2 x 2 without variances, from the input
// rows r0 and r1 into row (which overlaps neither). Every sum is
// (((0 + a) + b) + c) + d over the valid values, as in the general loop.
KELO_VECTOR_CLONES
void rebin_2x2_row(const float* __restrict r0, const float* __restrict r1, float* __restrict row,
                   long o1, float dummy, float ddummy_test, long ave) {
  // Only selects between floats, so that the loop vectorises.
  for (long j1 = 0; j1 < o1; ++j1) {
    const float a = r0[2 * j1], b = r0[2 * j1 + 1], c = r1[2 * j1], d = r1[2 * j1 + 1];
    const bool va = std::fabs(a - dummy) > ddummy_test, vb = std::fabs(b - dummy) > ddummy_test;
    const bool vc = std::fabs(c - dummy) > ddummy_test, vd = std::fabs(d - dummy) > ddummy_test;
    float sum = 0.0f;
    sum += va ? a : 0.0f;
    sum += vb ? b : 0.0f;
    sum += vc ? c : 0.0f;
    sum += vd ? d : 0.0f;
    float count = va ? 1.0f : 0.0f; // 0 to 4, exact
    count += vb ? 1.0f : 0.0f;
    count += vc ? 1.0f : 0.0f;
    count += vd ? 1.0f : 0.0f;
    const float mean = sum / (count > 0.0f ? count : 1.0f);
    const float value = ave ? mean : sum;
    row[j1] = count > 0.0f ? value : dummy;
  }
}

// Clipping with a dummy in force: a valid value beyond a limit becomes the
// dummy (the minimum and then the maximum: a value made dummy by the first
// is no longer valid for the second).
KELO_VECTOR_CLONES
void clip_to_dummy(float* data, long n, float dummy, float ddummy, float lower, float upper) {
  for (long i = 0; i < n; ++i) {
    const float v = data[i];
    const float outside = ((v < lower) | (v > upper)) ? dummy : v;
    data[i] = std::fabs(v - dummy) > ddummy ? outside : v;
  }
}

// Clipping without a dummy: values beyond a limit take the limit.
KELO_VECTOR_CLONES
void clip_to_limits(float* data, long n, float lower, float lower_value, float upper,
                    float upper_value) {
  for (long i = 0; i < n; ++i) {
    const float v = data[i];
    const float w = v < lower ? lower_value : v;
    data[i] = w > upper ? upper_value : w;
  }
}

KELO_VECTOR_CLONES
void transform_values(float* data, long n, float dummy, float ddummy, float factor,
                      float constant) {
  for (long i = 0; i < n; ++i) {
    const float v = data[i];
    const float t = factor * v + constant;
    data[i] = std::fabs(v - dummy) <= ddummy ? v : t;
  }
}

} // namespace

void clip_data_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  float minclip, int minclipI, float maxclip, int maxclipI) {
  if (!data || !valid_size(dim_1, dim_2) || (!minclipI && !maxclipI)) return;
  const bool in_force = DUMMYDEFINED(dummy, ddummy);
  const long n = dim_1 * dim_2;
  // One branch-free pass applies the minimum and then the maximum. An unset
  // limit is made unreachable; without a dummy in force ddummy_test = -1
  // makes every value valid.
  const float lower = minclipI ? minclip : -INFINITY;
  const float upper = maxclipI ? maxclip : INFINITY;
  const float lower_value = in_force ? dummy : minclip;
  const float upper_value = in_force ? dummy : maxclip;
  const float ddummy_test = in_force ? ddummy : -1.0f;
  // Nested selects, so that the loops vectorise.
  auto clip_low = [=](float v) {
    const float clipped = v < lower ? lower_value : v;
    return std::fabs(v - dummy) > ddummy_test ? clipped : v;
  };
  auto clip_high = [=](float v) {
    const float clipped = v > upper ? upper_value : v;
    return std::fabs(v - dummy) > ddummy_test ? clipped : v;
  };
  workers_for_range(static_cast<std::size_t>(n), [&](std::size_t begin, std::size_t end) {
    float* const d = data + begin;
    const long m = static_cast<long>(end - begin);
    if (vardat) {
      float* const var = vardat + begin;
      for (long i = 0; i < m; ++i) {
        const float v = d[i];
        const float w = clip_low(v);
        const float x = clip_high(w);
        const float var_low =
            std::fabs(v - dummy) > ddummy_test ? (v < lower ? VarDummy : var[i]) : var[i];
        var[i] = std::fabs(w - dummy) > ddummy_test ? (w > upper ? VarDummy : var_low) : var_low;
        d[i] = x;
      }
    } else if (in_force) {
      clip_to_dummy(d, m, dummy, ddummy, lower, upper);
    } else {
      clip_to_limits(d, m, lower, lower_value, upper, upper_value);
    }
  });
}

void gnaw_data_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  long gnaw_1, long gnaw_2, int* pstatus) {
  *pstatus = Success;
  if (!data || !valid_size(dim_1, dim_2)) return;
  gnaw_1 = std::max(gnaw_1, 0L);
  gnaw_2 = std::max(gnaw_2, 0L);
  if (gnaw_1 == 0 && gnaw_2 == 0) return;
  const DummyTest test(dummy, ddummy);
  if (!test.defined) return;

  // Half-width of the ellipse in each row offset: |dx| <= span[dy + reach_2]
  // exactly when dx^2 * g2 + dy^2 * g1 <= g1 * g2. The ellipse keeps its
  // shape, but only the part that can meet the image is worked out: no row
  // offset beyond the image's rows and no half-width beyond its columns, so
  // that gnaw sizes far larger than the image cost no more than the image.
  const double g1 = double(gnaw_1) * gnaw_1 + 1, g2 = double(gnaw_2) * gnaw_2 + 1;
  const long reach_1 = std::min(gnaw_1, dim_1 - 1), reach_2 = std::min(gnaw_2, dim_2 - 1);
  std::vector<long> span;
  std::vector<uint8_t> marker;
  try {
    span.resize(static_cast<size_t>(2 * reach_2 + 1));
    marker.assign(static_cast<size_t>(dim_1) * dim_2, 0);
  } catch (const std::bad_alloc&) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  for (long dy = -reach_2; dy <= reach_2; ++dy) {
    long w = 0;
    while (w + 1 <= reach_1 && double(w + 1) * (w + 1) * g2 + double(dy) * dy * g1 <= g1 * g2)
      ++w;
    span[dy + reach_2] = w;
  }

  for (long i2 = 0; i2 < dim_2; ++i2) {
    const float* row = data + i2 * dim_1;
    const long dy_lo = std::max(-reach_2, -i2), dy_hi = std::min(reach_2, dim_2 - 1 - i2);
    for (long i1 = 0; i1 < dim_1; ++i1) {
      if (!test.is_dummy(row[i1])) continue;
      for (long dy = dy_lo; dy <= dy_hi; ++dy) {
        const long w = span[dy + reach_2];
        const long lo = std::max(i1 - w, 0L), hi = std::min(i1 + w, dim_1 - 1);
        uint8_t* m = marker.data() + (i2 + dy) * dim_1;
        std::fill(m + lo, m + hi + 1, uint8_t{1});
      }
    }
  }
  const long n = dim_1 * dim_2;
  for (long i = 0; i < n; ++i)
    data[i] = marker[i] ? dummy : data[i];
  if (vardat)
    for (long i = 0; i < n; ++i)
      vardat[i] = marker[i] ? VarDummy : vardat[i];
}

void rebin_data_2d(float* dataIn, float* dataOut, float* vardatIn, float* vardatOut, long* dim_1,
                   long* dim_2, float dummy, float ddummy, long bin_1, long bin_2, long ave) {
  bin_1 = std::max(bin_1, 1L);
  bin_2 = std::max(bin_2, 1L);
  if (bin_1 == 1 && bin_2 == 1 && dataIn == dataOut && vardatIn == vardatOut) return;
  if (!dataIn || !dataOut || *dim_1 <= 0 || *dim_2 <= 0) {
    *dim_1 = std::max(*dim_1, 0L) / bin_1;
    *dim_2 = std::max(*dim_2, 0L) / bin_2;
    return;
  }
  const DummyTest test(dummy, ddummy);
  const long d1 = *dim_1, d2 = *dim_2;
  const bool variances = vardatIn && vardatOut;
  if (bin_1 == 2 && bin_2 == 2 && !variances) {
    // Each output row is made in a row buffer and then stored: the output may
    // be the input, and the rows it overwrites have been read by then.
    const long o1 = d1 / 2, o2 = d2 / 2;
    std::vector<float> row(static_cast<size_t>(o1));
    for (long j2 = 0; j2 < o2; ++j2) {
      const float* r0 = dataIn + 2 * j2 * d1;
      rebin_2x2_row(r0, r0 + d1, row.data(), o1, dummy, test.defined ? ddummy : -1.0f, ave);
      std::memcpy(dataOut + j2 * o1, row.data(), sizeof(float) * size_t(o1));
    }
    *dim_1 = d1 / 2;
    *dim_2 = d2 / 2;
    return;
  }
  // Every output pixel lies at or before the input pixels it is made from, so
  // writing in order over the input is safe.
  float* out = dataOut;
  float* vout = vardatOut;
  for (long j2 = 0; j2 <= d2 - bin_2; j2 += bin_2) {
    for (long j1 = 0; j1 <= d1 - bin_1; j1 += bin_1) {
      float sum = 0.0f, varsum = 0.0f;
      long count = 0;
      for (long k2 = j2; k2 < j2 + bin_2; ++k2) {
        const float* row = dataIn + k2 * d1;
        const float* vrow = variances ? vardatIn + k2 * d1 : nullptr;
        for (long k1 = j1; k1 < j1 + bin_1; ++k1) {
          const bool valid = !test.is_dummy(row[k1]);
          sum += valid ? row[k1] : 0.0f;
          if (vrow) varsum += valid ? std::max(vrow[k1], 0.0f) : 0.0f;
          count += valid;
        }
      }
      if (count == 0) {
        *out++ = dummy;
        if (variances) *vout++ = VarDummy;
        continue;
      }
      *out++ = ave ? sum / count : sum;
      if (variances) *vout++ = ave ? varsum / (float(count) * float(count)) : varsum;
    }
  }
  *dim_1 = d1 / bin_1;
  *dim_2 = d2 / bin_2;
}

void rebin_float_2d(float* dataIn, float* dataOut, long* dim_1, long* dim_2, float dummy,
                    float ddummy, long bin_1, long bin_2, long ave) {
  rebin_data_2d(dataIn, dataOut, nullptr, nullptr, dim_1, dim_2, dummy, ddummy, bin_1, bin_2, ave);
}

void prog_data_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  NumProg* prog, int* pstatus) {
  *pstatus = Success;
  if (!data || !prog || !valid_size(dim_1, dim_2)) return;
  int errval = NumSuccess;
  const bool uses_variable = num_chkvar(prog, 1, &errval) > 0;
  const DummyTest test(dummy, ddummy);
  const long n = dim_1 * dim_2;
  for (long i = 0; i < n; ++i) {
    const float v = data[i];
    if (test.is_dummy(v)) {
      if (vardat) vardat[i] = VarDummy;
      continue;
    }
    const double argument = v;
    const double value = num_runprog_v(prog, &errval, &argument, 1);
    if (errval == NumSuccess) data[i] = static_cast<float>(value);
    if (!vardat) continue;
    if (!uses_variable) {
      vardat[i] = 0.0f;
    } else if (vardat[i] > 0.0f) {
      const double shifted = double(v) + std::sqrt(double(vardat[i]));
      const double value2 = num_runprog_v(prog, &errval, &shifted, 1);
      if (errval == NumSuccess) vardat[i] = static_cast<float>((value - value2) * (value - value2));
    } else if (!test.defined) {
      vardat[i] = 0.0f;
    }
  }
}

void prog_vardat_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                    NumProg* prog, int* pstatus) {
  *pstatus = Success;
  if (!data || !vardat || !prog || !valid_size(dim_1, dim_2)) return;
  const DummyTest test(dummy, ddummy);
  const long n = dim_1 * dim_2;
  int errval = NumSuccess;
  for (long i = 0; i < n; ++i) {
    if (test.is_dummy(data[i])) {
      vardat[i] = VarDummy;
      continue;
    }
    const double arguments[2] = {data[i], std::max(double(vardat[i]), 0.0)};
    const double variance = num_runprog_v(prog, &errval, arguments, 2);
    if (errval == NumSuccess) vardat[i] = static_cast<float>(variance);
  }
}

void transform_float_2d(float* data, long dim_1, long dim_2, float dummy, float ddummy,
                        float factor, float constant) {
  constexpr double eps1 = 1e-9, eps2 = 1e-30;
  if (std::fabs(factor - 1.0) <= eps1 && std::fabs(constant) <= eps2) return;
  if (!data || !valid_size(dim_1, dim_2)) return;
  const bool dummy_defined = DUMMYDEFINED(dummy, ddummy);
  workers_for_range(static_cast<std::size_t>(dim_1 * dim_2),
                    [&](std::size_t begin, std::size_t end) {
                      float* const d = data + begin;
                      const long m = static_cast<long>(end - begin);
                      if (!dummy_defined) {
                        for (long i = 0; i < m; ++i)
                          d[i] = factor * d[i] + constant;
                      } else {
                        transform_values(d, m, dummy, ddummy, factor, constant);
                      }
                    });
}

void mark_float_2d(float* array, long d_1, long d_2, float d, float dd) {
  if (!array || !valid_size(d_1, d_2)) return;
  const DummyTest test(d, dd);
  const float marked = static_cast<float>(double(d) + double(dd) * 0.5);
  const long rows = std::min(80L, d_2), columns = std::min(8L, d_1);
  for (long i = 0; i < rows; ++i) {
    const uint8_t bits = MarkPattern[80 - rows + i];
    float* row = array + i * d_1;
    for (long c = 0; c < columns; ++c)
      if ((bits >> c & 1u) && test.is_dummy(row[c])) row[c] = marked;
  }
}

void orientation_float_2d(float* dataIn, float* dataOut, long dim_1, long dim_2,
                          long relative_orientation, int* pstatus) {
  *pstatus = Success;
  if (relative_orientation < 0) relative_orientation = raster_inversion(-relative_orientation);
  long dim[3] = {2, dim_1, dim_2};
  if (relative_orientation >= 5) std::swap(dim[1], dim[2]);
  int errval = 0;
  if (raster_normalization(dataOut, dataIn, dim, relative_orientation, sizeof(float), &errval))
    *pstatus = Failed;
}

long orientation_header_2d(ImgHeadBlk* pihb, long relative_orientation) {
  if (relative_orientation < 0) relative_orientation = raster_inversion(-relative_orientation);
  const long inv = raster_inversion(relative_orientation);
  const long orientation = raster_multiplication(inv, pihb->Orientation.V);
  if (inv <= 0 || orientation <= 0) return 0;
  ImgHeadBlk& b = *pihb;
  const long n = inv - 1;
  if (n % 2 == 1) b.Center[1].V = 2.0f * b.Offset[1].V + float(b.Dim[1]) - b.Center[1].V;
  if (n % 4 >= 2) b.Center[2].V = 2.0f * b.Offset[2].V + float(b.Dim[2]) - b.Center[2].V;
  if (n % 8 >= 4) {
    std::swap(b.Dim[1], b.Dim[2]);
    std::swap(b.Offset[1], b.Offset[2]);
    std::swap(b.Center[1], b.Center[2]);
    std::swap(b.BinSiz[1], b.BinSiz[2]);
    std::swap(b.PixSiz[1], b.PixSiz[2]);
  }
  b.Orientation = {orientation, 1};
  return orientation;
}

namespace {
void trace(int TestBit, const char* step) {
  if (TestBit > 1) std::printf(" --- %s\n", step);
}
} // namespace

namespace {

// Reorders an array of dim_1 x dim_2 into the orientation through a spare
// array that is kept from call to call (one per thread), so that a sequence
// allocates and faults in the spare once.
bool reorient(ImageArray& array, long dim_1, long dim_2, long orientation, int* pstatus) {
  thread_local ImageArray spare;
  try {
    spare.resize(array.size());
  } catch (const std::bad_alloc&) {
    *pstatus = NotEnoughMemoryAvailable;
    return false;
  }
  orientation_float_2d(array.data(), spare.data(), dim_1, dim_2, orientation, pstatus);
  if (*pstatus != Success) return false;
  array.swap(spare);
  return true;
}

} // namespace

void condition_2d(ImgHeadBlk* pihb, IO_float MinClip, IO_float MaxClip, IO_long Gnaw_1,
                  IO_long Gnaw_2, IO_long Bin_1, IO_long Bin_2, IO_prog Val, IO_prog ErrVal,
                  IO_float Factor, IO_float Const, IO_long Ave, long Orientation, int Simulate,
                  int TestBit, int* pstatus) {
  *pstatus = Success;
  ImgHeadBlk& b = *pihb;
  const float dummy = b.Dummy.V, ddummy = b.DDummy.V;

  if ((MinClip.I || MaxClip.I) && !Simulate) {
    trace(TestBit, "clip_data_2d");
    clip_data_2d(b.data(), b.vardat(), b.Dim[1], b.Dim[2], dummy, ddummy, MinClip.V, MinClip.I,
                 MaxClip.V, MaxClip.I);
  }

  if ((Gnaw_1.I || Gnaw_2.I) && !Simulate) {
    trace(TestBit, "gnaw_data_2d");
    gnaw_data_2d(b.data(), b.vardat(), b.Dim[1], b.Dim[2], dummy, ddummy, Gnaw_1.V, Gnaw_2.V,
                 pstatus);
    if (*pstatus != Success) return;
  }

  const long bin[3] = {2, Bin_1.I && Bin_1.V > 0 ? Bin_1.V : 1,
                       Bin_2.I && Bin_2.V > 0 ? Bin_2.V : 1};
  if (bin[1] > 1 || bin[2] > 1) {
    if (Simulate) {
      b.Dim[1] /= bin[1];
      b.Dim[2] /= bin[2];
    } else if (!b.VarDat.empty()) {
      trace(TestBit, "rebin_data_2d");
      rebin_data_2d(b.data(), b.data(), b.vardat(), b.vardat(), &b.Dim[1], &b.Dim[2], dummy, ddummy,
                    bin[1], bin[2], Ave.V);
    } else {
      trace(TestBit, "rebin_float_2d");
      rebin_float_2d(b.data(), b.data(), &b.Dim[1], &b.Dim[2], dummy, ddummy, bin[1], bin[2],
                     Ave.V);
    }
    for (int k = 1; k <= 2; ++k) {
      float bin_size = b.BinSiz[k].V;
      AREBIN(b.Offset[k].V, bin_size, b.PixSiz[k].V, b.Center[k].V, float(bin[k]));
      b.BinSiz[k] = {bin_size, 1};
    }
    if (!Simulate) {
      b.ImgByteLen = size_t(b.Dim[1]) * size_t(b.Dim[2]) * sizeof(float);
      b.Data.resize(size_t(b.Dim[1]) * size_t(b.Dim[2]));
      if (!b.VarDat.empty()) b.VarDat.resize(b.Data.size());
    }
  }

  if (Orientation < 0) Orientation = raster_inversion(-Orientation);
  if (Orientation >= 2) {
    if (!Simulate) {
      trace(TestBit, "orientation_float_2d");
      if (!reorient(b.Data, b.Dim[1], b.Dim[2], Orientation, pstatus)) return;
    }
    trace(TestBit, "orientation_header_2d");
    if (!orientation_header_2d(pihb, Orientation)) {
      *pstatus = Failed;
      return;
    }
    if (!b.VarDat.empty() && !Simulate) {
      trace(TestBit, "orientation_float_2d variance array");
      if (!reorient(b.VarDat, b.Dim[1], b.Dim[2], Orientation, pstatus)) return;
    }
  }

  if (Val.I && !Simulate) {
    trace(TestBit, "prog_data_2d");
    prog_data_2d(b.data(), b.vardat(), b.Dim[1], b.Dim[2], dummy, ddummy, Val.V, pstatus);
    if (*pstatus != Success) return;
  }

  if (!b.VarDat.empty() && ErrVal.I && !Simulate) {
    trace(TestBit, "prog_vardat_2d");
    prog_vardat_2d(b.data(), b.vardat(), b.Dim[1], b.Dim[2], dummy, ddummy, ErrVal.V, pstatus);
    if (*pstatus != Success) return;
  }

  if ((Factor.I || Const.I) && !Simulate) {
    trace(TestBit, "transform_float_2d");
    transform_float_2d(b.data(), b.Dim[1], b.Dim[2], dummy, ddummy, Factor.V, Const.V);
    if (!b.VarDat.empty()) {
      trace(TestBit, "transform_float_2d variance array");
      transform_float_2d(b.vardat(), b.Dim[1], b.Dim[2], VarDummy, 0.1f, Factor.V * Factor.V, 0.0f);
    }
  }
}
