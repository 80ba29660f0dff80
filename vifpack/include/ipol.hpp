// ipol: sampling of float images at fractional positions (bilinear
// interpolation and area averaging) with dummy pixels and variances, and the
// three settings that steer it (mode, variance weighting, minimum weight),
// passed to each call as an IpolSettings value.
//
// Coordinates: array index coordinates, the centre of pixel (i_1, i_2) lies at
// (i_1, i_2) and the pixel covers [i - 0.5, i + 0.5) on each axis. An image is
// Dim_1 columns by Dim_2 rows, element (i_1, i_2) at i_1 + i_2 * Dim_1.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

// Interpolation modes and variance weightings.
constexpr int IPOL_NORMAL = 1;
constexpr int IPOL_ANTIALIASED = 2;
constexpr int IPOL_EQUAL = 4;
constexpr int IPOL_WEIGHTED = 8;

// A fractional part below IPOLEPS counts as 0 in the interpolation routines.
constexpr double IPOLEPS = 1e-4;

// Dummy convention.
constexpr double MinDDummy = 0.1;
constexpr double AccDummy = 1e-5;
constexpr float VarDummy = -1.0f;

constexpr double DDSET(double D) {
  return std::max(MinDDummy, std::fabs(D) * AccDummy);
}
// Both floats are widened to double before the comparison with MinDDummy.
constexpr bool DUMMYDEFINED(double D, double DD) {
  return std::fabs(D) > std::max(DD, MinDDummy);
}
constexpr bool NODUMMYDEFINED(double D, double DD) {
  return !DUMMYDEFINED(D, DD);
}
constexpr bool DUMMY(float V, float D, float DD) {
  return std::fabs(V - D) <= DD && DUMMYDEFINED(D, DD);
}
constexpr bool NODUMMY(float V, float D, float DD) {
  return std::fabs(V - D) > DD || NODUMMYDEFINED(D, DD);
}
// Accumulates V into the output pixel DE: a dummy pixel takes V, any other adds it.
constexpr void UPDATE(float& DE, float V, float D, float DD) {
  if (DUMMY(DE, D, DD))
    DE = V;
  else
    DE += V;
}

const char* IpolVersion();

// The settings of one sampling call: interpolation mode (IPOL_NORMAL or
// IPOL_ANTIALIASED), variance weighting (IPOL_EQUAL or IPOL_WEIGHTED) and the
// minimum fraction of valid weight.
struct IpolSettings {
  int mode = IPOL_NORMAL;
  int weight = IPOL_EQUAL;
  float min = 0.5f;
};

// The default settings: those that the routines without an IpolSettings
// argument use. Ipolmode, Ipolweight and Ipolmin set them (each sets its value
// when it is valid and returns the value in force); they may be called from
// any thread.
IpolSettings IpolDefaults();
int Ipolmode(int mode); // 1 or 2 set; anything else queries
const char* Ipolmode2str(int mode);
int Ipolweight(int method); // 4 or 8 set; anything else queries
const char* Ipolweight2str(int method);
float Ipolmin(float minimum); // >= 0 sets; negative queries

// Plain bilinear interpolation without dummies. A position whose neighbours
// are not all inside the array gives 0.
void Ipol2(const float* Data, int Dim_1, int Dim_2, float f_1, float f_2, float* value);

// Bilinear interpolation with dummies. Returns the number of contributing
// pixels (1 to 4), or 0 when no value is produced (outside, or less valid
// weight than Ipolmin); *sum and *weight are the unnormalised results.
int Ipol2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1,
             float f_2, float* sum, float* weight);
int Ipol2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1,
             float f_2, float* sum, float* weight, const IpolSettings& settings);
// As Ipol2ldw, normalised: *value = sum / weight when the result is non-zero.
int Ipol2ld(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1,
            float f_2, float* value);
int Ipol2ld(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1,
            float f_2, float* value, const IpolSettings& settings);
int Ipol2d(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1, float f_2,
           float* value);

// Area sums over the rectangle with corners (f1_1, f1_2) and (f3_1, f3_2);
// every pixel contributes with the part of it that the rectangle covers.
// Return the number of visits that contributed, or 0 when no value is produced.
int Isum2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f1_1,
             float f1_2, float f3_1, float f3_2, float* sum, float* weight);
int Isum2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f1_1,
             float f1_2, float f3_1, float f3_2, float* sum, float* weight,
             const IpolSettings& settings);
// With variances: equal weighting (Ee), inverse-variance weighting (Ew), and
// the one chosen by the weighting of the settings (E). The mean is sum / weight and its variance
// varsum / varweight^2; varsum is negative when no variance is known.
int Isum2ldwEe(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight);
int Isum2ldwEe(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight, const IpolSettings& settings);
int Isum2ldwEw(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight);
int Isum2ldwEw(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight, const IpolSettings& settings);
int Isum2ldwE(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
              float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
              float* weight, float* varsum, float* varweight);
int Isum2ldwE(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
              float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
              float* weight, float* varsum, float* varweight, const IpolSettings& settings);

// Rebins an image by integer factors (sum, or average when Average is set);
// DataOut may be Data. The new dimensions go to *pOutDim_1 and *pOutDim_2.
void IpolRebin2(const float* Data, int Dim_1, int Dim_2, float* DataOut, int* pOutDim_1,
                int* pOutDim_2, float Dummy, float DDummy, int Bin_1, int Bin_2, int Average);

// ---------------------------------------------------------------------------
// Inline sampling kernels. The exported routines above are thin wrappers of
// these; per-pixel loops of other modules (the affine transformation) call
// them directly with the settings read once, so that both give the same
// results bit for bit.
namespace ipol_kernel {

// The dummy test of one image, with DUMMYDEFINED evaluated once.
struct Dummies {
  float dummy;
  float ddummy;
  bool defined;
  Dummies(float D, float DD) : dummy(D), ddummy(DD), defined(DUMMYDEFINED(D, DD)) {}
  // NODUMMY(v, dummy, ddummy)
  bool valid(float v) const { return std::fabs(v - dummy) > ddummy || !defined; }
  // DUMMY(v, dummy, ddummy): false for a value that compares with nothing (NaN)
  bool is_dummy(float v) const { return defined && std::fabs(v - dummy) <= ddummy; }
};

// The settings, read once per call of a whole-image routine.
struct Settings {
  int mode;  // IPOL_NORMAL or IPOL_ANTIALIASED
  float min; // minimum weight fraction
};
inline Settings settings_of(const IpolSettings& s) {
  return {s.mode, s.min};
}

// Bilinear interpolation with dummies (Ipol2ldw).
inline int ipol2ldw(const float* Data, int Dim_1, int Dim_2, const Dummies& dm, float f_1,
                    float f_2, float& sum, float& weight, float ipolmin) {
  sum = 0.0f;
  weight = 0.0f;
  if (!Data) return 0;
  const float fl_1 = std::floor(f_1);
  const float fl_2 = std::floor(f_2);
  // More than one pixel outside (also NaN): no value. Checked before the
  // conversion to int so that huge positions cannot overflow it.
  if (!(fl_1 >= -1.0f && static_cast<double>(fl_1) < static_cast<double>(Dim_1))) return 0;
  if (!(fl_2 >= -1.0f && static_cast<double>(fl_2) < static_cast<double>(Dim_2))) return 0;
  const int i_1 = static_cast<int>(fl_1);
  const int i_2 = static_cast<int>(fl_2);
  const float r_1 = f_1 - fl_1;
  const float r_2 = f_2 - fl_2;

  const bool in00 = i_1 >= 0 && i_2 >= 0;
  const bool in10 = i_2 >= 0 && i_1 < Dim_1 - 1;
  const bool in01 = i_1 >= 0 && i_2 < Dim_2 - 1;
  const bool in11 = i_1 < Dim_1 - 1 && i_2 < Dim_2 - 1;
  const std::ptrdiff_t p00 = static_cast<std::ptrdiff_t>(i_2) * Dim_1 + i_1;
  const std::ptrdiff_t p10 = p00 + 1;
  const std::ptrdiff_t p01 = p00 + Dim_1;
  const std::ptrdiff_t p11 = p01 + 1;

  int count = 0;
  auto add = [&](bool inside, std::ptrdiff_t p, float w) {
    if (!inside) return;
    const float v = Data[p];
    if (!dm.valid(v)) return;
    weight += w;
    sum += w * v;
    ++count;
  };

  const bool on_1 = static_cast<double>(r_1) < IPOLEPS;
  const bool on_2 = static_cast<double>(r_2) < IPOLEPS;
  if (on_1 && on_2) {
    if (in00 && dm.valid(Data[p00])) {
      sum = Data[p00];
      weight = 1.0f;
      count = 1;
    }
  } else if (on_1) {
    add(in00, p00, 1.0f - r_2);
    add(in01, p01, r_2);
  } else if (on_2) {
    add(in00, p00, 1.0f - r_1);
    add(in10, p10, r_1);
  } else {
    const double d_1 = r_1, d_2 = r_2;
    add(in00, p00, static_cast<float>((1.0 - d_1) * (1.0 - d_2)));
    add(in10, p10, static_cast<float>(d_1 * (1.0 - d_2)));
    add(in01, p01, static_cast<float>((1.0 - d_1) * d_2));
    add(in11, p11, r_1 * r_2);
  }
  if (std::fabs(weight) < ipolmin) return 0;
  return count;
}

// The clipped extent of a rectangle on one axis, in the coordinates in
// which pixel i covers [i, i + 1): first index i1 with factor w1, end index
// i3 with the (non-positive) correction w3 of the last index.
struct AreaAxis {
  int i1;
  int i3;
  float w1;
  float w3;
};

// Steps 3 and 4 of the area geometry on one axis; false when the rectangle
// covers no pixel of this axis (entirely beyond the upper edge, or entirely
// below the lower one).
inline bool area_axis(float lo, float hi, int Dim, AreaAxis& ax) {
  lo += 0.5f;
  hi += 0.5f;
  if (Dim <= 0) return false;
  if (!(static_cast<double>(lo) < static_cast<double>(Dim))) return false; // i1 >= Dim (or NaN)
  if (!(hi > 0.0f)) return false; // i3 <= 0: covers nothing
  if (lo < 0.0f) {
    ax.i1 = 0;
    ax.w1 = 1.0f;
  } else {
    const float fl = std::floor(lo);
    ax.i1 = static_cast<int>(fl);
    ax.w1 = 1.0f - (lo - fl);
  }
  if (static_cast<double>(hi) > static_cast<double>(Dim)) {
    ax.i3 = Dim;
    ax.w3 = 0.0f;
  } else {
    const float cl = std::ceil(hi);
    ax.i3 = static_cast<int>(cl);
    ax.w3 = hi - cl;
  }
  return true;
}

// Everything of an area sum that does not depend on the pixel values.
struct AreaGeometry {
  AreaAxis a1, a2;
  float k;    // factor of sum and weight
  float kv;   // factor of the variance sum
  float df12; // signed requested area
};

// Steps 1 to 5 of the area geometry; false when no pixel is covered.
inline bool area_geometry(float f1_1, float f1_2, float f3_1, float f3_2, int Dim_1, int Dim_2,
                          int mode, AreaGeometry& g) {
  const float Df_1 = f3_1 - f1_1;
  const float Df_2 = f3_2 - f1_2;
  float s = 1.0f;
  float lo_1 = f1_1, hi_1 = f3_1, lo_2 = f1_2, hi_2 = f3_2;
  if (Df_1 < 0.0f) {
    s = -s;
    std::swap(lo_1, hi_1);
  }
  if (Df_2 < 0.0f) {
    s = -s;
    std::swap(lo_2, hi_2);
  }
  g.df12 = Df_1 * Df_2;
  if (mode == IPOL_ANTIALIASED) {
    float len_1 = hi_1 - lo_1, len_2 = hi_2 - lo_2;
    if (len_1 <= 1.0f) {
      const float c = (lo_1 + hi_1) / 2.0f;
      lo_1 = c - 0.5f;
      hi_1 = c + 0.5f;
      len_1 = 1.0f;
    }
    if (len_2 <= 1.0f) {
      const float c = (lo_2 + hi_2) / 2.0f;
      lo_2 = c - 0.5f;
      hi_2 = c + 0.5f;
      len_2 = 1.0f;
    }
    const float A = len_1 * len_2;
    g.k = (s * g.df12) / A;
    // The variance factor keeps the magnitude of the area ratio: a variance
    // sum must not turn negative on a rectangle reversed on one axis.
    g.kv = std::fabs(g.df12) / A;
  } else {
    g.k = s;
    g.kv = 1.0f;
  }
  return area_axis(lo_1, hi_1, Dim_1, g.a1) && area_axis(lo_2, hi_2, Dim_2, g.a2);
}

// Calls visit(index, w) for every visit of step 6 of the area geometry, rows
// outer, columns inner, in the order first, middle, last (repeated) index.
template <class Visit> inline void area_visits(const AreaGeometry& g, int Dim_1, Visit&& visit) {
  const AreaAxis& c = g.a1;
  const AreaAxis& r = g.a2;
  const int last_c = std::max(c.i1, c.i3 - 1);
  const int last_r = std::max(r.i1, r.i3 - 1);
  auto row_pass = [&](int row, float rf) {
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(row) * Dim_1;
    visit(base + c.i1, c.w1 * rf);
    for (int i = c.i1 + 1; i < c.i3; ++i)
      visit(base + i, rf);
    visit(base + last_c, c.w3 * rf);
  };
  row_pass(r.i1, r.w1);
  for (int j = r.i1 + 1; j < r.i3; ++j)
    row_pass(j, 1.0f);
  row_pass(last_r, r.w3);
}

// Step 7: the acceptance test, in double precision.
inline bool area_accepted(float weight, float df12, float ipolmin) {
  const double aw = std::fabs(static_cast<double>(weight));
  if (aw < 1e-32) return false;
  return !(aw < std::fabs(static_cast<double>(df12)) * static_cast<double>(ipolmin));
}

// Area sum without variances (Isum2ldw).
inline int isum2ldw(const float* Data, int Dim_1, int Dim_2, const Dummies& dm, float f1_1,
                    float f1_2, float f3_1, float f3_2, float& sum, float& weight,
                    const Settings& st) {
  if (f3_1 - f1_1 == 1.0f && f3_2 - f1_2 == 1.0f)
    return ipol2ldw(Data, Dim_1, Dim_2, dm, f1_1 + 0.5f, f1_2 + 0.5f, sum, weight, st.min);
  sum = 0.0f;
  weight = 0.0f;
  if (!Data) return 0;
  AreaGeometry g;
  if (!area_geometry(f1_1, f1_2, f3_1, f3_2, Dim_1, Dim_2, st.mode, g)) return 0;
  int count = 0;
  area_visits(g, Dim_1, [&](std::ptrdiff_t p, float w) {
    const float v = Data[p];
    if (!dm.valid(v)) return;
    weight += w;
    sum += w * v;
    ++count;
  });
  sum *= g.k;
  weight *= g.k;
  return area_accepted(weight, g.df12, st.min) ? count : 0;
}

// Step 4 of the variance variants: factors, variance flag, acceptance.
inline int area_finish_var(const AreaGeometry& g, int count, int varcount, float& sum,
                           float& weight, float& varsum, float& varweight, float ipolmin) {
  sum *= g.k;
  weight *= g.k;
  if (varcount == count)
    varsum *= g.kv;
  else
    varsum = VarDummy;
  varweight = std::fabs(weight);
  return area_accepted(weight, g.df12, ipolmin) ? count : 0;
}

// Area sum with equal weighting and variance propagation (Isum2ldwEe).
inline int isum2ldw_ee_geometry(const float* Data, const float* VarDat, int Dim_1,
                                const Dummies& dm, const AreaGeometry& g, float& sum, float& weight,
                                float& varsum, float& varweight, float ipolmin) {
  varsum = 0.0f;
  int count = 0, varcount = 0;
  area_visits(g, Dim_1, [&](std::ptrdiff_t p, float w) {
    const float v = Data[p];
    if (!dm.valid(v)) return;
    const float var = VarDat ? VarDat[p] : 0.0f;
    weight += w;
    sum += w * v;
    ++count;
    if (var >= 0.0f) {
      varsum += w * var;
      ++varcount;
    }
  });
  return area_finish_var(g, count, varcount, sum, weight, varsum, varweight, ipolmin);
}

inline int isum2ldw_ee(const float* Data, const float* VarDat, int Dim_1, int Dim_2,
                       const Dummies& dm, float f1_1, float f1_2, float f3_1, float f3_2,
                       float& sum, float& weight, float& varsum, float& varweight,
                       const Settings& st) {
  sum = weight = varweight = 0.0f;
  varsum = VarDummy;
  if (!Data) return 0;
  AreaGeometry g;
  if (!area_geometry(f1_1, f1_2, f3_1, f3_2, Dim_1, Dim_2, st.mode, g)) return 0;
  return isum2ldw_ee_geometry(Data, VarDat, Dim_1, dm, g, sum, weight, varsum, varweight, st.min);
}

// Area sum with inverse-variance weighting (Isum2ldwEw).
inline int isum2ldw_ew(const float* Data, const float* VarDat, int Dim_1, int Dim_2,
                       const Dummies& dm, float f1_1, float f1_2, float f3_1, float f3_2,
                       float& sum, float& weight, float& varsum, float& varweight,
                       const Settings& st) {
  sum = weight = varweight = 0.0f;
  varsum = VarDummy;
  if (!Data) return 0;
  AreaGeometry g;
  if (!area_geometry(f1_1, f1_2, f3_1, f3_2, Dim_1, Dim_2, st.mode, g)) return 0;
  varsum = 0.0f;
  float weightv = 0.0f, sumv = 0.0f, varsumv = 0.0f, suminvvar = 0.0f;
  int count = 0, varcount = 0, cntv = 0, varcntv = 0;
  bool varflag = true;
  area_visits(g, Dim_1, [&](std::ptrdiff_t p, float w) {
    const float v = Data[p];
    if (!dm.valid(v)) return;
    const float var = VarDat ? VarDat[p] : 0.0f;
    if (var == 0.0f) {
      weight += w;
      sum += w * v;
      ++count;
      ++varcount;
      varflag = false;
    } else if (var > 0.0f && varflag) {
      const float inv = 1.0f / var;
      weightv += w * inv;
      sumv += w * inv * v;
      suminvvar += inv;
      varsumv += w;
      ++cntv;
      ++varcntv;
    }
  });
  if (varflag) {
    if (cntv == 0) return 0;
    const float meaninvvar = suminvvar / static_cast<float>(cntv);
    sum = sumv / meaninvvar;
    weight = weightv / meaninvvar;
    varsum = varsumv / meaninvvar;
    count = cntv;
    varcount = varcntv;
  }
  return area_finish_var(g, count, varcount, sum, weight, varsum, varweight, st.min);
}

} // namespace ipol_kernel
