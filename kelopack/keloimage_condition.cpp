// Conditioning of image arrays: clipping, gnawing of dummy areas, binning,
// linear transformation and the dummy mark of written images.
#include "keloimage.hpp"

#include "ipol.hpp"
#include "keloerror.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// Dummy test with the in-force check hoisted out of the pixel loops.
struct DummyTest {
  float dummy, ddummy;
  bool in_force;
  // in_force is decided once here, so is_dummy returns false for every value when no dummy is in
  // force and the pixel loops need no separate check.
  DummyTest(float d, float dd) : dummy(d), ddummy(dd), in_force(DUMMYDEFINED(d, dd)) {}
  bool is_dummy(float v) const { return in_force && std::fabs(v - dummy) <= ddummy; }
};

// Both dimensions must be positive; clip, gnaw, transform and mark return without touching the
// arrays otherwise.
bool valid_size(long dim_1, long dim_2) { return dim_1 > 0 && dim_2 > 0; }

// The mark pattern: the letters of the program's name, one 8 x 8 glyph every
// ten rows; '#' is a set bit, pixel 0 on the left.
constexpr const char* mark_rows[80] = {
    "........", "#....#..", "#...#...", "#..#....", "###.....", "#..#....", "#...#...",
    "#....#..", "........", "........", // K
    "........", "######..", "#.......", "#.......", "#####...", "#.......", "#.......",
    "######..", "........", "........", // E
    "........", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......",
    "######..", "........", "........", // L
    "........", ".####...", "#....#..", "#....#..", "#....#..", "#....#..", "#....#..",
    ".####...", "........", "........", // O
    "........", "........", "........", "........", "######..", "........", "........",
    "........", "........", "........", // -
    "........", "#####...", "#....#..", "#....#..", "#####...", "#..#....", "#...#...",
    "#....#..", "........", "........", // R
    "........", ".####...", "#....#..", "#....#..", "#....#..", "#....#..", "#....#..",
    ".####...", "........", "........", // O
    "........", "#######.", "...#....", "...#....", "...#....", "...#....", "...#....",
    "...#....", "........", "........", // T
};

// Row r of the pattern becomes one byte whose bit c is set when column c holds '#', so pixel 0 is
// the least significant bit: "#....#.." gives 1 + 32 = 33.
constexpr std::array<uint8_t, 80> mark_pattern() {
  std::array<uint8_t, 80> bits{};
  for (int row = 0; row < 80; ++row)
    for (int pixel = 0; pixel < 8; ++pixel)
      if (mark_rows[row][pixel] == '#') bits[row] |= static_cast<uint8_t>(1u << pixel);
  return bits;
}
// Built during compilation, so mark_float_2d reads a finished table with no start-up work.
constexpr std::array<uint8_t, 80> MarkPattern = mark_pattern();

} // namespace

void clip_data_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  float minclip, int minclipI, float maxclip, int maxclipI) {
  // With neither limit set there is nothing to clip.
  if (!data || !valid_size(dim_1, dim_2) || (!minclipI && !maxclipI)) return;
  const bool in_force = DUMMYDEFINED(dummy, ddummy);
  const long n = dim_1 * dim_2;
  // One branch-free pass applies the minimum and then the maximum. An unset
  // limit is made unreachable; without a dummy in force ddummy_test = -1
  // makes every value valid.
  const float lower = minclipI ? minclip : -INFINITY;
  const float upper = maxclipI ? maxclip : INFINITY;
  // With a dummy in force a clipped value becomes the dummy, else the limit itself: minclip 0,
  // maxclip 10 and dummy -1 turn -3 and 12 into -1; without a dummy, into 0 and 10.
  const float lower_value = in_force ? dummy : minclip;
  const float upper_value = in_force ? dummy : maxclip;
  // fabs is never negative, so the test > -1 passes for every non-NaN value when no dummy is in
  // force.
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
  if (vardat) {
    for (long i = 0; i < n; ++i) {
      const float v = data[i];
      const float w = clip_low(v);
      const float x = clip_high(w);
      // The low variance test looks at the original value, as clip_low does.
      const float var_low = std::fabs(v - dummy) > ddummy_test ? (v < lower ? VarDummy : vardat[i])
                                                                : vardat[i];
      // The high test looks at the value after the low clip, as clip_high does, so a pixel already
      // turned into the dummy keeps the VarDummy set by the low clip.
      vardat[i] = std::fabs(w - dummy) > ddummy_test ? (w > upper ? VarDummy : var_low) : var_low;
      data[i] = x;
    }
    return;
  }
  for (long i = 0; i < n; ++i) data[i] = clip_high(clip_low(data[i]));
}

void gnaw_data_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  long gnaw_1, long gnaw_2, int* pstatus) {
  *pstatus = Success;
  if (!data || !valid_size(dim_1, dim_2)) return;
  // Negative radii count as 0; with both 0, or with no dummy in force, there is nothing to grow.
  gnaw_1 = std::max(gnaw_1, 0L);
  gnaw_2 = std::max(gnaw_2, 0L);
  if (gnaw_1 == 0 && gnaw_2 == 0) return;
  const DummyTest test(dummy, ddummy);
  if (!test.in_force) return;

  // Half-width of the ellipse in each row offset: |dx| <= span[dy + gnaw_2]
  // exactly when dx^2 * g2 + dy^2 * g1 <= g1 * g2.
  const double g1 = double(gnaw_1) * gnaw_1 + 1, g2 = double(gnaw_2) * gnaw_2 + 1;
  std::vector<long> span(2 * gnaw_2 + 1);
  for (long dy = -gnaw_2; dy <= gnaw_2; ++dy) {
    long w = 0;
    while (w + 1 <= gnaw_1 && double(w + 1) * (w + 1) * g2 + double(dy) * dy * g1 <= g1 * g2) ++w;
    span[dy + gnaw_2] = w;
  }

  // Marks go to a separate array so that pixels made dummies here do not grow further in the same
  // pass; only dummies present on entry spread. Failing allocation leaves data unchanged.
  std::vector<uint8_t> marker;
  try {
    marker.assign(static_cast<size_t>(dim_1) * dim_2, 0);
  } catch (const std::bad_alloc&) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  for (long i2 = 0; i2 < dim_2; ++i2) {
    const float* row = data + i2 * dim_1;
    // dy is clamped so the ellipse never reaches rows outside the array.
    const long dy_lo = std::max(-gnaw_2, -i2), dy_hi = std::min(gnaw_2, dim_2 - 1 - i2);
    for (long i1 = 0; i1 < dim_1; ++i1) {
      if (!test.is_dummy(row[i1])) continue;
      for (long dy = dy_lo; dy <= dy_hi; ++dy) {
        const long w = span[dy + gnaw_2];
        const long lo = std::max(i1 - w, 0L), hi = std::min(i1 + w, dim_1 - 1);
        uint8_t* m = marker.data() + (i2 + dy) * dim_1;
        std::fill(m + lo, m + hi + 1, uint8_t{1});
      }
    }
  }
  const long n = dim_1 * dim_2;
  // Marked pixels become the dummy only after the whole scan.
  for (long i = 0; i < n; ++i) data[i] = marker[i] ? dummy : data[i];
  if (vardat)
    for (long i = 0; i < n; ++i) vardat[i] = marker[i] ? VarDummy : vardat[i];
}

void rebin_data_2d(float* dataIn, float* dataOut, float* vardatIn, float* vardatOut, long* dim_1,
                   long* dim_2, float dummy, float ddummy, long bin_1, long bin_2, long ave) {
  bin_1 = std::max(bin_1, 1L);
  bin_2 = std::max(bin_2, 1L);
  // Bins of 1 x 1 in place change nothing.
  if (bin_1 == 1 && bin_2 == 1 && dataIn == dataOut && vardatIn == vardatOut) return;
  // Without arrays or with empty dimensions only the dimensions are divided.
  if (!dataIn || !dataOut || *dim_1 <= 0 || *dim_2 <= 0) {
    *dim_1 = std::max(*dim_1, 0L) / bin_1;
    *dim_2 = std::max(*dim_2, 0L) / bin_2;
    return;
  }
  const DummyTest test(dummy, ddummy);
  const long d1 = *dim_1, d2 = *dim_2;
  // Variances are binned only when both variance arrays are given.
  const bool variances = vardatIn && vardatOut;
  // Every output pixel lies at or before the input pixels it is made from, so
  // writing in order over the input is safe.
  float* out = dataOut;
  float* vout = vardatOut;
  // A remainder is dropped: with 5 columns and bin_1 2, j1 takes 0 and 2, column 4 is skipped and
  // dim_1 becomes 2.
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
          // Unknown variances (-1) add 0.
          if (vrow) varsum += valid ? std::max(vrow[k1], 0.0f) : 0.0f;
          count += valid;
        }
      }
      // A bin of dummies only becomes the dummy with variance VarDummy.
      if (count == 0) {
        *out++ = dummy;
        if (variances) *vout++ = VarDummy;
        continue;
      }
      *out++ = ave ? sum / count : sum;
      // An average's variance is divided by count squared: values 1, 2, 3 with variance 1 each
      // give 2 and 3/9.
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

void transform_float_2d(float* data, long dim_1, long dim_2, float dummy, float ddummy,
                        float factor, float constant) {
  constexpr double eps1 = 1e-9, eps2 = 1e-30;
  // A factor of 1 and a constant of 0 leave the data as it is.
  if (std::fabs(factor - 1.0) <= eps1 && std::fabs(constant) <= eps2) return;
  if (!data || !valid_size(dim_1, dim_2)) return;
  const long n = dim_1 * dim_2;
  if (!DUMMYDEFINED(dummy, ddummy)) {
    for (long i = 0; i < n; ++i) data[i] = factor * data[i] + constant;
    return;
  }
  for (long i = 0; i < n; ++i) {
    const float v = data[i];
    const float t = factor * v + constant;
    // Dummies keep their value; every other value is transformed.
    data[i] = std::fabs(v - dummy) <= ddummy ? v : t;
  }
}

void mark_float_2d(float* array, long d_1, long d_2, float d, float dd) {
  if (!array || !valid_size(d_1, d_2)) return;
  const DummyTest test(d, dd);
  // The marked value lies half of dd from d, so is_dummy still holds for it.
  const float marked = static_cast<float>(double(d) + double(dd) * 0.5);
  // Images smaller than 80 x 8 take only part of the pattern.
  const long rows = std::min(80L, d_2), columns = std::min(8L, d_1);
  for (long i = 0; i < rows; ++i) {
    // With fewer than 80 rows the pattern's last rows are used: d_2 30 lays pattern rows 50 to 79
    // on image rows 0 to 29.
    const uint8_t bits = MarkPattern[80 - rows + i];
    float* row = array + i * d_1;
    for (long c = 0; c < columns; ++c)
      if ((bits >> c & 1u) && test.is_dummy(row[c])) row[c] = marked;
  }
}
