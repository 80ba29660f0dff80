// KeloRoutine: reference parameters of images.
#include "keloroutine.hpp"

#include "keloaffine.hpp"
#include "keloerror.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr const char* ModuleName = "KeloRoutine";

const char* reference_name(long RSys) {
  static constexpr const char* names[] = {"<unknown>", "Array",  "Image",   "Center", "Region",
                                          "Real",      "Normal", "Tangens", "Kelo"};
  return RSys >= 0 && RSys <= IO_Kelo ? names[RSys] : names[0];
}

bool all_set(std::initializer_list<const IO_float*> values) {
  for (const IO_float* v : values)
    if (!v->I) return false;
  return true;
}

} // namespace

const char* KeloRoutineVersion() { return "KeloRoutine : V1.49 2011-07-24"; }

void GetReferenceC(long RSys, ImgHeadBlk* ihb, int coordinate, int blockno, float* Off, float* Ps,
                   int* pstatus) {
  *pstatus = Success;
  const ImgHeadBlk& b = ihb[blockno];
  const int c = coordinate;
  const IO_float &O = b.Offset[c], &C = b.Center[c], &B = b.BinSiz[c], &P = b.PixSiz[c];
  const IO_float &S = b.SampleDistance, &W = b.WaveLength;
  bool complete = true;
  switch (RSys) {
  case IO_Array:
    *Off = 0.5f, *Ps = 1.0f;
    break;
  case IO_Image:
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
    if ((complete = all_set({&O, &P, &C, &S, &W}))) {
      *Off = O.V - C.V + 0.5f;
      // The wave number factor is formed in double precision.
      *Ps = static_cast<float>((P.V / S.V) * (1e-9 / double(W.V)));
    }
    break;
  default:
    std::fprintf(stderr, "%s : Unknown reference system %ld\n", "GetReferenceC", RSys);
    *pstatus = Failed;
    return;
  }
  if (!complete) {
    std::fprintf(stderr, "%s : Missing parameters for the chosen reference system (%s)\n",
                 "GetReferenceC", reference_name(RSys));
    *pstatus = Failed;
  }
}

void GetReference(long RSys, int blockno, ImgHeadBlk* ihb, float* Off_1, float* Off_2,
                  float* Ps_1, float* Ps_2, int* pstatus) {
  GetReferenceC(RSys, ihb, 1, blockno, Off_1, Ps_1, pstatus);
  if (*pstatus != Success) return;
  GetReferenceC(RSys, ihb, 2, blockno, Off_2, Ps_2, pstatus);
}

void GetReferenceParametersC(long RSys, CmdBlk* pcb, ImgHeadBlk* ihb, int coordinate,
                             int MinImage, int MaxImage, float* Off, float* Ps, int* pstatus) {
  if (pcb->TestBit) std::printf("%s : %s\n", "GetReferenceParametersC", reference_name(RSys));
  SetKeloError(ModuleName, "GetReferenceParametersC", nullptr);
  *pstatus = Success;
  for (int block = MinImage; block <= MaxImage; ++block) {
    GetReferenceC(RSys, ihb, coordinate, block, &Off[block], &Ps[block], pstatus);
    if (*pstatus != Success) return;
  }
  if (MinImage == 0 && ihb[0].Shift[coordinate].I) Off[0] -= ihb[0].Shift[coordinate].V;
  if (pcb->TestBit)
    for (int block = MinImage; block <= MaxImage; ++block)
      std::printf("Off_%u[%d] = % g, Ps_%u[%d] = % g\n", unsigned(coordinate), block,
                  double(Off[block]), unsigned(coordinate), block, double(Ps[block]));
}

void GetReferenceParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int MinImage, int MaxImage,
                            float* Off_1, float* Off_2, float* Ps_1, float* Ps_2, int* pstatus) {
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 1, MinImage, MaxImage, Off_1, Ps_1, pstatus);
  if (*pstatus != Success) return;
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 2, MinImage, MaxImage, Off_2, Ps_2, pstatus);
}

namespace {

void print_matrix(const char* name, const double m[3][2]) {
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j) std::printf("%s[%d][%d] = %g\n", name, j, k, m[j][k]);
}

// Which header values follow the map in each reference system.
struct HeaderUpdate {
  bool bin_size, pixel_size, center, shift;
};

HeaderUpdate header_update(long RSys) {
  switch (RSys) {
  case IO_Array:
  case IO_Image: return {true, true, true, true};
  case IO_Center: return {true, true, false, false};
  case IO_Region: return {false, true, true, true};
  case IO_Real: return {true, false, true, true};
  default: return {true, false, false, false}; // Normal, Tangens, Kelo
  }
}

} // namespace

void Affine(CmdBlk* pcb, ImgHeadBlk* ihb, int InputBlock, int OutputBlock, double t[3][2],
            int initialize, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  std::vector<float> off_1, off_2, ps_1, ps_2;
  try {
    off_1.resize(std::max(imax, 1));
    off_2.resize(off_1.size());
    ps_1.resize(off_1.size());
    ps_2.resize(off_1.size());
  } catch (const std::bad_alloc&) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  *pstatus = Success;
  if (imax <= 1) {
    std::fprintf(stderr, " ERROR in Affine: Not enough image blocks (%d / 2) found\n", imax);
    *pstatus = Failed;
    return;
  }
  GetReferenceParameters(pcb, ihb, 0, imax - 1, off_1.data(), off_2.data(), ps_1.data(),
                         ps_2.data(), pstatus);
  if (*pstatus != Success) return;

  const double p0 = ps_1[InputBlock], p1 = ps_2[InputBlock];
  const double o0 = off_1[InputBlock], o1 = off_2[InputBlock];
  const double pp0 = ps_1[OutputBlock], pp1 = ps_2[OutputBlock];
  const double op0 = off_1[OutputBlock], op1 = off_2[OutputBlock];

  // Index map: world = (index + Off) * Ps on both sides.
  double tp[3][2];
  tp[0][0] = (p0 / pp0) * t[0][0];
  tp[1][0] = (p1 / pp0) * t[1][0];
  tp[2][0] = t[2][0] / pp0 + o0 * tp[0][0] + o1 * tp[1][0] - op0;
  tp[0][1] = (p0 / pp1) * t[0][1];
  tp[1][1] = (p1 / pp1) * t[1][1];
  tp[2][1] = t[2][1] / pp1 + o0 * tp[0][1] + o1 * tp[1][1] - op1;
  if (pcb->TestBit) print_matrix("tp", tp);

  ImgHeadBlk& in = ihb[InputBlock];
  ImgHeadBlk& out = ihb[OutputBlock];
  AffineFloat2d(in.data(), in.vardat(), in.Dim[1], in.Dim[2], in.Dummy.V, in.DDummy.V,
                out.data(), out.vardat(), out.Dim[1], out.Dim[2], out.Dummy.V, out.DDummy.V, tp,
                -1, initialize, pstatus);
  if (*pstatus != Success) return;

  double pp[3][2];
  if (invert_amat(tp, pp)) {
    *pstatus = FloatingPointError;
    return;
  }
  if (pcb->TestBit) print_matrix("pp", pp);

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
    const double b1 = double(in.Center[1].V) - in.Offset[1].V - 0.5;
    const double b2 = double(in.Center[2].V) - in.Offset[2].V - 0.5;
    out.Center[1].V =
        static_cast<float>(out.Offset[1].V + (pp[0][0] * b1 + pp[1][0] * b2 + pp[2][0]) + 0.5);
    out.Center[2].V =
        static_cast<float>(out.Offset[2].V + (pp[0][1] * b1 + pp[1][1] * b2 + pp[2][1]) + 0.5);
  }
  if (update.shift && OutputBlock == 0)
    for (int k = 1; k <= 2; ++k)
      if (out.Shift[k].I) out.Center[k].V -= out.Shift[k].V;
}
