// sx: geometry record of a detector image, its listing, parsing and
// transformation into another raster orientation (see sx.hpp).
#include "sx.hpp"

#include "r2t.hpp"
#include "rot3d.hpp"
#include "tilt3d.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Process-wide flags and level, changed only by sx_debug_set.
int SxDebug = 0;
int SxLevel = 0;

const char* marker(int set) { return set ? "X" : " "; }

// Each format takes %s for the marker, then the value: %ld for SXL, %lg for SXD.
void print_field(FILE* out, const char* format, const SXL& v) { std::fprintf(out, format, marker(v.I), v.V); }
void print_field(FILE* out, const char* format, const SXD& v) { std::fprintf(out, format, marker(v.I), v.V); }
// The format takes three conversions: the marker, the value in radians and the same value in
// degrees.
void print_angle(FILE* out, const char* format, const SXD& v) {
  std::fprintf(out, format, marker(v.I), v.V, v.V * rad2deg);
}

// Each value is followed by a space; an unset field prints "-" instead.
void print_value(FILE* out, const SXI& v) {
  if (v.I) std::fprintf(out, "%d ", v.V); else std::fputs("- ", out);
}
void print_value(FILE* out, const SXL& v) {
  if (v.I) std::fprintf(out, "%ld ", v.V); else std::fputs("- ", out);
}
void print_value(FILE* out, const SXD& v) {
  if (v.I) std::fprintf(out, "%lg ", v.V); else std::fputs("- ", out);
}

} // namespace

SXParams* sx_init_params(SXParams* params) {
  if (!params) return nullptr;
  *params = SXParams{};  // every value 0, every flag 0
  // Every flag stays 0, so each field reads as unset; only the values get defaults. pro, ori, the
  // axis types and dim2 become 1, dim1 stays 0, and the binning, pixel sizes, distances and
  // wavelength become 1.0.
  params->pro.V = 1;
  params->ori.V = 1;
  params->axis1.V = 1;
  params->axis2.V = 1;
  params->dim2.V = 1;
  params->bis1.V = 1.0;
  params->bis2.V = 1.0;
  params->pix1.V = 1.0;
  params->pix2.V = 1.0;
  params->dis.V = 1.0;
  params->wvl.V = 1.0;
  params->bdis.V = 1.0;
  return params;
}

SXParams* sx_init(SXParams* params) { return sx_init_params(params); }

SXParams* sx_new(SXParams* params) {
  // Allocates only when no record is passed in; if the allocation fails, sx_init_params receives
  // nullptr and returns nullptr.
  if (!params) params = new (std::nothrow) SXParams;
  return sx_init_params(params);
}

SXParams* sx_free(SXParams* params) {
  // Returns nullptr so that a caller can write p = sx_free(p).
  delete params;
  return nullptr;
}

SXParams* sx_cp_params(SXParams* params_out, const SXParams* params_in) {
  if (!params_out || !params_in) return nullptr;
  // Copying a record onto itself is skipped; a null record on either side gives nullptr.
  if (params_out != params_in) *params_out = *params_in;
  return params_out;
}

int sx_pr_params(FILE* out, const SXParams* params) {
  // Returns 0 both for a null argument and after a full listing.
  if (!out || !params) return 0;
  const SXParams& p = *params;
  std::fprintf(out, "  %s pro       = %10d : projection type (%d,%d)\n", marker(p.pro.I), p.pro.V, 1, 2);
  print_field(out, "  %s ori       = %10ld : orientation number (1-16)\n", p.ori);
  std::fprintf(out, "  %s axis1     = %10d : type of axis 1 (%d,%d,%d)\n", marker(p.axis1.I), p.axis1.V, 1, 2, 3);
  std::fprintf(out, "  %s axis2     = %10d : type of axis 2 (%d,%d,%d)\n", marker(p.axis2.I), p.axis2.V, 1, 2, 3);
  print_field(out, "  %s dim1      = %10ld : dimension 1 of 2d array\n", p.dim1);
  print_field(out, "  %s dim2      = %10ld : dimension 2 of 2d array\n", p.dim2);
  print_field(out, "  %s off1      = %10lg : offset 1 of array coordinates\n", p.off1);
  print_field(out, "  %s off2      = %10lg : offset 2 of array coordinates\n", p.off2);
  print_field(out, "  %s bis1      = %10lg : binning size 1\n", p.bis1);
  print_field(out, "  %s bis2      = %10lg : binning size 2\n", p.bis2);
  print_field(out, "  %s ras1      = %10lg : raster region of axis 1\n", p.ras1);
  print_field(out, "  %s ras2      = %10lg : raster region of axis 2\n", p.ras2);
  print_field(out, "  %s pix1      = %10lg : pixel size 1 [m]\n", p.pix1);
  print_field(out, "  %s pix2      = %10lg : pixel size 2 [m]\n", p.pix2);
  print_field(out, "  %s cen1      = %10lg : PONI 1 (point of normal incidence)\n", p.cen1);
  print_field(out, "  %s cen2      = %10lg : PONI 2 (point of normal incidence)\n", p.cen2);
  print_field(out, "  %s dis       = %10lg : distance sample-PONI [m]\n", p.dis);
  print_angle(out, "  %s rot1      = %10lg : detector rotation 1 [rad] (%10lg deg)\n", p.rot1);
  print_angle(out, "  %s rot2      = %10lg : detector rotation 2 [rad] (%10lg deg)\n", p.rot2);
  print_angle(out, "  %s rot3      = %10lg : detector rotation 3 [rad] (%10lg deg)\n", p.rot3);
  print_field(out, "  %s wvl       = %10lg : wavelength [m]\n", p.wvl);
  print_field(out, "  %s bcen1     = %10lg : beam center 1\n", p.bcen1);
  print_field(out, "  %s bcen2     = %10lg : beam center 2\n", p.bcen2);
  print_field(out, "  %s bdis      = %10lg : distance sample-bcen [m]\n", p.bdis);
  print_angle(out, "  %s tilt1      = %10lg : detector tilt 1 [rad] (%10lg deg)\n", p.tilt1);
  print_angle(out, "  %s tilt2      = %10lg : detector tilt 2 [rad] (%10lg deg)\n", p.tilt2);
  print_angle(out, "  %s tilt3      = %10lg : detector tilt 3 [rad] (%10lg deg)\n", p.tilt3);
  return 0;
}

int sx_pr_params_line(FILE* out, const SXParams* params, int head) {
  if (!out || !params) return 0;
  // A positive head first prints the SXPARAMS heading line; the values follow in a fixed order,
  // and no newline is written after the last one.
  if (head > 0) std::fprintf(out, "%s\n", SXPARAMS);
  const SXParams& p = *params;
  print_value(out, p.pro);
  print_value(out, p.ori);
  print_value(out, p.axis1);
  print_value(out, p.axis2);
  print_value(out, p.dim1);
  print_value(out, p.dim2);
  for (const SXD* v : {&p.off1, &p.off2, &p.bis1, &p.bis2, &p.ras1, &p.ras2, &p.pix1, &p.pix2,
                       &p.cen1, &p.cen2, &p.dis, &p.rot1, &p.rot2, &p.rot3, &p.wvl, &p.bcen1,
                       &p.bcen2, &p.bdis, &p.tilt1, &p.tilt2, &p.tilt3})
    print_value(out, *v);
  return 0;
}

char* sx_errval2str(char* buffer, std::size_t buflen, int errval) {
  if (!buffer || buflen == 0) return nullptr;
  static constexpr const char* texts[] = {
      "success",
      "NULL pointer",
      "invalid projection",
      "invalid orientation",
      "invalid axis type",
      "memory allocation error",
      "order calculation error",
      "matrix calculation error",
      "angle calculation error",
      "beam center calculation error",
      "beam distance calculation error",
      "center calculation error",
      "distance calculation error",
      "copying error",
      "array size too small",
      "raster error",
  };
  constexpr int count = static_cast<int>(std::size(texts));
  // The table has 16 texts, so 0..15 are known; a negative value or one of 16 or more gives "error
  // value".
  const char* text = errval >= 0 && errval < count ? texts[errval] : "error value";
  // Text longer than buflen - 1 is cut and the result is always terminated; with buflen 5,
  // "success" becomes "succ".
  const std::size_t length = std::min(std::strlen(text), buflen - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

int sx_debug() { return SxDebug; }
int sx_level() { return SxLevel; }

int fprint_debug(FILE* out) {
  if (!out) return 0;
  std::fprintf(out, "debug      = 0x%x\n", SxDebug);
  std::fprintf(out, "verbose    = %d\n", SxDebug & SX_VERBOSE ? 1 : 0);
  std::fprintf(out, "level      = %d\n", SxLevel);
  std::fprintf(out, "showdata   = %d\n", SxDebug & SX_SHOWDATA ? 1 : 0);
  std::fprintf(out, "showtemp   = %d\n", SxDebug & SX_SHOWTEMP ? 1 : 0);
  std::fprintf(out, "sxdebug    = %d\n", SxDebug & SX_DEBUG ? 1 : 0);
  std::fprintf(out, "sxraster   = %d\n", SxDebug & SX_RASTER_DEBUG ? 1 : 0);
  return 0;
}

int sx_debug_set(int debug) {
  SxDebug = debug;
  // The level is the SX_LEVEL bits of debug, shifted down by one.
  SxLevel = (debug & SX_LEVEL) >> 1;
  // With SX_DEBUG set, the new settings are printed to standard output at once.
  if (SxDebug & SX_DEBUG) fprint_debug(stdout);
  return 0;
}

const char* sx_usage2str() {
  // The buffer is static: every call rewrites the same storage and returns it.
  static char buffer[SXBUFLEN];
  std::snprintf(buffer, sizeof buffer,
                "verbose:0x%x,level:0x%x,showdata:0x%x,showtemp:0x%x,sxdebug:0x%x,sxraster:0x%x",
                SX_VERBOSE, SX_LEVEL, SX_SHOWDATA, SX_SHOWTEMP, SX_DEBUG, SX_RASTER_DEBUG);
  return buffer;
}

const char* sx_version() { return "sx : V1.09 2026-12-16"; }
