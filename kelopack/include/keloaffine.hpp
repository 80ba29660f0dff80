// keloaffine: the affine transformation of one float array (and its variance
// array) into another, and the 3x2 affine matrices that describe it.
//
// An affine matrix t maps a point (x1, x2) to
//   x1' = t[0][0]*x1 + t[1][0]*x2 + t[2][0]
//   x2' = t[0][1]*x1 + t[1][1]*x2 + t[2][1]
// rows 0 and 1 are the linear part, row 2 the translation.
#pragma once

#include "ipol.hpp"

// Copies t into p; returns 0.
int copy_amat(const double t[3][2], double p[3][2]);

// p = inverse of t; returns 0, or -1 when t is singular (|det| < 1e-6, or
// not finite), p then unchanged. t and p may be the same matrix.
int invert_amat(const double t[3][2], double p[3][2]);

// Fills every output pixel (i1, i2) from the input at the index position
// t(i1, i2) (array index coordinates, pixel centres at integers): bilinear
// interpolation, or with an output variance array the average over the unit
// square centred on that position (Isum2ldwE) with its variance. Values are
// stored with UPDATE (a dummy output pixel is replaced, any other adds);
// positions that yield nothing leave the output unchanged.
//  isw <= 0: t is the forward map (input to output index), whose inverse is
//            applied; isw > 0: t is already the map from output to input index.
//  initialize: fill out with odummy and varout with -1 first.
// Status: Success, FloatingPointError for a singular matrix, OutOfRange for
// impossible dimensions, Failed without an output array.
// This form uses the default settings (AffineDefaults) and, with isw <= 0,
// replaces t by its inverse.
void AffineFloat2d(const float* data, const float* vardat, long dim_1, long dim_2, float dummy,
                   float ddummy, float* out, float* varout, long odim_1, long odim_2, float odummy,
                   float oddummy, double t[3][2], int isw, int initialize, int* pstatus);

// The settings of one transformation: the interpolation settings (mode, the
// weighting of the variance averages, minimum weight), the widest vector
// kernels allowed (AffineVectorLevel) and the threads to fill the output
// with (0: workers_count()). The result depends on none but the first.
struct AffineRequest {
  IpolSettings interpolation;
  int vector_level = 2;
  unsigned threads = 0;
};
// The defaults: IpolDefaults(), the level of AffineVectorLevel, threads 0.
AffineRequest AffineDefaults();

// AffineFloat2d with the settings of the call and t left as it is: the map
// applied, from output to input index (the inverse of t when isw <= 0), goes
// to map when map is not null (also when the transformation fails later on).
// map may be t itself. Calls with different arrays may run at once.
void AffineFloat2d(const float* data, const float* vardat, long dim_1, long dim_2, float dummy,
                   float ddummy, float* out, float* varout, long odim_1, long odim_2, float odummy,
                   float oddummy, const double t[3][2], int isw, int initialize,
                   const AffineRequest& request, double map[3][2], int* pstatus);

// The widest vector kernels AffineFloat2d may use where the processor has
// them: 0 the portable kernels (four pixels at a time in the compiler's
// generic vectors), 1 AVX2, 2 AVX-512 (the default: sixteen pixels to a
// 512-bit register with AVX-512 F, VL, DQ and BW, else eight). All give the
// same results; the setting exists to compare them. A level of 0 to 2 sets
// the default (AffineDefaults), any other value queries. Returns the level in force.
int AffineVectorLevel(int level);
