// ipol: the interpolation settings, bilinear interpolation and area averaging
// of float images with dummies and variances, and rebinning. The sampling
// arithmetic lives in the inline kernels of ipol.hpp; the routines here take
// the settings of the call (or the defaults) and call them.
// Results must be those of separate multiplications and additions: no
// contraction into fused multiply-adds (-ffp-contract=off, set in CMake).

#include "ipol.hpp"

#include <atomic>
#include <cstddef>

namespace {
// The defaults, set through Ipolmode, Ipolweight and Ipolmin from any thread.
std::atomic<int> IPolMode{IPOL_NORMAL};
// Read and written only through atomic operations, so Ipolmode, Ipolweight and Ipolmin may run on
// any thread while calls that take the defaults read them.
std::atomic<int> IPolWeight{IPOL_EQUAL};
std::atomic<float> IPolMin{0.5f};

// True when pixel (i_1, i_2) lies in a Dim_1 x Dim_2 array.
bool inside(long i_1, long i_2, int Dim_1, int Dim_2) {
  // Indices are long so that a neighbour one past an int position can be tested without overflow.
  return i_1 >= 0 && i_2 >= 0 && i_1 < Dim_1 && i_2 < Dim_2;
}
} // namespace

const char* IpolVersion() {
  return "ipol : V1.0 2026-12-16";
}

IpolSettings IpolDefaults() {
  // The three values are loaded one at a time, so a change made from another thread during the
  // call can give a mix of old and new settings.
  return {IPolMode.load(), IPolWeight.load(), IPolMin.load()};
}

int Ipolmode(int mode) {
  // An unknown mode leaves the setting unchanged, so any other value only queries the mode in
  // force.
  if (mode == IPOL_NORMAL || mode == IPOL_ANTIALIASED) IPolMode = mode;
  return IPolMode;
}

const char* Ipolmode2str(int mode) {
  switch (mode) {
  case IPOL_NORMAL:
    return "normal";
  case IPOL_ANTIALIASED:
    return "antialiased";
  default:
    return "undefined";
  }
}

int Ipolweight(int method) {
  if (method == IPOL_EQUAL || method == IPOL_WEIGHTED) IPolWeight = method;
  return IPolWeight;
}

const char* Ipolweight2str(int method) {
  switch (method) {
  case IPOL_EQUAL:
    return "equal";
  case IPOL_WEIGHTED:
    return "weighted";
  default:
    return "undefined";
  }
}

float Ipolmin(float minimum) {
  // A NaN fails the comparison as well, so it queries like a negative number; zero is a valid
  // minimum.
  if (minimum >= 0.0f) IPolMin = minimum;
  return IPolMin;
}

// Plain bilinear interpolation without dummies: every neighbour it needs must lie inside the
// array, or the value stays 0.
void Ipol2(const float* Data, int Dim_1, int Dim_2, float f_1, float f_2, float* value) {
  *value = 0.0f;
  if (!Data) return;
  const float fl_1 = std::floor(f_1);
  const float fl_2 = std::floor(f_2);
  // Every addressed neighbour must lie in the array; anything else (also a
  // NaN or a position beyond the int range) leaves the value 0.
  if (!(fl_1 >= 0.0f && static_cast<double>(fl_1) < static_cast<double>(Dim_1))) return;
  if (!(fl_2 >= 0.0f && static_cast<double>(fl_2) < static_cast<double>(Dim_2))) return;
  const int i_1 = static_cast<int>(fl_1);
  const int i_2 = static_cast<int>(fl_2);
  const float r_1 = f_1 - fl_1;
  const float r_2 = f_2 - fl_2;
  // A fraction below IPOLEPS counts as lying on the pixel, so that axis needs no second neighbour;
  // on the last column or row only such positions give a value.
  const bool on_1 = static_cast<double>(r_1) < IPOLEPS;
  const bool on_2 = static_cast<double>(r_2) < IPOLEPS;
  // For example f_1 = 2.25 and f_2 = 3.0 give i = (2, 3) and r = (0.25, 0), so only column 3 is
  // added and the value is 0.75 * v00 + 0.25 * v10.
  const long n_1 = on_1 ? i_1 : i_1 + 1L;
  const long n_2 = on_2 ? i_2 : i_2 + 1L;
  if (!inside(n_1, n_2, Dim_1, Dim_2)) return;

  // The row offset is taken in ptrdiff_t so that i_2 * Dim_1 cannot overflow int on large arrays.
  const std::ptrdiff_t p00 = static_cast<std::ptrdiff_t>(i_2) * Dim_1 + i_1;
  const float v00 = Data[p00];
  if (on_1 && on_2) {
    *value = v00;
  } else if (on_1) {
    const float v01 = Data[p00 + Dim_1];
    *value = ((1.0f - r_2) * v00 + r_2 * v01) / ((1.0f - r_2) + r_2);
  } else if (on_2) {
    const float v10 = Data[p00 + 1];
    *value = ((1.0f - r_1) * v00 + r_1 * v10) / ((1.0f - r_1) + r_1);
  } else {
    const float v10 = Data[p00 + 1], v01 = Data[p00 + Dim_1], v11 = Data[p00 + Dim_1 + 1];
    const double d_1 = r_1, d_2 = r_2;
    // Three weights are formed in double and then rounded to float, w11 in float directly; the
    // division below uses the sum of these rounded weights.
    const float w00 = static_cast<float>((1.0 - d_1) * (1.0 - d_2));
    const float w10 = static_cast<float>(d_1 * (1.0 - d_2));
    const float w01 = static_cast<float>((1.0 - d_1) * d_2);
    const float w11 = r_1 * r_2;
    *value = (w00 * v00 + w10 * v10 + w01 * v01 + w11 * v11) / (w00 + w10 + w01 + w11);
  }
}

int Ipol2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1,
             float f_2, float* sum, float* weight, const IpolSettings& settings) {
  return ipol_kernel::ipol2ldw(Data, Dim_1, Dim_2, ipol_kernel::Dummies(Dummy, DDummy), f_1, f_2,
                               *sum, *weight, settings.min);
}

int Ipol2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1,
             float f_2, float* sum, float* weight) {
  return Ipol2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, sum, weight, IpolDefaults());
}

int Ipol2ld(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1,
            float f_2, float* value, const IpolSettings& settings) {
  float weight;
  const int count = Ipol2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, value, &weight, settings);
  // Only a nonzero count turns the weighted sum into a mean by dividing it by the weight; on zero
  // the value stays as the kernel left it.
  if (count) *value = *value / weight;
  return count;
}

int Ipol2ld(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1,
            float f_2, float* value) {
  return Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, value, IpolDefaults());
}

int Ipol2d(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1, float f_2,
           float* value) {
  // Samples with the defaults in force at the time of the call.
  return Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, value);
}

int Isum2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f1_1,
             float f1_2, float f3_1, float f3_2, float* sum, float* weight,
             const IpolSettings& settings) {
  return ipol_kernel::isum2ldw(Data, Dim_1, Dim_2, ipol_kernel::Dummies(Dummy, DDummy), f1_1, f1_2,
                               f3_1, f3_2, *sum, *weight, ipol_kernel::settings_of(settings));
}

int Isum2ldw(const float* Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f1_1,
             float f1_2, float f3_1, float f3_2, float* sum, float* weight) {
  return Isum2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum, weight,
                  IpolDefaults());
}

int Isum2ldwEe(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight, const IpolSettings& settings) {
  return ipol_kernel::isum2ldw_ee(Data, VarDat, Dim_1, Dim_2, ipol_kernel::Dummies(Dummy, DDummy),
                                  f1_1, f1_2, f3_1, f3_2, *sum, *weight, *varsum, *varweight,
                                  ipol_kernel::settings_of(settings));
}

int Isum2ldwEe(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight) {
  return Isum2ldwEe(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum, weight,
                    varsum, varweight, IpolDefaults());
}

int Isum2ldwEw(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight, const IpolSettings& settings) {
  return ipol_kernel::isum2ldw_ew(Data, VarDat, Dim_1, Dim_2, ipol_kernel::Dummies(Dummy, DDummy),
                                  f1_1, f1_2, f3_1, f3_2, *sum, *weight, *varsum, *varweight,
                                  ipol_kernel::settings_of(settings));
}

int Isum2ldwEw(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight) {
  return Isum2ldwEw(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum, weight,
                    varsum, varweight, IpolDefaults());
}

int Isum2ldwE(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
              float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
              float* weight, float* varsum, float* varweight, const IpolSettings& settings) {
  // An unknown weighting returns 0 and writes none of the four outputs.
  switch (settings.weight) {
  case IPOL_EQUAL:
    return Isum2ldwEe(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum,
                      weight, varsum, varweight, settings);
  case IPOL_WEIGHTED:
    return Isum2ldwEw(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum,
                      weight, varsum, varweight, settings);
  default:
    return 0;
  }
}

int Isum2ldwE(const float* Data, const float* VarDat, int Dim_1, int Dim_2, float Dummy,
              float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
              float* weight, float* varsum, float* varweight) {
  return Isum2ldwE(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum, weight,
                   varsum, varweight, IpolDefaults());
}

void IpolRebin2(const float* Data, int Dim_1, int Dim_2, float* DataOut, int* pOutDim_1,
                int* pOutDim_2, float Dummy, float DDummy, int Bin_1, int Bin_2, int Average) {
  // The output dimensions are set to the input ones first, so every early return reports an
  // unchanged image.
  if (pOutDim_1) *pOutDim_1 = Dim_1;
  if (pOutDim_2) *pOutDim_2 = Dim_2;
  // Bin sizes below 1 act as 1.
  Bin_1 = std::max(Bin_1, 1);
  Bin_2 = std::max(Bin_2, 1);
  // Nothing is done without both arrays, or when no binning is asked for and the output is the
  // input itself.
  if ((Bin_1 == 1 && Bin_2 == 1 && DataOut == Data) || !DataOut || !Data) return;

  const ipol_kernel::Dummies dm(Dummy, DDummy);
  float* out = DataOut;
  // Each output value is written after its block has been read, and never
  // beyond the start of that block, so DataOut may be Data.
  for (long j_2 = 0; j_2 <= static_cast<long>(Dim_2) - Bin_2; j_2 += Bin_2) {
    for (long j_1 = 0; j_1 <= static_cast<long>(Dim_1) - Bin_1; j_1 += Bin_1) {
      float sum = 0.0f;
      int count = 0;
      for (long i_2 = j_2; i_2 < j_2 + Bin_2; ++i_2) {
        const float* row = Data + i_2 * Dim_1;
        for (long i_1 = j_1; i_1 < j_1 + Bin_1; ++i_1) {
          // Dummy pixels are skipped, so they add nothing to the sum or the count.
          if (dm.valid(row[i_1])) {
            sum += row[i_1];
            ++count;
          }
        }
      }
      // A block of dummies alone becomes Dummy; Average divides by the valid pixels found, not by
      // the block size.
      if (count == 0)
        *out++ = Dummy;
      else
        *out++ = Average ? sum / static_cast<float>(count) : sum;
    }
  }
  // Integer division gives the number of whole blocks, matching the values written above.
  if (pOutDim_1) *pOutDim_1 = Dim_1 / Bin_1;
  if (pOutDim_2) *pOutDim_2 = Dim_2 / Bin_2;
}
