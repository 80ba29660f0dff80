// r2t: conversions between the point of normal incidence (PONI) and the beam
// centre of a flat detector whose orientation is the rotation matrix R.
//
// PONI: foot of the perpendicular from the sample onto the detector plane,
// at the sample-PONI distance dis, coordinates cen1, cen2 (pixels).
// Beam centre: where the primary beam meets the detector, at the
// sample-beam-centre distance bdis, coordinates bcen1, bcen2 (pixels).
// pix1, pix2 are the pixel sizes (m). For a rotation matrix R:
//
//   bdis  = dis / R22                 dis  = bdis * R22
//   bcen1 = cen1 - dis*R02/(pix1*R22) cen1 = bcen1 + bdis*R02/pix1
//   bcen2 = cen2 - dis*R12/(pix2*R22) cen2 = bcen2 + bdis*R12/pix2
//
// The routines evaluate general cofactor expressions which reduce to these.
// Each returns 0 on success and -1 when a pointer is null (with a message on
// standard error) or when a denominator or the pixel size is smaller than
// r2t_eps in magnitude (silently, e.g. a detector plane that contains the
// beam); on failure the output is left unchanged.
#pragma once

constexpr double r2t_eps = 1e-12;

// Sample-beam-centre distance from the sample-PONI distance.
int r2t_bdis(double* bdis, double dis, const double R[3][3]);
// Beam-centre coordinates from PONI coordinates.
int r2t_bcen1(double* bcen1, double pix1, double cen1, double dis, const double R[3][3]);
int r2t_bcen2(double* bcen2, double pix2, double cen2, double dis, const double R[3][3]);
// Sample-PONI distance from the sample-beam-centre distance.
int r2t_dis(double* dis, double bdis, const double R[3][3]);
// PONI coordinates from beam-centre coordinates.
int r2t_cen1(double* cen1, double pix1, double bcen1, double bdis, const double R[3][3]);
int r2t_cen2(double* cen2, double pix2, double bcen2, double bdis, const double R[3][3]);

const char* r2t_version();
