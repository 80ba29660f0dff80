// The steps of the image loop for one image: the header blocks and their
// arrays, reading an input image (header, array, variances, conditioning),
// creating the output image from a template and writing it.
#include "keloimage_run.hpp"

#include "ipol.hpp"
#include "keloerror.hpp"
#include "numio.hpp"
#include "vifio.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace keloimage {
namespace {

// Whether the file holds the array that an image's header claims: checked
// before memory is taken for it, so that a short file claiming a huge array
// fails at once.
bool file_holds_array(int stream, long number, long memory, int* pstatus) {
  int errval = 0, vifstatus = 0;
  vif_test_data(stream, number, static_cast<int>(memory), &errval, &vifstatus);
  record_vif_error(errval);
  if (vifstatus) *pstatus = vifstatus;
  return vifstatus == 0;
}

// Variances asked for (+var) of an input without a variance array start at 0,
// which is seldom what a user means: said once per run (record: the run's,
// null for a read outside a loop).
void warn_missing_variance(RunRecord* record, CmdBlk* pcb, int blkno, long image,
                           const char* file) {
  if (!pcb->CreateVariance.I || (record && !record->first_missing_variance())) return;
  std::fprintf(
      stderr,
      "WARNING: Image %ld of %s has no variance array: its variances start at 0. Give them "
      "with an expression, for example -i%derr _i%dval for counting statistics.\n",
      image, file, blkno, blkno);
}

// Fills an image array with a value, on all threads for a large one.
void fill_array(ImageArray& array, float value) {
  float* const data = array.data();
  workers_for_range(array.size(), [&](std::size_t begin, std::size_t end) {
    std::fill(data + begin, data + end, value);
  });
}

// An output image must have pixels, and its dummy must survive the output
// data type: a dummy stored as another value would turn masked pixels into
// valid data. Checked before anything of the image is written.
bool output_image_can_be_written(CmdBlk* pcb, const ImgHeadBlk& b, int* pstatus) {
  if (b.Dim[1] <= 0 || b.Dim[2] <= 0) {
    std::fprintf(stderr, "ERROR: The output dimensions %ld x %ld are not positive\n", b.Dim[1],
                 b.Dim[2]);
    *pstatus = OutOfRange;
    return false;
  }
  const long type = pcb->OutputDataType.V;
  if (type == 0 || !DUMMYDEFINED(b.Dummy.V, b.DDummy.V)) return true;
  double stored = 0.0;
  if (!vif_stored_value(type, pcb->OutputDataValueOffset.V, b.Dummy.V, &stored)) return true;
  if (std::fabs(stored - b.Dummy.V) <= b.DDummy.V) return true;
  std::fprintf(stderr,
               "ERROR: The output dummy %g cannot be stored as data type %s (value offset %ld): "
               "dummy pixels would read back as %g, a valid value\n",
               static_cast<double>(b.Dummy.V), vif_datatype2string(type),
               pcb->OutputDataValueOffset.V, stored);
  *pstatus = OutOfRange;
  return false;
}

// Whether the variance array of the image is read: asked for (+var), in the
// file, and of the image's dimensions (a variance array of other dimensions
// fails the read).
bool variance_to_read(CmdBlk* pcb, ImgHeadBlk& b, long memory, bool* read_variance, int* pstatus) {
  *read_variance = false;
  if (!pcb->CreateVariance.V || memory <= 0) return true;
  int errval = 0, vifstatus = 0;
  const int stream = b.Stream;
  *read_variance =
      vif_test_header(stream, b.ImNum, static_cast<int>(-memory), &errval, &vifstatus) == 1;
  record_vif_error(errval);
  if (!*read_variance) return true;
  std::vector<long> vdim;
  vif_read_data_dimension(stream, b.ImNum, static_cast<int>(-memory), &vdim, nullptr, &errval,
                          &vifstatus);
  record_vif_error(errval);
  if (vifstatus) {
    *pstatus = vifstatus;
    return false;
  }
  if (vdim.size() < 3 || vdim[0] != 2 || vdim[1] != b.Dim[1] || vdim[2] != b.Dim[2]) {
    std::fprintf(stderr, "ERROR: Dimensions of data array and variance array are different\n");
    std::fprintf(stderr, "           %ldd data array[ %ld, %ld]\n", b.Dim[0], b.Dim[1], b.Dim[2]);
    std::fprintf(stderr, "       %ldd variance array[ %ld, %ld]\n", vdim.empty() ? 0 : vdim[0],
                 vdim.size() > 1 ? vdim[1] : 0, vdim.size() > 2 ? vdim[2] : 0);
    *pstatus = Failed;
    return false;
  }
  return true;
}

// Reads one array of the image (memory: the image's or its variances') into
// target, which holds b.ImgByteLen bytes; *data is where the library put the
// values: target, or a buffer of its own (see take_over).
bool read_array(ImgHeadBlk& b, long memory, ImageArray& target, std::vector<long>& dim, void** data,
                int* pstatus) {
  int errval = 0, vifstatus = 0;
  size_t size = b.ImgByteLen;
  *data = target.data();
  vif_read_data(b.Stream, b.ImNum, static_cast<int>(memory), &dim, &size, data, 9, &errval,
                &vifstatus);
  record_vif_error(errval);
  if (vifstatus) *pstatus = vifstatus;
  return vifstatus == 0;
}

// The library may hand back its own buffer: the values are taken over.
void take_over(ImageArray& target, const void* data, size_t bytes) {
  if (data != target.data()) std::memcpy(target.data(), data, bytes);
}

// Reads the image's array, and its variances when asked for, from its file.
bool read_from_file(RunRecord* record, CmdBlk* pcb, ImgBlk* ib, int blkno, ImgHeadBlk& b,
                    int* pstatus) {
  const long memory = ib[blkno].Memory.V;
  bool read_variance = false;
  if (!variance_to_read(pcb, b, memory, &read_variance, pstatus)) return false;
  if (pcb->CreateVariance.V && memory > 0 && !read_variance && !b.ErrVal.I)
    warn_missing_variance(record, pcb, blkno, b.ImNum, ib[blkno].FileName);
  if (!file_holds_array(b.Stream, b.ImNum, memory, pstatus)) return false;
  if (read_variance && !file_holds_array(b.Stream, b.ImNum, -memory, pstatus)) return false;
  alloc_image_memory(pcb, b.Dim, &b, 0.0f, 0, pcb->CreateVariance.V != 0, 0.0f, !read_variance,
                     pstatus);
  if (*pstatus != Success) return false;
  if (b.Data.empty()) return true;
  std::vector<long> dim{2, b.Dim[1], b.Dim[2]};
  void* data = nullptr;
  if (!read_array(b, memory, b.Data, dim, &data, pstatus)) return false;
  // Dimensions given for an input (-i<n>dim) must be those of its array:
  // a smaller array would leave part of the image unset, a larger one
  // would be cut into rows of the wrong length.
  if (dim.size() < 3 || dim[1] != b.Dim[1] || dim[2] != b.Dim[2]) {
    std::fprintf(stderr,
                 "ERROR: The dimensions %ld x %ld given for input %d differ from those of the "
                 "array of image %ld in %s, %ld x %ld\n",
                 b.Dim[1], b.Dim[2], blkno, b.ImNum, ib[blkno].FileName,
                 dim.size() > 1 ? dim[1] : 0L, dim.size() > 2 ? dim[2] : 0L);
    *pstatus = SizeMismatch;
    return false;
  }
  take_over(b.Data, data, b.ImgByteLen);
  if (!read_variance) return true;
  if (!read_array(b, -memory, b.VarDat, dim, &data, pstatus)) return false;
  take_over(b.VarDat, data, b.ImgByteLen);
  return true;
}

} // namespace

int read_image(const RunSettings& settings, RunRecord* record, CmdBlk* pcb, ImgBlk* ib, int blkno,
               long* num, ImgHeadBlk* ihb, int DontRead, int* pstatus) {
  apply_interpolation(settings.interpolation, settings.test);
  ImgHeadBlk& b = ihb[blkno];
  const int found = read_image_header(pcb, ib, blkno, num, ihb, pstatus);
  if (!found) return 0;
  if (*pstatus != Success) return 1;

  const long mode = ib[blkno].StreamOpenMode;
  int simulate = 0;
  if (DontRead || has_mode(mode, IO_DontReadData | IO_DontReadWrite)) {
    simulate = 1;
  } else if (has_mode(mode, IO_Dummy)) {
    alloc_image_memory(pcb, b.Dim, &b, b.Dummy.V, 1, pcb->CreateVariance.V != 0, 0.0f, 1, pstatus);
    if (*pstatus != Success) return 1;
  } else if (!read_from_file(record, pcb, ib, blkno, b, pstatus)) {
    return 1;
  }

  condition_2d(&b, b.MinClip, b.MaxClip, b.Gnaw[1], b.Gnaw[2], b.Bin[1], b.Bin[2], b.Val, b.ErrVal,
               b.Factor, b.Const, ib[blkno].Ave, 0, simulate, pcb->TestBit, pstatus);
  if (*pstatus != Success) return 1;
  b.I = 1;
  return 1;
}

int read_all_images(Run& run, CmdBlk* pcb, ImgBlk* ib, long* FNum, long* Num, ImgHeadBlk* ihb,
                    int allneeded, int* pstatus) {
  for (int blkno = 1; blkno < pcb->ImgBlkLen; ++blkno) {
    ImgBlk& block = ib[blkno];
    char fname[FileNameLen];
    if (!block_file_name(pcb, ib, blkno, Num, fname, pstatus)) return 0;
    if (!AlreadyOpened(pcb, ib, blkno, fname, FNum[blkno], pstatus)) {
      if (!reopen_block(run, pcb, ib, blkno, fname, FNum[blkno], ihb, allneeded, pstatus)) return 0;
    }
    if (pcb->TestBit)
      std::printf("ib[%d].FileName = %s (stream = %d) opened\n", blkno, block.FileName,
                  block.Stream);

    ImgHeadBlk& b = ihb[blkno];
    if (b.I && b.ImNum != Num[blkno]) FreeImage(pcb, blkno, ihb);
    if (b.I) continue; // already held

    // The line is printed whole once the image is read: a warning of the
    // read then comes before it instead of in the middle of it.
    const bool quiet = no_file_access(block.StreamOpenMode) || run.settings.quiet;
    std::string line;
    if (!quiet) {
      char text[FileNameLen + 96];
      std::snprintf(text, sizeof text,
                    has_mode(block.StreamOpenMode, IO_DontReadData)
                        ? "Reading header: %s, Image : %ld"
                        : "Reading image: %s, Image : %ld",
                    block.FileName, Num[blkno]);
      line = text;
      if (block.Memory.V != 1) line += ", Memory : " + std::to_string(block.Memory.V);
    }
    enter(pcb, "ReadImage", blkno);
    const int found = read_image(run.settings, &run.record, pcb, ib, blkno, Num, ihb, 0, pstatus);
    if (!found) {
      if (!run.settings.quiet) std::printf("%s missing\n", line.c_str());
      run.record.note_missing(block.FileName, Num[blkno], Num[blkno]);
      if (allneeded) {
        *pstatus = Success;
        return 0;
      }
      *pstatus = Success;
      continue;
    }
    if (*pstatus != Success) {
      if (!quiet) std::printf("%s\n", line.c_str());
      return 1;
    }
    if (!quiet) std::printf("%s done\n", line.c_str());
  }
  *pstatus = Success;
  return 1;
}

void new_image(const RunSettings& settings, CmdBlk* pcb, ImgBlk* ib, int blkno, long* num,
               ImgHeadBlk* ihb, ImgHeadBlk* templ, KeloImageFunction InitFunction, int* pstatus) {
  enter(pcb, "NewImage", blkno, ib[blkno].FileName);
  apply_interpolation(settings.interpolation, settings.test);
  const int var = pcb->CreateVariance.V && ib[blkno].Memory.V > 0;
  new_image_header(pcb, ib, blkno, num, ihb, templ, InitFunction, pstatus);
  if (*pstatus != Success || has_mode(ib[blkno].StreamOpenMode, IO_DontReadData)) return;
  ImgHeadBlk& b = ihb[blkno];
  if (blkno == 0 && !output_image_can_be_written(pcb, b, pstatus)) return;
  alloc_image_memory(pcb, b.Dim, &b, b.Dummy.V, 1, var, VarDummy, 1, pstatus);
}

void write_image(const VifSettings& writer, CmdBlk* pcb, ImgBlk* ib, int blkno, ImgHeadBlk* ihb,
                 int* pstatus) {
  enter(pcb, "WriteImage", blkno);
  *pstatus = Success;
  ImgHeadBlk& b = ihb[blkno];
  if (!b.I) {
    *pstatus = HeaderNotInitialized;
    return;
  }
  if (no_file_access(b.StreamOpenMode)) return;

  const long before[2] = {b.Dim[1], b.Dim[2]};
  condition_2d(&b, b.MinClip, b.MaxClip, b.Gnaw[1], b.Gnaw[2], b.Bin[1], b.Bin[2], b.Val, b.ErrVal,
               b.Factor, b.Const, ib[blkno].Ave, 0, 0, pcb->TestBit, pstatus);
  if (*pstatus != Success) return;
  // Binning by more than the image has leaves no pixel: an image without
  // pixels is not written.
  if (b.Dim[1] <= 0 || b.Dim[2] <= 0) {
    std::fprintf(stderr, "ERROR: Binning the %ld x %ld output image by %ld x %ld leaves no pixel\n",
                 before[0], before[1], b.Bin[1].V, b.Bin[2].V);
    *pstatus = OutOfRange;
    return;
  }
  if (DUMMYDEFINED(b.Dummy.V, b.DDummy.V))
    mark_float_2d(b.data(), b.Dim[1], b.Dim[2], b.Dummy.V, b.DDummy.V);
  if (!b.VarDat.empty()) mark_float_2d(b.vardat(), b.Dim[1], b.Dim[2], VarDummy, 0.1f);

  const long memory = ib[blkno].Memory.V;
  int errval = 0, vifstatus = 0;
  write_image_header(b.Stream, static_cast<int>(memory), &b, &errval, pstatus);
  if (*pstatus != Success) return;

  const long dim[3] = {2, b.Dim[1], b.Dim[2]};
  auto write_array = [&](int chain, const float* data) {
    vif_write_data(b.Stream, b.ImNum, chain, dim, data, 9, writer, &errval, &vifstatus);
    record_vif_error(errval);
    if (vifstatus) *pstatus = vifstatus;
    return vifstatus == 0;
  };
  if (!write_array(static_cast<int>(memory), b.data())) return;

  if (!b.VarDat.empty() && memory > 0) {
    vif_write_header_float(b.Stream, b.ImNum, static_cast<int>(-memory), "Dummy", VarDummy, &errval,
                           &vifstatus);
    record_vif_error(errval);
    if (vifstatus) {
      *pstatus = vifstatus;
      return;
    }
    write_array(static_cast<int>(-memory), b.vardat());
  }
}

} // namespace keloimage

using namespace keloimage;

std::vector<ImgHeadBlk> kelo_new_all_images(int imax) {
  std::vector<ImgHeadBlk> ihb;
  try {
    ihb.resize(imax > 0 ? imax : 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  for (int blkno = 0; blkno < imax; ++blkno)
    init_header_block(ihb.data(), blkno);
  return ihb;
}

void free_image_memory(ImgHeadBlk* pihb) {
  // A header copy is released by the block that read it; an output made from
  // a template only names the template's copy.
  char own_key[16];
  std::snprintf(own_key, sizeof own_key, "i%u", static_cast<unsigned>(pihb->blkno));
  if (pihb->Header.I && !std::strcmp(pihb->Header.V, own_key)) vif_free_header(pihb->Header.V);
  pihb->Header.I = 0;
  // The arrays keep their memory for the next image of the loop: the images
  // of a sequence have the same size, and fresh memory costs a page fault for
  // every page. kelo_free_all_images gives it back.
  pihb->Data.clear();
  pihb->VarDat.clear();
  int errval = 0;
  if (pihb->Val.V) num_rmprog(pihb->Val.V, &errval);
  if (pihb->ErrVal.V) num_rmprog(pihb->ErrVal.V, &errval);
  pihb->Val = {};
  pihb->ErrVal = {};
  for (long& d : pihb->Dim)
    d = 0;
  pihb->ImgByteLen = 0;
  pihb->I = 0;
  pihb->LoopCount = 0;
  pihb->ActualLoopCount = 0;
}

void FreeImage(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb) {
  enter(pcb, "FreeImage", blkno);
  free_image_memory(&ihb[blkno]);
}

void kelo_free_all_images(CmdBlk* pcb, ImgHeadBlk* ihb) {
  for (int blkno = 0; blkno < pcb->ImgBlkLen; ++blkno) {
    free_image_memory(&ihb[blkno]);
    ihb[blkno].Data = {};
    ihb[blkno].VarDat = {};
  }
}

void alloc_image_memory(CmdBlk* /*pcb*/, long* Dim, ImgHeadBlk* pihb, float initdval, int initdflag,
                        int var, float initvval, int initvflag, int* pstatus) {
  *pstatus = Success;
  pihb->LoopCount = 0;
  pihb->ActualLoopCount = 0;
  const long d1 = std::max(Dim[1], 0L), d2 = std::max(Dim[2], 0L);
  pihb->Dim[0] = 2, pihb->Dim[1] = Dim[1], pihb->Dim[2] = Dim[2];
  pihb->Data.clear();
  pihb->VarDat.clear();
  pihb->ImgByteLen = 0;
  // Dimensions come from options and headers: the arrays they ask for are
  // compared with the memory the system can give before they are taken (an
  // array kept from the image before is used again where it is large enough).
  size_t n = 0, bytes = 0;
  const bool overflow = __builtin_mul_overflow(size_t(d1), size_t(d2), &n) ||
                        __builtin_mul_overflow(n, sizeof(float), &bytes) ||
                        (var && bytes > std::numeric_limits<size_t>::max() / 2);
  const size_t more = overflow ? 0
                               : (n > pihb->Data.capacity() ? bytes : 0) +
                                     (var && n > pihb->VarDat.capacity() ? bytes : 0);
  if (overflow || !image_memory_fits(more)) {
    const std::string need = overflow ? "more than " + std::to_string(SIZE_MAX)
                                      : std::to_string(var ? 2 * bytes : bytes);
    std::fprintf(stderr,
                 "ERROR: An image of %ld x %ld pixels%s needs %s bytes, more than the %llu bytes "
                 "of memory left to this process\n",
                 d1, d2, var ? " with variances" : "", need.c_str(),
                 static_cast<unsigned long long>(image_memory_left()));
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  pihb->ImgByteLen = bytes;
  if (n == 0) return;
  try {
    // Arrays that are not initialised here are filled by a read.
    pihb->Data.resize(n);
    if (initdflag) fill_array(pihb->Data, initdval);
    if (var) {
      pihb->VarDat.resize(n);
      if (initvflag) fill_array(pihb->VarDat, initvval);
    }
  } catch (const std::bad_alloc&) {
    pihb->Data = {};
    pihb->VarDat = {};
    *pstatus = NotEnoughMemoryAvailable;
  }
}

int read_kelo_image(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb, int DontRead,
                    int* pstatus) {
  return read_image(run_settings(pcb, ib), nullptr, pcb, ib, blkno, num, ihb, DontRead, pstatus);
}

int ReadImage(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb, int* pstatus) {
  enter(pcb, "ReadImage", blkno);
  return read_kelo_image(pcb, ib, blkno, num, ihb, 0, pstatus);
}

int ReadImageHeader(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb, int* pstatus) {
  enter(pcb, "ReadImageHeader", blkno);
  return read_kelo_image(pcb, ib, blkno, num, ihb, 1, pstatus);
}

int kelo_read_all_images(CmdBlk* pcb, ImgBlk* ib, long* FNum, long* Num, ImgHeadBlk* ihb,
                         int allneeded, int* pstatus) {
  Run run{run_settings(pcb, ib), {}};
  return read_all_images(run, pcb, ib, FNum, Num, ihb, allneeded, pstatus);
}

void NewImage(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb, ImgHeadBlk* templ,
              KeloImageFunction InitFunction, int* pstatus) {
  new_image(run_settings(pcb, ib), pcb, ib, blkno, num, ihb, templ, InitFunction, pstatus);
}

void WriteImage(CmdBlk* pcb, ImgBlk* ib, int blkno, ImgHeadBlk* ihb, int* pstatus) {
  write_image(run_settings(pcb, ib).writer, pcb, ib, blkno, ihb, pstatus);
}

int ImageIsNew(int blkno, ImgHeadBlk* ihb) {
  return ihb[blkno].ActualLoopCount < 1;
}

int ImageIsFirst(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb) {
  const ImgBlk* ib = pcb->ib;
  const bool first = ib[blkno].First.V == ihb[blkno].ImNum;
  if (blkno == 0 && file_loop_of(ib, pcb->ImgBlkLen).multi2single)
    return first && ib[0].FFirst.V == ib[0].FileNumber;
  return first;
}

int ImageIsLast(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb) {
  const ImgBlk* ib = pcb->ib;
  const bool last = ib[blkno].Last.V == ihb[blkno].ImNum || ib[blkno].Inc.V == 0;
  if (blkno == 0 && file_loop_of(ib, pcb->ImgBlkLen).multi2single &&
      ib[0].FLast.V != ib[0].FileNumber)
    return last && ib[0].FInc.V == 0;
  return last;
}

int image_to_write(CmdBlk* pcb, ImgBlk* ib, int blkno, ImgHeadBlk* ihb, long floop, long floopmax,
                   long loop, long loopmax) {
  if (blkno != 0) return 0;
  const bool last_pass_of_last_file = loop == loopmax && floop == floopmax;
  if (!pcb->Add.I) {
    if (ib[0].Inc.V != 0) return 1;
    return loop == loopmax && (ib[0].FInc.V != 0 || floop == floopmax);
  }
  const long n = pcb->Add.V;
  if (n == 0 || ihb[0].LoopCount < n) return last_pass_of_last_file;
  return 1;
}
