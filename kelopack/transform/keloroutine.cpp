// KeloRoutine: reference parameters of images.
#include "keloroutine.hpp"
#include "fatal.hpp"
#include "message.hpp"

#include "ipol.hpp"
#include "keloaffine.hpp"
#include "keloerror.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr const char* ModuleName = "KeloRoutine";

const char* reference_name(long RSys) {
  return reftostr(RSys);
}

bool all_set(std::initializer_list<const IO_float*> values) {
  for (const IO_float* v : values)
    if (!v->I) return false;
  return true;
}

} // namespace

// Fills the offset and pixel size of one coordinate of block blockno so that world = (index + Off)
// * Ps, from the header values that the reference system needs. For example, IO_Center with Offset
// 10 and Center 100.5 gives Off = 10 - 100.5 + 0.5 = -90 and Ps = 1, so index 90 maps to world 0.
// On an unknown system or missing values, *pstatus becomes Failed and *Off and *Ps are not
// written.
void GetReferenceC(long RSys, ImgHeadBlk* ihb, int coordinate, int blockno, float* Off, float* Ps,
                   int* pstatus) {
  *pstatus = Success;
  const ImgHeadBlk& b = ihb[blockno];
  const int c = coordinate;
  const IO_float &O = b.Offset[c], &C = b.Center[c], &B = b.BinSiz[c], &P = b.PixSiz[c];
  const IO_float &S = b.SampleDistance, &W = b.WaveLength;
  // Starts true so that IO_Array, which reads no header value, passes the check below.
  bool complete = true;
  switch (RSys) {
  case IO_Array:
    *Off = 0.5f, *Ps = 1.0f;
    break;
  case IO_Image:
    // The assignment inside the condition records whether the values are set, and the outputs are
    // only written when they all are.
    if ((complete = all_set({&O}))) *Off = 0.5f + O.V, *Ps = 1.0f;
    break;
  case IO_Center:
    if ((complete = all_set({&O, &C}))) *Off = O.V - C.V + 0.5f, *Ps = 1.0f;
    break;
  case IO_Region:
    if ((complete = all_set({&O}))) *Off = 0.5f + O.V, *Ps = B.V;
    break;
  case IO_Real:
    if ((complete = all_set({&O, &P}))) *Off = 0.5f + O.V, *Ps = P.V;
    break;
  case IO_Normal:
    if ((complete = all_set({&O, &P, &C}))) *Off = O.V - C.V + 0.5f, *Ps = P.V;
    break;
  case IO_Tangens:
    if ((complete = all_set({&O, &P, &C, &S}))) *Off = O.V - C.V + 0.5f, *Ps = P.V / S.V;
    break;
  case IO_Kelo:
    // Example: P.V = 1e-4, S.V = 0.1 and W.V = 1e-10 give (1e-3) * (1e-9 / 1e-10) = 1e-3 * 10 =
    // 0.01.
    if ((complete = all_set({&O, &P, &C, &S, &W}))) {
      *Off = O.V - C.V + 0.5f;
      // The wave number factor is formed in double precision.
      *Ps = static_cast<float>((P.V / S.V) * (1e-9 / double(W.V)));
    }
    break;
  default:
    message_printf(MessageLevel::Error, "%s : Unknown reference system %ld\n", "GetReferenceC",
                   RSys);
    *pstatus = Failed;
    return;
  }
  if (!complete) {
    message_printf(MessageLevel::Error,
                   "%s : Missing parameters for the chosen reference system (%s)\n",
                   "GetReferenceC", reference_name(RSys));
    *pstatus = Failed;
  }
}

// Note that blockno comes before ihb here, unlike GetReferenceC. Coordinate 2 is only computed
// when coordinate 1 succeeded, so after a failure Off_2 and Ps_2 keep their old values.
void GetReference(long RSys, int blockno, ImgHeadBlk* ihb, float* Off_1, float* Off_2, float* Ps_1,
                  float* Ps_2, int* pstatus) {
  GetReferenceC(RSys, ihb, 1, blockno, Off_1, Ps_1, pstatus);
  if (*pstatus != Success) return;
  GetReferenceC(RSys, ihb, 2, blockno, Off_2, Ps_2, pstatus);
}

// Off and Ps are indexed by block number, so they must hold at least MaxImage + 1 entries. The
// loop stops at the first failing block, and the blocks before it stay filled.
void GetReferenceParametersC(long RSys, CmdBlk* pcb, ImgHeadBlk* ihb, int coordinate, int MinImage,
                             int MaxImage, float* Off, float* Ps, int* pstatus) {
  if (pcb->TestBit) std::printf("%s : %s\n", "GetReferenceParametersC", reference_name(RSys));
  SetKeloError(ModuleName, "GetReferenceParametersC", nullptr);
  *pstatus = Success;
  for (int block = MinImage; block <= MaxImage; ++block) {
    GetReferenceC(RSys, ihb, coordinate, block, &Off[block], &Ps[block], pstatus);
    if (*pstatus != Success) return;
  }
  // Only block 0, and only when the range starts at 0, has its offset reduced by a set Shift. For
  // example, Off[0] = -90 with Shift 2 becomes -92. Affine undoes this on the output Center of
  // block 0.
  if (MinImage == 0 && ihb[0].Shift[coordinate].I) Off[0] -= ihb[0].Shift[coordinate].V;
  if (pcb->TestBit)
    for (int block = MinImage; block <= MaxImage; ++block)
      std::printf("Off_%u[%d] = % g, Ps_%u[%d] = % g\n", unsigned(coordinate), block,
                  double(Off[block]), unsigned(coordinate), block, double(Ps[block]));
}

void GetReferenceParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int MinImage, int MaxImage, float* Off_1,
                            float* Off_2, float* Ps_1, float* Ps_2, int* pstatus) {
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 1, MinImage, MaxImage, Off_1, Ps_1, pstatus);
  if (*pstatus != Success) return;
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 2, MinImage, MaxImage, Off_2, Ps_2, pstatus);
}

namespace {

// Prints column k in the outer loop and row j in the inner loop, each value labelled name[j][k].
void print_matrix(const char* name, const double m[3][2]) {
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      std::printf("%s[%d][%d] = %g\n", name, j, k, m[j][k]);
}

// Which header values follow the map in each reference system.
struct HeaderUpdate {
  bool bin_size, pixel_size, center, shift;
};

// Each flag is true for exactly those header values that GetReferenceC does not use for that
// system, so values that went into Off or Ps are left alone. For example, Region takes Ps from
// BinSiz, so bin_size is false. The Normal, Tangens and Kelo systems use PixSiz and Center, so
// only bin_size is true for them.
HeaderUpdate header_update(long RSys) {
  switch (RSys) {
  case IO_Array:
  case IO_Image:
    return {true, true, true, true};
  case IO_Center:
    return {true, true, false, false};
  case IO_Region:
    return {false, true, true, true};
  case IO_Real:
    return {true, false, true, true};
  default:
    return {true, false, false, false}; // Normal, Tangens, Kelo
  }
}

} // namespace

// Row vector convention: x' = x t[0] + y t[1] + t[2], a counter-clockwise turn with no
// translation. An angle of pi/2 maps (1, 0) to (0, 1).
void RotationMatrix(double angle, double t[3][2]) {
  t[0][0] = std::cos(angle);
  t[0][1] = std::sin(angle);
  t[1][0] = -std::sin(angle);
  t[1][1] = std::cos(angle);
  t[2][0] = 0.0;
  t[2][1] = 0.0;
}

// Index map: world = (index + Off) * Ps on both sides.
void AffineIndexMatrix(const double t[3][2], double p0, double p1, double o0, double o1, double pp0,
                       double pp1, double op0, double op1, double tp[3][2]) {
  // tp[j][k] = (p_j / pp_k) t[j][k] maps an input index to an output index. Example with no
  // rotation and p = pp = 1: o0 = -90 and op0 = -80 give tp[2][0] = -10, so input index 100 goes
  // to 90, which is world 10 and output index 10 + 80.
  tp[0][0] = (p0 / pp0) * t[0][0];
  tp[1][0] = (p1 / pp0) * t[1][0];
  tp[2][0] = t[2][0] / pp0 + o0 * tp[0][0] + o1 * tp[1][0] - op0;
  tp[0][1] = (p0 / pp1) * t[0][1];
  tp[1][1] = (p1 / pp1) * t[1][1];
  tp[2][1] = t[2][1] / pp1 + o0 * tp[0][1] + o1 * tp[1][1] - op1;
}

void Affine(CmdBlk* pcb, ImgHeadBlk* ihb, int InputBlock, int OutputBlock, double t[3][2],
            int initialize, int* pstatus) {
  Affine(pcb, ihb, InputBlock, OutputBlock, t, initialize, AffineDefaults(), pstatus);
}

// The world matrix t is turned into an index map between the input and output blocks. It is
// applied by AffineFloat2d, and then the output header is refitted through the inverse of the map
// that was actually applied.
void Affine(CmdBlk* pcb, ImgHeadBlk* ihb, int InputBlock, int OutputBlock, const double t[3][2],
            int initialize, const AffineRequest& request, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  std::vector<float> off_1, off_2, ps_1, ps_2;
  try {
    // The vectors get at least one element and are sized before the block count is checked; a
    // bad_alloc gives NotEnoughMemoryAvailable.
    off_1.resize(std::max(imax, 1));
    off_2.resize(off_1.size());
    ps_1.resize(off_1.size());
    ps_2.resize(off_1.size());
  } catch (const std::bad_alloc&) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  *pstatus = Success;
  // At least two blocks are needed, one for input and one for output.
  if (imax <= 1) {
    message_printf(MessageLevel::Error,
                   " ERROR in Affine: Not enough image blocks (%d / 2) found\n", imax);
    *pstatus = Failed;
    return;
  }
  // Parameters are taken for every block from 0 to imax - 1, so a missing value in any block fails
  // the call, even in a block that is neither input nor output.
  GetReferenceParameters(pcb, ihb, 0, imax - 1, off_1.data(), off_2.data(), ps_1.data(),
                         ps_2.data(), pstatus);
  if (*pstatus != Success) return;

  const double p0 = ps_1[InputBlock], p1 = ps_2[InputBlock];
  const double o0 = off_1[InputBlock], o1 = off_2[InputBlock];
  const double pp0 = ps_1[OutputBlock], pp1 = ps_2[OutputBlock];
  const double op0 = off_1[OutputBlock], op1 = off_2[OutputBlock];

  double tp[3][2];
  AffineIndexMatrix(t, p0, p1, o0, o1, pp0, pp1, op0, op1, tp);
  if (pcb->TestBit) print_matrix("tp", tp);

  ImgHeadBlk& in = ihb[InputBlock];
  ImgHeadBlk& out = ihb[OutputBlock];
  // back: the map from output to input index that the transformation applied.
  double back[3][2];
  AffineFloat2d(in.data(), in.vardat(), in.Dim[1], in.Dim[2], in.Dummy.V, in.DDummy.V, out.data(),
                out.vardat(), out.Dim[1], out.Dim[2], out.Dummy.V, out.DDummy.V, tp, -1, initialize,
                request, back, pstatus);
  if (*pstatus != Success) return;

  // The header follows the map inverted back (input to output index), which
  // is not exactly tp after two inversions in floating point.
  double pp[3][2];
  // A nonzero result from invert_amat means the inversion failed, reported as FloatingPointError.
  if (invert_amat(back, pp)) {
    *pstatus = FloatingPointError;
    return;
  }
  if (pcb->TestBit) print_matrix("pp", pp);

  // s1 and s2 are the lengths of the rows of pp: how many output pixels one input pixel spans
  // along each axis. A pure rotation with equal pixel sizes gives 1 and leaves the sizes
  // unchanged; s1 = 2 halves the output bin size.
  const double s1 = std::sqrt(pp[0][0] * pp[0][0] + pp[0][1] * pp[0][1]);
  const double s2 = std::sqrt(pp[1][0] * pp[1][0] + pp[1][1] * pp[1][1]);
  const HeaderUpdate update = header_update(pcb->RSys.V);
  if (update.bin_size) {
    out.BinSiz[1].V = static_cast<float>(in.BinSiz[1].V / s1);
    out.BinSiz[2].V = static_cast<float>(in.BinSiz[2].V / s2);
  }
  if (update.pixel_size && in.PixSiz[1].I && in.PixSiz[2].I) {
    out.PixSiz[1].V = static_cast<float>(in.PixSiz[1].V / s1);
    out.PixSiz[2].V = static_cast<float>(in.PixSiz[2].V / s2);
  }
  if (update.center && in.Center[1].I && in.Center[2].I) {
    // b1 and b2 are the input centre in index coordinates under the offset convention (Center -
    // Offset - 0.5). Example: Center 100.5, Offset 10 and an identity pp with output Offset 0 give
    // b1 = 90, so the output Center is 90.5.
    const double b1 = double(in.Center[1].V) - in.Offset[1].V - 0.5;
    const double b2 = double(in.Center[2].V) - in.Offset[2].V - 0.5;
    out.Center[1].V =
        static_cast<float>(out.Offset[1].V + (pp[0][0] * b1 + pp[1][0] * b2 + pp[2][0]) + 0.5);
    out.Center[2].V =
        static_cast<float>(out.Offset[2].V + (pp[0][1] * b1 + pp[1][1] * b2 + pp[2][1]) + 0.5);
  }
  // Shift is subtracted again for output block 0, matching the offset of block 0 that
  // GetReferenceParametersC reduced by Shift.
  if (update.shift && OutputBlock == 0)
    for (int k = 1; k <= 2; ++k)
      if (out.Shift[k].I) out.Center[k].V -= out.Shift[k].V;
}

namespace {

// Passes coordinates 1 and 2; any other value goes to fatal_exit with the kind and the routine.
void check_coordinate(int coordinate, const char* kind, const char* routine) {
  if (coordinate == 1 || coordinate == 2) return;
  fatal_exit(stderr, "ERROR: Undefined %s coordinate %d in %s\n", kind, coordinate, routine);
}

// World interval of block blk along coordinate c, lower border first.
void block_interval(const ImgHeadBlk* ihb, int blk, int c, const float* Off, const float* Ps,
                    float* lo, float* hi) {
  // These are the edges of the pixels at index -0.5 and Dim - 0.5. min and max order them because
  // Ps may be negative. Example: Off = 0.5, Ps = 1 and Dim = 10 give [0, 10].
  const float a = (Off[blk] - 0.5f) * Ps[blk];
  const float b = (Off[blk] + float(ihb[blk].Dim[c]) - 0.5f) * Ps[blk];
  *lo = std::min(a, b);
  *hi = std::max(a, b);
}

// Starts from the interval of block first and then intersects it (small) or unites it (large) with
// each other block not marked DoNotScale. Off and Ps follow InCoordinate; OutCoordinate is only
// checked. When the blocks do not overlap, the intersection can leave *W1 > *W3.
void rectangle(CmdBlk* /*pcb*/, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate, int OutImage,
               int MinImage, int MaxImage, float* Off_1, float* Ps_1, float* Off_2, float* Ps_2,
               float* W1, float* W3, bool small, const char* routine) {
  check_coordinate(OutCoordinate, "output", routine);
  check_coordinate(InCoordinate, "input", routine);
  const float* Off = InCoordinate == 1 ? Off_1 : Off_2;
  const float* Ps = InCoordinate == 1 ? Ps_1 : Ps_2;
  // A negative OutImage stands for MinImage.
  const int first = OutImage < 0 ? MinImage : OutImage;
  block_interval(ihb, first, InCoordinate, Off, Ps, W1, W3);
  for (int blk = MinImage; blk <= MaxImage; ++blk) {
    if (blk == first || ihb[blk].DoNotScale) continue;
    float lo, hi;
    block_interval(ihb, blk, InCoordinate, Off, Ps, &lo, &hi);
    *W1 = small ? std::max(*W1, lo) : std::min(*W1, lo);
    *W3 = small ? std::min(*W3, hi) : std::max(*W3, hi);
  }
}

} // namespace

void GetSmallRectangle(CmdBlk* pcb, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float* Off_1, float* Ps_1,
                       float* Off_2, float* Ps_2, float* W1, float* W3) {
  rectangle(pcb, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1, Ps_1, Off_2,
            Ps_2, W1, W3, true, "GetSmallRectangle");
}

void GetLargeRectangle(CmdBlk* pcb, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float* Off_1, float* Ps_1,
                       float* Off_2, float* Ps_2, float* W1, float* W3) {
  rectangle(pcb, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1, Ps_1, Off_2,
            Ps_2, W1, W3, false, "GetLargeRectangle");
}

// Mode 1 narrows the small rectangle by any bounds the caller gives, and mode 2 widens the large
// one. The world range is then turned into output pixel indices. Example: W1 = 0, W3 = 10, off =
// 0.5 and ps = 1 give g1 = -0.5 and g3 = 9.5, so Imin = 0, Imax = 9 and Wmin = 0.5, the centre of
// the first pixel.
void GetLinearRange(CmdBlk* pcb, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate, int OutImage,
                    int MinImage, int MaxImage, float* Off_1, float* Ps_1, float* Off_2,
                    float* Ps_2, int W1InI, float W1In, int W3InI, float W3In, float* f1, float* f3,
                    float* Df, int* Imin, int* Imax, float* Wmin, float* Wmax, float* DW,
                    int mode) {
  float W1, W3;
  if (mode == 1) {
    GetSmallRectangle(pcb, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1,
                      Ps_1, Off_2, Ps_2, &W1, &W3);
    if (W1InI) W1 = std::max(W1, W1In);
    if (W3InI) W3 = std::min(W3, W3In);
  } else if (mode == 2) {
    GetLargeRectangle(pcb, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1,
                      Ps_1, Off_2, Ps_2, &W1, &W3);
    if (W1InI) W1 = std::min(W1, W1In);
    if (W3InI) W3 = std::max(W3, W3In);
  } else {
    fatal_exit(stdout, "%s : undefined mode %d\n", "GetLinearRange", mode);
  }
  const int out = OutImage < 0 ? MinImage : OutImage;
  const float* OutOff = OutCoordinate == 1 ? Off_1 : Off_2;
  const float* OutPs = OutCoordinate == 1 ? Ps_1 : Ps_2;
  const float* InOff = InCoordinate == 1 ? Off_1 : Off_2;
  const float* InPs = InCoordinate == 1 ? Ps_1 : Ps_2;
  const float off = OutOff[out], ps = OutPs[out];
  const float g1 = W1 / ps - off, g3 = W3 / ps - off;
  const long dim = ihb[out].Dim[OutCoordinate];
  *Imin = static_cast<int>(std::max(std::floor(std::min(g1, g3) + 0.5f), 0.0f));
  *Imax = static_cast<int>(std::min(std::ceil(std::max(g1, g3) - 0.5f), float(dim - 1)));
  *Wmin = (float(*Imin) + off) * ps;
  *Wmax = (float(*Imax) + off) * ps;
  *DW = ps;
  // In the output block the first pixel spans Imin -/+ 0.5, with a width of one pixel.
  f1[out] = float(*Imin) - 0.5f;
  f3[out] = float(*Imin) + 0.5f;
  Df[out] = 1.0f;
  // The first output pixel seen from every other block.
  for (int blk = MinImage; blk <= MaxImage; ++blk) {
    if (blk == out) continue;
    // The same edges, Wmin -/+ ps / 2, seen in the index of every other block; Df is their width
    // in that block's pixels.
    f1[blk] = (*Wmin - 0.5f * ps) / InPs[blk] - InOff[blk];
    f3[blk] = (*Wmin + 0.5f * ps) / InPs[blk] - InOff[blk];
    Df[blk] = f3[blk] - f1[blk];
  }
}

// Runs coordinate 1 into element [0] and coordinate 2 into element [1], with no caller bounds (the
// In flags are 0).
void GetImageRange(CmdBlk* pcb, ImgHeadBlk* ihb, int OutImage, int MinImage, int MaxImage,
                   float* Off_1, float* Ps_1, float* Off_2, float* Ps_2, float* f1_1, float* f3_1,
                   float* Df_1, float* f1_2, float* f3_2, float* Df_2, int* Imin, int* Imax,
                   float* Wmin, float* Wmax, float* DW, int mode) {
  GetLinearRange(pcb, ihb, 1, 1, OutImage, MinImage, MaxImage, Off_1, Ps_1, Off_2, Ps_2, 0, 0, 0, 0,
                 f1_1, f3_1, Df_1, &Imin[0], &Imax[0], &Wmin[0], &Wmax[0], &DW[0], mode);
  GetLinearRange(pcb, ihb, 2, 2, OutImage, MinImage, MaxImage, Off_1, Ps_1, Off_2, Ps_2, 0, 0, 0, 0,
                 f1_2, f3_2, Df_2, &Imin[1], &Imax[1], &Wmin[1], &Wmax[1], &DW[1], mode);
}

void UpdateLinearParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate,
                            int OutImage, int MinImage, int /*MaxImage*/, float* Off_1,
                            float* Off_2, float* Ps_1, float* Ps_2, int* pstatus) {
  (void)Off_1, (void)Off_2;
  *pstatus = Success;
  check_coordinate(OutCoordinate, "output", "UpdateLinearParameters");
  check_coordinate(InCoordinate, "input", "UpdateLinearParameters");
  if (OutImage == MinImage) return;
  const float* Ps = InCoordinate == 1 ? Ps_1 : Ps_2;
  if (std::fabs(Ps[MinImage]) < 1e-30f) {
    *pstatus = DivByZero;
    return;
  }
  const float x = Ps[OutImage] / Ps[MinImage];
  if (std::fabs(x) < 1e-30f) {
    *pstatus = DivByZero;
    return;
  }
  ImgHeadBlk& out = ihb[OutImage];
  const int c = OutCoordinate;
  auto scale = [](IO_float& v, float factor) {
    if (v.I != -1) v.V *= factor;
  };
  // Region scales PixSiz and Real scales BinSiz, each with Center divided by x; the other systems
  // scale only BinSiz.
  switch (pcb->RSys.V) {
  case IO_Region:
    scale(out.PixSiz[c], x);
    scale(out.Center[c], 1.0f / x);
    break;
  case IO_Real:
    scale(out.BinSiz[c], x);
    scale(out.Center[c], 1.0f / x);
    break;
  default:
    scale(out.BinSiz[c], x);
  }
}

// Coordinate 2 is only done when coordinate 1 succeeded.
void UpdateImageParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int OutImage, int MinImage, int MaxImage,
                           float* Off_1, float* Off_2, float* Ps_1, float* Ps_2, int* pstatus) {
  UpdateLinearParameters(pcb, ihb, 1, 1, OutImage, MinImage, MaxImage, Off_1, Off_2, Ps_1, Ps_2,
                         pstatus);
  if (*pstatus != Success) return;
  UpdateLinearParameters(pcb, ihb, 2, 2, OutImage, MinImage, MaxImage, Off_1, Off_2, Ps_1, Ps_2,
                         pstatus);
}

// Only the Center, Normal, Tangens and Kelo systems are taken. Each pixel that is not a dummy is
// multiplied by a factor computed at its world position. Example with sinfactor, angle 0 and (w1,
// w2) = (0, 1): atan2 gives pi/2, so the factor is 1 * pi/2, about 1.571. A block without data
// returns Success unchanged.
void arc_lfactor(CmdBlk* pcb, ImgHeadBlk* ihb, int blkno, long RSys, float angle, int sinfactor,
                 int r2factor, int* pstatus) {
  SetKeloError(ModuleName, "arc_lfactor", nullptr);
  *pstatus = Success;
  if (RSys != IO_Center && RSys != IO_Normal && RSys != IO_Tangens && RSys != IO_Kelo) {
    std::printf("Only the following reference systems can be chosen:\n");
    for (long r : {IO_Center, IO_Normal, IO_Tangens, IO_Kelo})
      std::printf("  %s\n", reference_name(r));
    *pstatus = Failed;
    return;
  }
  float off_1, off_2, ps_1, ps_2;
  GetReference(RSys, blkno, ihb, &off_1, &off_2, &ps_1, &ps_2, pstatus);
  if (*pstatus != Success) return;
  (void)pcb;
  ImgHeadBlk& b = ihb[blkno];
  float* data = b.data();
  float* var = b.vardat();
  if (!data) return;
  const float dummy = b.Dummy.V, ddummy = b.DDummy.V;
  for (long i2 = 0; i2 < b.Dim[2]; ++i2) {
    // Because Off includes +0.5, (i + off) * ps is the pixel centre. In the Center-based systems
    // it is measured from Center.
    const double w2 = (double(i2) + off_2) * ps_2;
    for (long i1 = 0; i1 < b.Dim[1]; ++i1) {
      float& v = data[i1 + i2 * b.Dim[1]];
      if (DUMMY(v, dummy, ddummy)) continue;
      const double w1 = (double(i1) + off_1) * ps_1;
      double factor = 1.0;
      if (sinfactor)
        factor *= std::fabs(std::sin(std::atan2(w2, w1) - angle)) * std::numbers::pi / 2.0;
      if (r2factor) factor *= w1 * w1 + w2 * w2;
      v = static_cast<float>(v * factor);
      if (var) {
        float& e = var[i1 + i2 * b.Dim[1]];
        // A variance scales with the square of the factor; negative variances are kept as they
        // are.
        if (e >= 0.0f) e = static_cast<float>(e * factor * factor);
      }
    }
  }
}

void RebinFloat2d(float* dataIn, float* dataOut, long* dim_1, long* dim_2, float dummy,
                  float ddummy, long bin_1, long bin_2, long ave) {
  rebin_float_2d(dataIn, dataOut, dim_1, dim_2, dummy, ddummy, bin_1, bin_2, ave);
}

void TransformFloat2d(float* data, long dim_1, long dim_2, float dummy, float ddummy, float factor,
                      float constant) {
  transform_float_2d(data, dim_1, dim_2, dummy, ddummy, factor, constant);
}

void ClipFloat2d(float* data, long dim_1, long dim_2, float dummy, float ddummy, float minclip,
                 int minclipI, float maxclip, int maxclipI) {
  // No second array is passed (nullptr), so only data is clipped.
  clip_data_2d(data, nullptr, dim_1, dim_2, dummy, ddummy, minclip, minclipI, maxclip, maxclipI);
}

void GnawFloat2d(float* data, long dim_1, long dim_2, float dummy, float ddummy, long gnaw_1,
                 long gnaw_2, int* pstatus) {
  gnaw_data_2d(data, nullptr, dim_1, dim_2, dummy, ddummy, gnaw_1, gnaw_2, pstatus);
}
