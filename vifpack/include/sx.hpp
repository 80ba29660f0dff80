// sx: the scattering geometry of one detector image (array layout and
// detector position in the experiment) and its transformation, together with
// the image data, from one raster orientation into another.
//
// Coordinate systems:
//   - array (pixel) coordinates along detector axes 1 and 2, described by
//     dim, off, bis, ras and pix of each axis;
//   - the laboratory frame, where the detector orientation is the rotation
//     matrix R of the three detector rotations rot1..rot3 (rot3d) or,
//     equivalently, of the three tilts tilt1..tilt3 (tilt3d);
//   - PONI (cen, dis) and beam centre (bcen, bdis) locate the detector in it
//     and are converted into each other through R (r2t).
// An orientation number (1..16) is a raster number of three axes (detector
// axis 1, detector axis 2, beam axis) that keeps the beam axis in third
// place: with n = ori - 1, bit 0 reverses axis 1, bit 1 reverses axis 2,
// bit 2 exchanges axes 1 and 2, bit 3 reverses axis 3.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

// Value records: V the value, I non-zero when the value is set.
struct SXI {
  int V;
  int I;
};
struct SXL {
  long V;
  int I;
};
struct SXD {
  double V;
  int I;
};
using sx_int = SXI;
using sx_long = SXL;
using sx_double = SXD;

// The geometry record (defaults in brackets, set by sx_init_params).
struct SXParams {
  SXI pro;   // projection type: 1 kelo, 2 waxs (1)
  SXL ori;   // orientation number 1..16; negative: the inverse (1)
  SXI axis1; // type of axis 1: 1 distance, 2 angle, 3 numerator (1)
  SXI axis2; // type of axis 2 (1)
  SXL dim1;  // dimension 1 of the 2-d array, pixels (0)
  SXL dim2;  // dimension 2 (1)
  SXD off1;  // offset 1 of array coordinates, pixels (0)
  SXD off2;  // (0)
  SXD bis1;  // binning size 1 (1)
  SXD bis2;  // (1)
  SXD ras1;  // raster region of axis 1, unbinned pixels of the whole axis (0)
  SXD ras2;  // (0)
  SXD pix1;  // pixel size 1, m (1)
  SXD pix2;  // (1)
  SXD cen1;  // PONI 1, pixel coordinate (0)
  SXD cen2;  // (0)
  SXD dis;   // distance sample-PONI, m (1)
  SXD rot1;  // detector rotations, rad (0)
  SXD rot2;
  SXD rot3;
  SXD wvl;   // wavelength, m (1)
  SXD bcen1; // beam centre, pixel coordinates (0)
  SXD bcen2;
  SXD bdis;  // distance sample-beam centre, m (1)
  SXD tilt1; // detector tilts, rad (0)
  SXD tilt2;
  SXD tilt3;
};
using sx_params = SXParams;

constexpr double SxEps = 1e-8; // |R22| at or below: beam parallel to the detector
constexpr double rad2deg = 57.29577951308232;
constexpr std::size_t SXBUFLEN = 1024;
constexpr const char* SXPARAMS =
    "#pro ori axis1 axis2 dim1 dim2 off1 off2 bis1 bis2 ras1 ras2 pix1 pix2 cen1 cen2 "
    "dis rot1 rot2 rot3 wvl bcen1 bcen2 bdis tilt1 tilt2 tilt3";

// Error values (texts from sx_errval2str).
constexpr int SX_SUCCESS = 0;
constexpr int SX_NULL_POINTER = 1;
constexpr int SX_INVALID_PROJECTION = 2;
constexpr int SX_INVALID_ORIENTATION = 3;
constexpr int SX_INVALID_AXISTYPE = 4;
constexpr int SX_MEMORY_ALLOCATION_ERROR = 5;
constexpr int SX_ORDER_CALCULATION_ERROR = 6;
constexpr int SX_MATRIX_CALCULATION_ERROR = 7;
constexpr int SX_ANGLE_CALCULATION_ERROR = 8;
constexpr int SX_BEAMCENTER_CALCULATION_ERROR = 9;
constexpr int SX_BEAMDISTANCE_CALCULATION_ERROR = 10;
constexpr int SX_CENTER_CALCULATION_ERROR = 11;
constexpr int SX_DISTANCE_CALCULATION_ERROR = 12;
constexpr int SX_COPY_ERROR = 13;
constexpr int SX_ARRAY_TOOSMALL = 14;
constexpr int SX_RASTER_ERROR = 15; // sx_tf_img: 15 + the error value of the array reorder

// Debug flags.
constexpr int SX_VERBOSE = 0x1;
constexpr int SX_LEVEL = 0x6;
constexpr int SX_SHOWDATA = 0x8;
constexpr int SX_SHOWTEMP = 0x10;
constexpr int SX_DEBUG = 0x20;
constexpr int SX_RASTER_DEBUG = 0x40;

// Defaults; all flags 0. Both return params, null for null.
SXParams* sx_init_params(SXParams* params);
SXParams* sx_init(SXParams* params);
// Initialises params, or with null a newly allocated record (release it with
// sx_free); null when the allocation fails.
SXParams* sx_new(SXParams* params);
// Releases a record allocated by sx_new, sx_rd_params or sx_tf_params; null.
SXParams* sx_free(SXParams* params);
// Owner of a record allocated by this module.
struct SXParamsFree {
  void operator()(SXParams* params) const { sx_free(params); }
};
using SXParamsPtr = std::unique_ptr<SXParams, SXParamsFree>;

// Copies the whole record; params_out, or null if either is null.
SXParams* sx_cp_params(SXParams* params_out, const SXParams* params_in);
// One line per field; nothing for a null stream or record. 0.
int sx_pr_params(FILE* out, const SXParams* params);
// All fields on one line ("-" for unset ones), preceded by SXPARAMS and a
// line end when head > 0; no line end after the values. 0.
int sx_pr_params_line(FILE* out, const SXParams* params, int head);
// Fills a record (sx_new(params_out)) from the texts argv[0], argv[1], ... in
// the order of SXPARAMS up to a null entry; "-", "." and "..." skip a field.
// The record, or null with *perrval set (an allocated record is released).
SXParams* sx_rd_params(SXParams* params_out, char** argv, int* perrval);

// Completes the geometry of params_in and transforms it into orientation ori
// (0: keep the input orientation; negative: the inverse orientation). rot
// non-zero lets a given beam distance or beam centre count as a given
// rotation. Returns params_out, or with null a newly allocated record (release
// it with sx_free); null on error with *perrval set.
SXParams* sx_tf_params(SXParams* params_out, const SXParams* params_in, long ori, int rot,
                       int* perrval);
// sx_tf_params, then reorders the data and variance arrays (each pair only
// when both of its pointers are given; in place allowed) into the new
// orientation. 0 on success, -1 on error with *perrval set.
int sx_tf_img(SXParams* params_out, void* data_out, void* variance_out, std::size_t item_number,
              const SXParams* params_in, const void* data_in, const void* variance_in,
              std::size_t item_size, long ori, int rot, int* perrval);

// The text of an error value, cut to buflen - 1; null for a null buffer or buflen 0.
char* sx_errval2str(char* buffer, std::size_t buflen, int errval);

int sx_debug_set(int debug);
int sx_debug();
int sx_level();
const char* sx_usage2str();
int fprint_debug(FILE* out);
const char* sx_version();
