// ipol: sampling of float images at fractional positions (bilinear
// interpolation and area averaging) with dummy pixels and variances, and the
// three process-wide settings that steer it.
//
// Coordinates: array index coordinates, the centre of pixel (i_1, i_2) lies at
// (i_1, i_2) and the pixel covers [i - 0.5, i + 0.5) on each axis.
#pragma once

#include <algorithm>
#include <cmath>

// Interpolation modes and variance weightings.
constexpr int IPOL_NORMAL = 1;
constexpr int IPOL_ANTIALIASED = 2;
constexpr int IPOL_EQUAL = 4;
constexpr int IPOL_WEIGHTED = 8;

// Dummy convention.
constexpr double MinDDummy = 0.1;
constexpr double AccDummy = 1e-5;
constexpr float VarDummy = -1.0f;

constexpr double DDSET(double D) { return std::max(MinDDummy, std::fabs(D) * AccDummy); }
// Both floats are widened to double before the comparison with MinDDummy.
constexpr bool DUMMYDEFINED(double D, double DD) { return std::fabs(D) > std::max(DD, MinDDummy); }
constexpr bool NODUMMYDEFINED(double D, double DD) { return !DUMMYDEFINED(D, DD); }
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

// Settings: each call sets the value when it is valid and returns the value in force.
int Ipolmode(int mode);           // 1 or 2 set; anything else queries
const char* Ipolmode2str(int mode);
int Ipolweight(int method);       // 4 or 8 set; anything else queries
const char* Ipolweight2str(int method);
float Ipolmin(float minimum);     // >= 0 sets; negative queries
