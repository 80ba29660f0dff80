// KeloRoutine: reference parameters of images.
#include "keloroutine.hpp"

#include "keloerror.hpp"

#include <cstdio>

namespace {

// The module name handed to SetKeloError by GetReferenceParametersC.
constexpr const char* ModuleName = "KeloRoutine";

// Indexes the table by RSys, so the table order must follow the numeric codes up to IO_Kelo. A
// negative or larger code gives "<unknown>".
const char* reference_name(long RSys) {
  static constexpr const char* names[] = {"<unknown>", "Array",  "Image",   "Center", "Region",
                                          "Real",      "Normal", "Tangens", "Kelo"};
  return RSys >= 0 && RSys <= IO_Kelo ? names[RSys] : names[0];
}

// True only when every listed value has its flag set; an empty list gives true.
bool all_set(std::initializer_list<const IO_float*> values) {
  for (const IO_float* v : values)
    if (!v->I) return false;
  return true;
}

} // namespace

const char* KeloRoutineVersion() { return "KeloRoutine : V1.49 2011-07-24"; }

// Computes Off and Ps from the set header values of one coordinate. For IO_Center with Offset 10
// and Center 100, Off is 10 - 100 + 0.5 = -89.5 and Ps is 1. For IO_Kelo with PixSiz 1e-4,
// SampleDistance 0.1 and WaveLength 1e-10, Ps is 1e-3 * 10 = 1e-2.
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
  // With a missing parameter, Off and Ps are not written and the status is Failed.
  if (!complete) {
    std::fprintf(stderr, "%s : Missing parameters for the chosen reference system (%s)\n",
                 "GetReferenceC", reference_name(RSys));
    *pstatus = Failed;
  }
}

// Coordinate 2 is computed only when coordinate 1 succeeded.
void GetReference(long RSys, int blockno, ImgHeadBlk* ihb, float* Off_1, float* Off_2,
                  float* Ps_1, float* Ps_2, int* pstatus) {
  GetReferenceC(RSys, ihb, 1, blockno, Off_1, Ps_1, pstatus);
  if (*pstatus != Success) return;
  GetReferenceC(RSys, ihb, 2, blockno, Off_2, Ps_2, pstatus);
}

// Off and Ps are indexed by block number, so they need MaxImage + 1 entries. The loop stops at the
// first failing block, leaving the later entries unwritten.
void GetReferenceParametersC(long RSys, CmdBlk* pcb, ImgHeadBlk* ihb, int coordinate,
                             int MinImage, int MaxImage, float* Off, float* Ps, int* pstatus) {
  if (pcb->TestBit) std::printf("%s : %s\n", "GetReferenceParametersC", reference_name(RSys));
  SetKeloError(ModuleName, "GetReferenceParametersC", nullptr);
  *pstatus = Success;
  for (int block = MinImage; block <= MaxImage; ++block) {
    GetReferenceC(RSys, ihb, coordinate, block, &Off[block], &Ps[block], pstatus);
    if (*pstatus != Success) return;
  }
  // Applied only after every block succeeded and only when block 0 is in the range. For example,
  // Off[0] = 0.5 with Shift 2 becomes -1.5.
  if (MinImage == 0 && ihb[0].Shift[coordinate].I) Off[0] -= ihb[0].Shift[coordinate].V;
  if (pcb->TestBit)
    for (int block = MinImage; block <= MaxImage; ++block)
      std::printf("Off_%u[%d] = % g, Ps_%u[%d] = % g\n", unsigned(coordinate), block,
                  double(Off[block]), unsigned(coordinate), block, double(Ps[block]));
}

// Both coordinates use the reference system pcb->RSys.V. Coordinate 2 is computed only when
// coordinate 1 succeeded.
void GetReferenceParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int MinImage, int MaxImage,
                            float* Off_1, float* Off_2, float* Ps_1, float* Ps_2, int* pstatus) {
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 1, MinImage, MaxImage, Off_1, Ps_1, pstatus);
  if (*pstatus != Success) return;
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 2, MinImage, MaxImage, Off_2, Ps_2, pstatus);
}
