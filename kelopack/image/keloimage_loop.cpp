// The image loop: an outer loop over file numbers (numbered file names) and an
// inner loop over image numbers. Each pass reads the input images into their
// header blocks, creates the output image from the first input as template,
// calls the per-image routine and writes the output when it is complete.
// Block 0 is the output, blocks 1 and up are the inputs.
#include "keloimage.hpp"

#include "filename.hpp"
#include "ipol.hpp"
#include "keloerror.hpp"
#include "kelooption.hpp"
#include "keloreplacekey.hpp"
#include "numio.hpp"
#include "sx.hpp"
#include "vifio.hpp"
#include "workers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* ModuleName = "KeloImage";
constexpr int FileNameLen = IO_len;

int KeloImageLoop_single2multi = 0;
int KeloImageLoop_multi2single = 0;

// Output files opened by the loop: whether this run created each one, how
// many images it wrote into it and the last one. A run that fails removes the
// files it created and wrote nothing into.
struct OutputFile {
  std::string pattern; // as in ImageBlock::FileName
  std::string full;    // the name opened
  bool created = false;
  long written = 0;
  long last_image = 0;
};
std::vector<OutputFile> KeloImageLoop_outputs;

// SIGINT, SIGTERM or SIGHUP (the terminal went away) received while the loop
// runs: the image in work is finished and the files are closed as at a
// normal end. A second signal ends the process at once.
volatile std::sig_atomic_t KeloImageLoop_signal = 0;

extern "C" void on_interrupt(int signo) {
  if (KeloImageLoop_signal) {
    std::signal(signo, SIG_DFL);
    std::raise(signo);
    return;
  }
  KeloImageLoop_signal = signo;
}

// Installs the interrupt handler for the lifetime of the loop.
class InterruptGuard {
public:
  InterruptGuard() {
    KeloImageLoop_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    sigaction(SIGHUP, &action, &old_hup_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
};

// How the loop reports its work (ImageLoopQuiet, ImageLoopProgress).
int KeloImageLoop_quiet = 0;
KeloProgressFunction KeloImageLoop_progress = nullptr;

// Requested input images that were not in their files, in runs, for the
// report at the end of the loop.
struct MissingRun {
  std::string file;
  long first = 0, last = 0;
  long inc = 1;            // step between the numbers of the run
  bool whole_file = false; // the file itself is not there
};
std::vector<MissingRun> KeloImageLoop_missing;

void note_missing(const char* file, long first, long last, long inc = 1) {
  if (inc < 0) inc = -inc;
  if (inc > 1) {
    KeloImageLoop_missing.push_back({file, first, last, inc, false});
    return;
  }
  if (!KeloImageLoop_missing.empty()) {
    MissingRun& previous = KeloImageLoop_missing.back();
    // A run continues while numbers follow one another in one file.
    if (previous.file == file && !previous.whole_file && previous.inc == 1 &&
        (previous.last + 1 == first || previous.last - 1 == first)) {
      previous.last = last;
      return;
    }
  }
  KeloImageLoop_missing.push_back({file, first, last, 1, false});
}

// An input file of the run that is not there, noted once.
void note_missing_file(const char* file) {
  for (const MissingRun& r : KeloImageLoop_missing)
    if (r.whole_file && r.file == file) return;
  KeloImageLoop_missing.push_back({file, 0, 0, 1, true});
}

long images_in_run(const MissingRun& r) {
  const __int128 span = static_cast<__int128>(r.last) - r.first;
  return static_cast<long>((span < 0 ? -span : span) / r.inc + 1);
}

void report_missing() {
  if (KeloImageLoop_missing.empty()) return;
  long images = 0, files = 0;
  std::fprintf(stderr, "WARNING: Requested input images that are missing:");
  for (std::size_t i = 0; i < KeloImageLoop_missing.size(); ++i) {
    const MissingRun& r = KeloImageLoop_missing[i];
    const bool same_file = i > 0 && KeloImageLoop_missing[i - 1].file == r.file &&
                           !KeloImageLoop_missing[i - 1].whole_file && !r.whole_file;
    std::fprintf(stderr, "%s", same_file ? "," : i > 0 ? ";" : "");
    if (!same_file) std::fprintf(stderr, " %s", r.file.c_str());
    if (r.whole_file) {
      std::fprintf(stderr, " (no such file)");
      ++files;
      continue;
    }
    images += images_in_run(r);
    if (r.first == r.last)
      std::fprintf(stderr, " %ld", r.first);
    else if (r.inc > 1)
      std::fprintf(stderr, " %ld to %ld by %ld", r.first, r.last, r.inc);
    else
      std::fprintf(stderr, " %ld to %ld", r.first, r.last);
  }
  std::fprintf(stderr, " (");
  if (images) std::fprintf(stderr, "%ld image%s", images, images == 1 ? "" : "s");
  if (images && files) std::fprintf(stderr, ", ");
  if (files) std::fprintf(stderr, "%ld file%s", files, files == 1 ? "" : "s");
  std::fprintf(stderr, ")\n");
}

OutputFile* output_record(const char* pattern) {
  for (OutputFile& f : KeloImageLoop_outputs)
    if (f.pattern == pattern) return &f;
  return nullptr;
}

void note_output_opened(const char* pattern, const char* full, bool existed) {
  if (output_record(pattern)) return;
  KeloImageLoop_outputs.push_back({pattern, full, !existed, 0, 0});
}

void note_image_written(const char* pattern, long image) {
  if (OutputFile* f = output_record(pattern)) {
    ++f->written;
    f->last_image = image;
  }
}

// After a failure or an interrupt: an output file that this run created and
// that holds no image of it is removed; files that existed stay.
void remove_unwritten_outputs() {
  for (const OutputFile& f : KeloImageLoop_outputs)
    if (f.created && f.written == 0) std::remove(f.full.c_str());
}

bool has_mode(long mode, long bits) {
  return (mode & bits) != 0;
}
bool no_file_access(long mode) {
  return has_mode(mode, IO_DontReadWrite | IO_Dummy);
}

void enter(CmdBlk* pcb, const char* routine, int blkno, const char* message = nullptr) {
  SetKeloError(ModuleName, routine, message);
  if (pcb->TestBit) std::printf(" %s (blkno = %d)\n", routine, blkno);
}

void record_vif_error(int errval) {
  SetKeloErrorExternal(errval, ReportKeloImageError);
}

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

// Interpolation settings for the whole process, from the options "aa" and "vw".
void set_interpolation(CmdBlk* pcb) {
  Ipolmode(pcb->AntiAliased.V ? IPOL_ANTIALIASED : IPOL_NORMAL);
  Ipolweight(pcb->VarianceWeight.V ? IPOL_WEIGHTED : IPOL_EQUAL);
  if (pcb->TestBit > 1)
    std::printf("Interpolation mode is set to %s.\n", Ipolmode2str(Ipolmode(0)));
}

// Loop count of a range: no limit (-1) for increment 0, else at least 1.
long loop_count(long first, long last, long inc) {
  if (inc == 0) return -1;
  const long quotient = (last - first) / inc;
  return quotient < 0 ? 1 : quotient + 1;
}

long smallest_positive(const std::vector<long>& counts) {
  long smallest = 0;
  for (long c : counts)
    if (c > 0 && (smallest == 0 || c < smallest)) smallest = c;
  return smallest > 0 ? smallest : 1;
}

// A value of an image block that is written back when it was not given.
void default_long(IO_long& value, long fallback) {
  if (!value.I) value.V = fallback;
}

// File name of a block after key replacement; prints the error line on failure.
bool block_file_name(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, char* buffer, int* pstatus) {
  linekeyvalue(buffer, FileNameLen, ib[blkno].Name.V, 1, pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) {
    std::fprintf(stderr, "ERROR (ImgBlk[% d]): key replacement failed in >>%s<<.\n", blkno,
                 ib[blkno].Name.V);
    return false;
  }
  return true;
}

// Closes and frees a block and opens the file that its name gives.
// Returns false when the loop must stop: a failure, or a missing file with allneeded.
bool reopen_block(CmdBlk* pcb, ImgBlk* ib, int blkno, const char* fname, long file_number,
                  ImgHeadBlk* ihb, int allneeded, int* pstatus) {
  CloseImageFile(pcb, ib, blkno, pstatus);
  if (*pstatus != Success) return false;
  FreeImage(pcb, blkno, ihb);
  OpenImageFile(pcb, ib, blkno, fname, file_number, ib[blkno].OpenMode.V, pstatus);
  if (*pstatus == FileNotFound) {
    if (blkno > 0) note_missing_file(ib[blkno].FileName);
    *pstatus = Success;
    return !allneeded;
  }
  return *pstatus == Success;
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

// Full name of a block's file for a file number, without header values.
std::string expanded_file_name(CmdBlk* pcb, ImgBlk* ib, int blkno, long file_number) {
  int status = Success;
  char replaced[FileNameLen], parameter[FileNameLen], pattern[FileNameLen], full[FileNameLen];
  linekeyvalue(replaced, sizeof replaced, ib[blkno].Name.V, 1, pcb, ib, nullptr, 1, &status);
  if (status != Success || !filename_parameter(parameter, sizeof parameter, replaced, 0) ||
      !filename_pattern(pattern, sizeof pattern, parameter, file_number) ||
      !filename_full(full, sizeof full, pattern))
    return {};
  return full;
}

// The file numbers a block runs through, at most limit of them.
std::vector<long> file_numbers(const ImgBlk& b, long limit) {
  std::vector<long> numbers;
  const long count = loop_count(b.FFirst.V, b.FLast.V, b.FInc.V);
  const long n = count < 0 ? 1 : std::min(count, limit);
  for (long i = 0, number = b.FFirst.V; i < n; ++i, number += b.FInc.V)
    numbers.push_back(number);
  return numbers;
}

using Identity = std::pair<unsigned long long, unsigned long long>;

bool identity_of(const std::string& name, Identity& id) {
  struct stat st;
  if (name.empty() || ::stat(name.c_str(), &st) != 0) return false;
  id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

// An output file that is also an input file is refused before anything is
// opened for writing: truncating or rewriting it would destroy the input.
// Files are compared by device and inode, so that every name of one file
// (relative, absolute, symbolic or hard link) is caught.
bool output_differs_from_inputs(CmdBlk* pcb, ImgBlk* ib, int* pstatus) {
  const long mode = ib[0].OpenMode.V;
  if (has_mode(mode, IO_FileProtect | IO_DontOpen | IO_Dummy | IO_DontReadWrite)) return true;
  constexpr long MaxFileNumbers = 100000;
  std::vector<std::pair<Identity, std::pair<int, std::string>>> inputs;
  for (int blkno = 1; blkno < pcb->ImgBlkLen; ++blkno) {
    const bool numbered = filename_has_pattern(ib[blkno].Name.V) != 0;
    for (long number : numbered ? file_numbers(ib[blkno], MaxFileNumbers)
                                : std::vector<long>{ib[blkno].FFirst.V}) {
      const std::string name = expanded_file_name(pcb, ib, blkno, number);
      Identity id;
      if (identity_of(name, id)) inputs.push_back({id, {blkno, name}});
    }
  }
  if (inputs.empty()) return true;
  const bool numbered = filename_has_pattern(ib[0].Name.V) != 0;
  for (long number :
       numbered ? file_numbers(ib[0], MaxFileNumbers) : std::vector<long>{ib[0].FFirst.V}) {
    const std::string name = expanded_file_name(pcb, ib, 0, number);
    Identity id;
    if (!identity_of(name, id)) continue;
    for (const auto& [input_id, input] : inputs) {
      if (input_id != id) continue;
      std::fprintf(
          stderr,
          "ERROR: The output file >>%s<< (%s) is the input file >>%s<< (%s): writing it would "
          "destroy the input. Choose another output file.\n",
          ib[0].Name.V, name.c_str(), ib[input.first].Name.V, input.second.c_str());
      *pstatus = FileProtected;
      return false;
    }
  }
  return true;
}

// Runs one step of the loop; an allocation that fails anywhere inside it
// (a size no check foresaw) ends the run like any other failure, with
// NotEnoughMemoryAvailable and the files closed, instead of aborting it.
template <class Step> void within_memory(int* pstatus, Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    SetKeloErrorMessage("An allocation failed: not enough memory");
    *pstatus = NotEnoughMemoryAvailable;
  } catch (const std::length_error&) {
    SetKeloErrorMessage("An array larger than the address space was asked for");
    *pstatus = NotEnoughMemoryAvailable;
  }
}

// Closes every file after a failure without touching the error report: the
// images written so far stay readable (a compressed output is compressed).
void close_after_failure(CmdBlk* pcb, ImgBlk* ib) {
  for (int blkno = 0; blkno < pcb->ImgBlkLen; ++blkno) {
    int can_close = 0, status = Success;
    if (ib[blkno].Stream >= 0 && !has_mode(ib[blkno].StreamOpenMode, IO_DontOpen | IO_Dummy))
      can_close = StreamCanBeClosed(pcb, ib, blkno, &status);
    if (can_close) {
      int errval = 0, vifstatus = 0;
      vif_close_data_file(ib[blkno].Stream, &errval, &vifstatus);
    }
    ib[blkno].Stream = -1;
    ib[blkno].FileName[0] = '\0';
  }
}

const char* signal_name(int signo) {
  return signo == SIGINT    ? "SIGINT"
         : signo == SIGTERM ? "SIGTERM"
         : signo == SIGHUP  ? "SIGHUP"
                            : "a signal";
}

void report_interrupt() {
  const OutputFile* last = nullptr;
  for (const OutputFile& f : KeloImageLoop_outputs)
    if (f.written) last = &f;
  if (last)
    std::fprintf(stderr, "Interrupted by %s: the last image written is image %ld of %s\n",
                 signal_name(KeloImageLoop_signal), last->last_image, last->full.c_str());
  else
    std::fprintf(stderr, "Interrupted by %s: no image was written\n",
                 signal_name(KeloImageLoop_signal));
}

// Variances asked for (+var) of an input without a variance array start at 0,
// which is seldom what a user means: said once per run.
void warn_missing_variance(CmdBlk* pcb, int blkno, long image, const char* file) {
  static bool warned = false;
  if (warned || !pcb->CreateVariance.I) return;
  warned = true;
  std::fprintf(
      stderr,
      "WARNING: Image %ld of %s has no variance array: its variances start at 0. Give them "
      "with an expression, for example -i%derr _i%dval for counting statistics.\n",
      image, file, blkno, blkno);
}

// Number of passes, from the current one on, in which input 1 holds no
// image: a run of missing image numbers is passed over in one step (and one
// line) instead of one pass per number, so that a range between two distant
// image numbers ends. 0 where it cannot be told safely: the file name
// depends on the numbers, the output collects passes, the file is damaged.
long missing_run(CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb, int allneeded, long num, long inc,
                 long passes_left) {
  if (!allneeded || pcb->ImgBlkLen < 2 || inc == 0) return 0;
  const ImgBlk& in = ib[1];
  if (in.Stream < 0 || no_file_access(in.StreamOpenMode) || std::strchr(in.Name.V, '[')) return 0;
  if (!ImageIsNew(0, ihb) || (ihb[1].I && ihb[1].ImNum == num)) return 0;
  long next = 0;
  int errval = 0, vifstatus = 0;
  const int found = vif_search_next_number(in.Stream, static_cast<int>(in.Memory.V), num, inc,
                                           &next, &errval, &vifstatus);
  if (vifstatus != 0) return 0;
  if (!found) return passes_left;
  const __int128 steps = (static_cast<__int128>(next) - num) / inc;
  return steps < passes_left ? static_cast<long>(steps) : passes_left;
}

// In a file whose scan stopped at a damaged part, images beyond the highest
// one found may lie in that part: the range then reaches one number further,
// where reading fails, instead of ending as if the file were complete.
void reach_into_damaged_part(const ImgBlk& in, long& high) {
  if (in.Stream < 0 || no_file_access(in.StreamOpenMode) || high == LONG_MAX) return;
  long next = 0;
  int errval = 0, vifstatus = 0;
  if (!vif_search_next_number(in.Stream, static_cast<int>(in.Memory.V), high + 1, 1, &next, &errval,
                              &vifstatus) &&
      errval == BadDataBlock)
    ++high;
}

void print_missing_run(const ImgBlk& block, long first, long last) {
  if (KeloImageLoop_quiet) return;
  const char* what = has_mode(block.StreamOpenMode, IO_DontReadData)
                         ? "Reading header: %s, Image : %ld to %ld"
                         : "Reading image: %s, Image : %ld to %ld";
  std::printf(what, block.FileName, first, last);
  if (block.Memory.V != 1) std::printf(", Memory : %ld", block.Memory.V);
  std::printf(" missing\n");
}

} // namespace

int KeloInterruptSignal() {
  return KeloImageLoop_signal;
}

int ImageLoopQuiet(int quiet) {
  if (quiet >= 0) KeloImageLoop_quiet = quiet ? 1 : 0;
  return KeloImageLoop_quiet;
}

void ImageLoopProgress(KeloProgressFunction function) {
  KeloImageLoop_progress = function;
}

int Single2Multi() {
  return KeloImageLoop_single2multi;
}
int Multi2Single() {
  return KeloImageLoop_multi2single;
}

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

int reopen_image_file(const char* fname_full, const char* mode, int* pstatus) {
  int errval = 0, vifstatus = 0;
  int stream = vif_search_stream(fname_full, mode, &errval, &vifstatus);
  record_vif_error(errval);
  if (vifstatus == 0 && stream >= 0) {
    *pstatus = Success;
    return stream;
  }
  stream = vif_open_data_file(fname_full, mode, &errval, &vifstatus);
  record_vif_error(errval);
  *pstatus = vifstatus == 0 ? Success : vifstatus;
  return vifstatus == 0 ? stream : -1;
}

void OpenImageFile(CmdBlk* pcb, ImgBlk* ib, int blkno, const char* fname, long FileNumber,
                   long OpenMode, int* pstatus) {
  char message[FileNameLen];
  std::snprintf(message, sizeof message, "%s", fname ? fname : "");
  enter(pcb, "OpenImageFile", blkno, message);
  *pstatus = Success;
  if (pcb->TestBit > 2) vifio_debug(1);

  char parameter[FileNameLen], pattern[FileNameLen], full[FileNameLen];
  if (!fname || !filename_parameter(parameter, sizeof parameter, fname, 0) ||
      !filename_pattern(pattern, sizeof pattern, parameter, FileNumber) ||
      !filename_full(full, sizeof full, pattern)) {
    *pstatus = FileNameError;
    return;
  }

  vif_general_block(static_cast<int>(pcb->GeneralBlock.V));
  vif_set_datavalueoffset(pcb->OutputDataValueOffset.V);
  vif_set_datatype(pcb->OutputDataType.V);
  if (pcb->BslInputByteOrder.I && (pcb->BslInputByteOrder.V == 1 || pcb->BslInputByteOrder.V == 2))
    vif_set_bsl_input_byteorder(pcb->BslInputByteOrder.V);
  if (pcb->MaxLineWidth.I)
    vif_set_max_line_width(static_cast<int>(std::max(0L, pcb->MaxLineWidth.V)));
  if (pcb->MinHeaderSize.I)
    vif_set_minimumheadersize(static_cast<unsigned long>(std::max(0L, pcb->MinHeaderSize.V)));

  if (!std::strcmp(full, DUMMYFILENAME)) OpenMode |= IO_Dummy;
  ImgBlk& block = ib[blkno];
  block.StreamOpenMode = OpenMode;
  if (block.Stream >= 0) {
    *pstatus = FileAlreadyOpened;
    return;
  }
  block.FileNumber = FileNumber;
  std::snprintf(block.FileName, sizeof block.FileName, "%s", pattern);
  if (has_mode(OpenMode, IO_DontOpen | IO_Dummy)) return;

  const char* mode;
  if (has_mode(OpenMode, IO_Old)) {
    if (!filename_exists(full)) {
      *pstatus = FileNotFound;
      return;
    }
    mode = has_mode(OpenMode, IO_FileProtect) ? "read" : "old";
  } else if (has_mode(OpenMode, IO_New)) {
    mode = "new";
  } else {
    mode = has_mode(OpenMode, IO_FileProtect) ? "read" : "any";
  }
  const bool existed = filename_exists(full) != 0;
  block.Stream = reopen_image_file(full, mode, pstatus);
  if (blkno == 0 && *pstatus == Success && std::strcmp(mode, "read") != 0)
    note_output_opened(pattern, full, existed);
}

int AlreadyOpened(CmdBlk* /*pcb*/, ImgBlk* ib, int blkno, const char* fname, long FileNumber,
                  int* pstatus) {
  *pstatus = Success;
  if (ib[blkno].Stream < 0) return 0;
  char parameter[FileNameLen], pattern[FileNameLen];
  if (!filename_parameter(parameter, sizeof parameter, fname, 0) ||
      !filename_pattern(pattern, sizeof pattern, parameter, FileNumber))
    return 0;
  return filename_compare(pattern, ib[blkno].FileName) == 0;
}

int StreamCanBeClosed(CmdBlk* pcb, ImgBlk* ib, int blkno, int* pstatus) {
  *pstatus = Success;
  const int stream = ib[blkno].Stream;
  if (stream < 0) return 0;
  for (int other = 0; other < pcb->ImgBlkLen; ++other)
    if (other != blkno && ib[other].Stream == stream) return 0;
  return 1;
}

void CloseImageFile(CmdBlk* pcb, ImgBlk* ib, int blkno, int* pstatus) {
  enter(pcb, "CloseImageFile", blkno);
  *pstatus = Success;
  ImgBlk& block = ib[blkno];
  int can_close = 0;
  if (!has_mode(block.StreamOpenMode, IO_DontOpen | IO_Dummy))
    can_close = StreamCanBeClosed(pcb, ib, blkno, pstatus);
  if (can_close) {
    int errval = 0, vifstatus = 0;
    vif_close_data_file(block.Stream, &errval, &vifstatus);
    record_vif_error(errval);
    if (vifstatus) *pstatus = vifstatus;
  }
  block.Stream = -1;
  block.FileName[0] = '\0';
}

void kelo_close_all_images(CmdBlk* pcb, ImgBlk* ib, int* pstatus) {
  *pstatus = Success;
  for (int blkno = 0; blkno < pcb->ImgBlkLen; ++blkno) {
    CloseImageFile(pcb, ib, blkno, pstatus);
    if (*pstatus != Success) return;
  }
}

void SearchMinMaxImage(CmdBlk* pcb, ImgBlk* ib, int blkno, long* pMinImage, long* pMaxImage,
                       int* pstatus) {
  enter(pcb, "SearchMinMaxImage", blkno);
  *pstatus = Success;
  if (no_file_access(ib[blkno].StreamOpenMode) || ib[blkno].Stream < 0) {
    *pMinImage = 1;
    *pMaxImage = 0;
    return;
  }
  int errval = 0, vifstatus = 0;
  if (!vif_search_minmax_number(ib[blkno].Stream, static_cast<int>(ib[blkno].Memory.V), pMinImage,
                                pMaxImage, &errval, &vifstatus)) {
    // An empty memory is an empty range.
    *pMinImage = 1;
    *pMaxImage = 0;
    return;
  }
  record_vif_error(errval);
  reach_into_damaged_part(ib[blkno], *pMaxImage);
}

namespace {

// Fills an image array with a value, on all threads for a large one.
void fill_array(ImageArray& array, float value) {
  float* const data = array.data();
  workers_for_range(array.size(), [&](std::size_t begin, std::size_t end) {
    std::fill(data + begin, data + end, value);
  });
}

} // namespace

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
  set_interpolation(pcb);
  ImgHeadBlk& b = ihb[blkno];
  const int found = read_image_header(pcb, ib, blkno, num, ihb, pstatus);
  if (!found) return 0;
  if (*pstatus != Success) return 1;

  const long mode = ib[blkno].StreamOpenMode;
  const long memory = ib[blkno].Memory.V;
  int simulate = 0;
  if (DontRead || has_mode(mode, IO_DontReadData | IO_DontReadWrite)) {
    simulate = 1;
  } else if (has_mode(mode, IO_Dummy)) {
    alloc_image_memory(pcb, b.Dim, &b, b.Dummy.V, 1, pcb->CreateVariance.V != 0, 0.0f, 1, pstatus);
    if (*pstatus != Success) return 1;
  } else {
    int errval = 0, vifstatus = 0;
    const int stream = b.Stream;
    bool read_variance = false;
    if (pcb->CreateVariance.V && memory > 0) {
      read_variance =
          vif_test_header(stream, b.ImNum, static_cast<int>(-memory), &errval, &vifstatus) == 1;
      record_vif_error(errval);
      if (read_variance) {
        std::vector<long> vdim;
        vif_read_data_dimension(stream, b.ImNum, static_cast<int>(-memory), &vdim, nullptr, &errval,
                                &vifstatus);
        record_vif_error(errval);
        if (vifstatus) {
          *pstatus = vifstatus;
          return 1;
        }
        if (vdim.size() < 3 || vdim[0] != 2 || vdim[1] != b.Dim[1] || vdim[2] != b.Dim[2]) {
          std::fprintf(stderr,
                       "ERROR: Dimensions of data array and variance array are different\n");
          std::fprintf(stderr, "           %ldd data array[ %ld, %ld]\n", b.Dim[0], b.Dim[1],
                       b.Dim[2]);
          std::fprintf(stderr, "       %ldd variance array[ %ld, %ld]\n",
                       vdim.empty() ? 0 : vdim[0], vdim.size() > 1 ? vdim[1] : 0,
                       vdim.size() > 2 ? vdim[2] : 0);
          *pstatus = Failed;
          return 1;
        }
      }
    }
    if (pcb->CreateVariance.V && memory > 0 && !read_variance && !b.ErrVal.I)
      warn_missing_variance(pcb, blkno, b.ImNum, ib[blkno].FileName);
    if (!file_holds_array(stream, b.ImNum, memory, pstatus)) return 1;
    if (read_variance && !file_holds_array(stream, b.ImNum, -memory, pstatus)) return 1;
    alloc_image_memory(pcb, b.Dim, &b, 0.0f, 0, pcb->CreateVariance.V != 0, 0.0f, !read_variance,
                       pstatus);
    if (*pstatus != Success) return 1;
    if (!b.Data.empty()) {
      std::vector<long> dim{2, b.Dim[1], b.Dim[2]};
      size_t size = b.ImgByteLen;
      void* data = b.Data.data();
      vif_read_data(stream, b.ImNum, static_cast<int>(memory), &dim, &size, &data, 9, &errval,
                    &vifstatus);
      record_vif_error(errval);
      if (vifstatus) {
        *pstatus = vifstatus;
        return 1;
      }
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
        return 1;
      }
      // The library may hand back its own buffer: take the values over.
      if (data != b.Data.data()) std::memcpy(b.Data.data(), data, b.ImgByteLen);
      if (read_variance) {
        size = b.ImgByteLen;
        data = b.VarDat.data();
        vif_read_data(stream, b.ImNum, static_cast<int>(-memory), &dim, &size, &data, 9, &errval,
                      &vifstatus);
        record_vif_error(errval);
        if (vifstatus) {
          *pstatus = vifstatus;
          return 1;
        }
        if (data != b.VarDat.data()) std::memcpy(b.VarDat.data(), data, b.ImgByteLen);
      }
    }
  }

  condition_2d(&b, b.MinClip, b.MaxClip, b.Gnaw[1], b.Gnaw[2], b.Bin[1], b.Bin[2], b.Val, b.ErrVal,
               b.Factor, b.Const, ib[blkno].Ave, 0, simulate, pcb->TestBit, pstatus);
  if (*pstatus != Success) return 1;
  b.I = 1;
  return 1;
}

int ReadImage(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb, int* pstatus) {
  enter(pcb, "ReadImage", blkno);
  return read_kelo_image(pcb, ib, blkno, num, ihb, 0, pstatus);
}

int ReadImageHeader(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb, int* pstatus) {
  enter(pcb, "ReadImageHeader", blkno);
  return read_kelo_image(pcb, ib, blkno, num, ihb, 1, pstatus);
}

void NewImage(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb, ImgHeadBlk* templ,
              KeloImageFunction InitFunction, int* pstatus) {
  enter(pcb, "NewImage", blkno, ib[blkno].FileName);
  set_interpolation(pcb);
  const int var = pcb->CreateVariance.V && ib[blkno].Memory.V > 0;
  new_image_header(pcb, ib, blkno, num, ihb, templ, InitFunction, pstatus);
  if (*pstatus != Success || has_mode(ib[blkno].StreamOpenMode, IO_DontReadData)) return;
  ImgHeadBlk& b = ihb[blkno];
  if (blkno == 0 && !output_image_can_be_written(pcb, b, pstatus)) return;
  alloc_image_memory(pcb, b.Dim, &b, b.Dummy.V, 1, var, VarDummy, 1, pstatus);
}

void WriteImage(CmdBlk* pcb, ImgBlk* ib, int blkno, ImgHeadBlk* ihb, int* pstatus) {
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
    vif_set_datacompression(pcb->OutputCompression.V);
    vif_write_data(b.Stream, b.ImNum, chain, dim, data, 9, &errval, &vifstatus);
    vif_set_datacompression(1);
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

int ImageIsNew(int blkno, ImgHeadBlk* ihb) {
  return ihb[blkno].ActualLoopCount < 1;
}

int ImageIsFirst(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb) {
  const ImgBlk* ib = pcb->ib;
  const bool first = ib[blkno].First.V == ihb[blkno].ImNum;
  if (blkno == 0 && KeloImageLoop_multi2single) return first && ib[0].FFirst.V == ib[0].FileNumber;
  return first;
}

int ImageIsLast(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb) {
  const ImgBlk* ib = pcb->ib;
  const bool last = ib[blkno].Last.V == ihb[blkno].ImNum || ib[blkno].Inc.V == 0;
  if (blkno == 0 && KeloImageLoop_multi2single && ib[0].FLast.V != ib[0].FileNumber)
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

int kelo_open_all_images(CmdBlk* pcb, ImgBlk* ib, long* FNum, ImgHeadBlk* ihb, int allneeded,
                         int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  for (int i = 1; i <= imax; ++i) {
    const int blkno = i % imax; // inputs first, the output last
    ImgBlk& block = ib[blkno];
    if (!block.OpenMode.I)
      std::fprintf(stderr, "WARNING (ImgBlk[% d]) : opening mode missing\n", blkno);
    if (!(block.OpenMode.I && has_mode(block.OpenMode.V, IO_DontOpen)) && pcb->TestBit &&
        !block.Name.I)
      std::printf("INFO (ImgBlk[% d]) : using default file name >>%s<<\n", blkno, block.Name.V);

    char fname[FileNameLen];
    if (!block_file_name(pcb, ib, blkno, nullptr, fname, pstatus)) return 0;
    const bool output_in_use = blkno == 0 && ihb[0].I;
    if (!AlreadyOpened(pcb, ib, blkno, fname, FNum[blkno], pstatus) && !output_in_use) {
      if (!reopen_block(pcb, ib, blkno, fname, FNum[blkno], ihb, allneeded, pstatus)) return 0;
    }
    if (pcb->TestBit)
      std::printf("ib[%d].FileName = %s (stream = %d) opened\n", blkno, block.FileName,
                  block.Stream);
  }
  *pstatus = Success;
  return 1;
}

int kelo_read_all_images(CmdBlk* pcb, ImgBlk* ib, long* FNum, long* Num, ImgHeadBlk* ihb,
                         int allneeded, int* pstatus) {
  for (int blkno = 1; blkno < pcb->ImgBlkLen; ++blkno) {
    ImgBlk& block = ib[blkno];
    char fname[FileNameLen];
    if (!block_file_name(pcb, ib, blkno, Num, fname, pstatus)) return 0;
    if (!AlreadyOpened(pcb, ib, blkno, fname, FNum[blkno], pstatus)) {
      if (!reopen_block(pcb, ib, blkno, fname, FNum[blkno], ihb, allneeded, pstatus)) return 0;
    }
    if (pcb->TestBit)
      std::printf("ib[%d].FileName = %s (stream = %d) opened\n", blkno, block.FileName,
                  block.Stream);

    ImgHeadBlk& b = ihb[blkno];
    if (b.I && b.ImNum != Num[blkno]) FreeImage(pcb, blkno, ihb);
    if (b.I) continue; // already held

    // The line is printed whole once the image is read: a warning of the
    // read then comes before it instead of in the middle of it.
    const bool quiet = no_file_access(block.StreamOpenMode) || KeloImageLoop_quiet;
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
    const int found = ReadImage(pcb, ib, blkno, Num, ihb, pstatus);
    if (!found) {
      if (!KeloImageLoop_quiet) std::printf("%s missing\n", line.c_str());
      note_missing(block.FileName, Num[blkno], Num[blkno]);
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

namespace {

// Image numbers asked for beyond the last (or before the first, counting
// down) image of the input file: the range is cut to the file, and the
// numbers cut off are reported as missing images after the passes.
struct BeyondRun {
  bool any = false;
  long from = 0, to = 0, inc = 1;
};

BeyondRun beyond_last(const ImgBlk& in, long first, long asked, long inc, long low, long high) {
  if (inc == 0 || in.Stream < 0 || no_file_access(in.StreamOpenMode) || low > high) return {};
  const __int128 step = inc, start = first, end = asked;
  const __int128 bound = inc > 0 ? high : low;
  if (inc > 0 ? end <= bound : end >= bound) return {};
  // The first number of the sequence past the file's range, and the last asked.
  // A first number already past the range still makes one pass, which
  // reports it: the run noted here starts after it.
  __int128 k = (bound - start) / step + 1;
  if (k < 1) k = 1;
  const __int128 from = start + k * step;
  const __int128 to = start + ((end - start) / step) * step;
  if (inc > 0 ? from > to : from < to) return {};
  return {true, static_cast<long>(from), static_cast<long>(to), inc};
}

// The output numbers of a run must stay within the range of a long: a number
// that wrapped round would overwrite or scatter images.
bool output_numbers_fit(const ImgBlk& out, long first, long inc, long passes, int* pstatus) {
  if (passes <= 1 || inc == 0) return true;
  const __int128 last = static_cast<__int128>(first) + static_cast<__int128>(passes - 1) * inc;
  if (last >= LONG_MIN && last <= LONG_MAX) return true;
  std::fprintf(stderr,
               "ERROR: The output image numbers of %s from %ld in steps of %ld go beyond %ld "
               "within the %ld images of the run\n",
               out.Name.V, first, inc, inc > 0 ? LONG_MAX : LONG_MIN, passes);
  SetKeloError(ModuleName, "ImageLoop", out.Name.V);
  *pstatus = IntegerOverflow;
  return false;
}

// Image numbers of one file loop: First, Last and Inc of every block, with
// the defaults written back into the image blocks. The input (block 1) takes
// its range from the file; the output and further inputs follow it.
struct ImageNumbers {
  std::vector<long> First, Last, Inc;
  BeyondRun beyond; // input numbers cut off at the end of the file
};

bool image_numbers(CmdBlk* pcb, ImgBlk* ib, int allneeded, ImageNumbers& n, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  n.First.assign(imax, 0), n.Last.assign(imax, 0), n.Inc.assign(imax, 0);
  if (imax == 1) {
    default_long(ib[0].First, 1);
    default_long(ib[0].Last, 1);
    default_long(ib[0].Inc, 1);
    n.First[0] = ib[0].First.V, n.Last[0] = ib[0].Last.V, n.Inc[0] = ib[0].Inc.V;
    return true;
  }
  long low = 1, high = 0;
  SearchMinMaxImage(pcb, ib, 1, &low, &high, pstatus);
  if (*pstatus != Success) return false;
  ImgBlk& in = ib[1];
  default_long(in.Inc, 1);
  n.Inc[1] = in.Inc.V;
  long first_default = low, last_default = high;
  if (n.Inc[1] < 0) std::swap(first_default, last_default);
  default_long(in.First, first_default);
  default_long(in.Last, last_default);
  n.First[1] = in.First.V;
  n.Last[1] = in.Last.V;
  if (allneeded) {
    const long asked = n.Last[1];
    n.Last[1] =
        n.Inc[1] > 0 ? std::min(n.Last[1], last_default) : std::max(n.Last[1], last_default);
    if (!in.Last.I) in.Last.V = n.Last[1];
    if (in.Last.I) n.beyond = beyond_last(in, n.First[1], asked, n.Inc[1], low, high);
  }
  default_long(ib[0].First, n.First[1]);
  default_long(ib[0].Last, n.Last[1]);
  default_long(ib[0].Inc, n.Inc[1]);
  default_long(ib[0].Memory, in.Memory.V);
  n.First[0] = ib[0].First.V, n.Last[0] = ib[0].Last.V, n.Inc[0] = ib[0].Inc.V;
  for (int blkno = 2; blkno < imax; ++blkno) {
    ImgBlk& b = ib[blkno];
    n.First[blkno] = b.First.I ? b.First.V : n.First[1];
    n.Last[blkno] = b.Last.I ? b.Last.V : n.Last[1];
    n.Inc[blkno] = b.Inc.I ? b.Inc.V : (b.Last.I ? n.Inc[1] : 0);
  }
  return true;
}

// Whether variances are carried in this pass, unless an option decided it:
// yes when an input variance expression is given or the input image has a
// variance array.
void decide_variance(CmdBlk* pcb, ImgBlk* ib, bool errval_is_set, const long* Num) {
  if (pcb->CreateVariance.I) return;
  if (errval_is_set) {
    pcb->CreateVariance.V = 1;
  } else if (pcb->ImgBlkLen > 1 && ib[1].Memory.V > 0 && ib[1].Stream >= 0 &&
             !no_file_access(ib[1].StreamOpenMode)) {
    int errval = 0, vifstatus = 0;
    pcb->CreateVariance.V = vif_test_header(ib[1].Stream, Num[1], static_cast<int>(-ib[1].Memory.V),
                                            &errval, &vifstatus) == 1 &&
                            vifstatus == 0;
  } else {
    pcb->CreateVariance.V = 0;
  }
}

// The common orientation of the images of this pass: that of the output
// option, else that of the first image read, else 1; 0 when not asked for.
bool common_orientation(CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb, long* Num, int firstblock,
                        int* pstatus) {
  if (pcb->CommonOrientation.I < 1) {
    pcb->CommonOrientation.V = 0;
  } else if (pcb->CommonOrientation.V == 0) {
    long orientation = 0;
    if (ib[0].Orientation.I) {
      orientation = longkeyvalue(ib[0].Orientation.V, pcb, ib, Num, 0, pstatus);
      if (*pstatus != Success) return false;
    }
    if (!orientation && firstblock) orientation = ihb[firstblock].Orientation.V;
    pcb->CommonOrientation.V = orientation ? orientation : 1;
    if (pcb->TestBit) std::printf("Common orientation is %ld\n", pcb->CommonOrientation.V);
  }
  return true;
}

// Opens the output file this pass writes to when it is not the open one, and
// creates the output image from the first image read. False when the loop
// ends (*pstatus tells whether as a failure).
bool new_output_image(CmdBlk* pcb, ImgBlk* ib, long* FNum, long* Num, ImgHeadBlk* ihb,
                      int firstblock, KeloImageFunction InitFunction, int allneeded, long loopmax,
                      int* pstatus) {
  char fname[FileNameLen];
  if (!block_file_name(pcb, ib, 0, Num, fname, pstatus)) return false;
  if (!AlreadyOpened(pcb, ib, 0, fname, FNum[0], pstatus)) {
    CloseImageFile(pcb, ib, 0, pstatus);
    if (*pstatus != Success) return false;
    FreeImage(pcb, 0, ihb);
    OpenImageFile(pcb, ib, 0, fname, FNum[0], ib[0].OpenMode.V, pstatus);
    if (*pstatus == FileNotFound) {
      *pstatus = Success;
      if (allneeded) return false;
    }
    if (*pstatus != Success) return false;
  }
  pcb->Cycles = ib[0].Inc.V != 0 ? 1 : loopmax;
  NewImage(pcb, ib, 0, Num, ihb, &ihb[firstblock], InitFunction, pstatus);
  return *pstatus == Success;
}

// A write of the output that failed (a full disk, an I/O error, the file
// size limit): the file is cut back to the end of the last complete image,
// so that it stays readable and can be appended to once there is room, and
// closed (a file compressed as a whole is compressed with the images it
// holds).
void cut_back_output(ImgBlk* ib, long image, long complete, int error) {
  OutputFile* record = output_record(ib[0].FileName);
  const std::string name = record ? record->full : ib[0].FileName;
  std::fprintf(stderr,
               "ERROR: Image %ld could not be written to %s: %s. The file is cut back to its "
               "last complete image.\n",
               image, name.c_str(), error ? std::strerror(error) : "write error");
  int errval = 0, vifstatus = 0;
  vif_close_data_file_at(ib[0].Stream, complete, &errval, &vifstatus);
  ib[0].Stream = -1;
  ib[0].FileName[0] = '\0';
}

// Finishes the output image and writes it.
bool write_output_image(CmdBlk* pcb, ImgBlk* ib, long* Num, ImgHeadBlk* ihb,
                        KeloImageFunction TermFunction, int* pstatus) {
  if (TermFunction) {
    TermFunction(pcb, Num, ihb, pstatus);
    if (*pstatus != Success) return false;
  }
  if (!no_file_access(ib[0].StreamOpenMode) && !KeloImageLoop_quiet)
    std::printf("Writing : %s, Image : %ld\n", ib[0].FileName, ihb[0].ImNum);
  const long complete = vif_data_file_end(ib[0].Stream);
  errno = 0;
  WriteImage(pcb, ib, 0, ihb, pstatus);
  if (*pstatus != Success) {
    const int error = errno;
    if (complete >= 0) cut_back_output(ib, ihb[0].ImNum, complete, error);
    return false;
  }
  note_image_written(ib[0].FileName, ihb[0].ImNum);
  if (!KeloImageLoop_quiet) std::printf("\n");
  pcb->CommonOrientation.V = 0;
  FreeImage(pcb, 0, ihb);
  pcb->Cycles = 0;
  return true;
}

void set_loop_numbers(ImgBlk* ib, int imax, const long* Num) {
  if (KeloImageLoop_single2multi) {
    for (int blkno = 1; blkno < imax; ++blkno)
      ib[blkno].LoopNumber = Num[blkno];
  } else if (!KeloImageLoop_multi2single) {
    for (int blkno = 0; blkno < imax; ++blkno)
      ib[blkno].LoopNumber = Num[blkno];
  } else {
    ib[0].LoopNumber = Num[0];
  }
}

} // namespace

void kelo_image_loop(CmdBlk* pcb, ImgBlk* ib, long* FNum, KeloImageFunction Function,
                     KeloImageFunction InitFunction, KeloImageFunction TermFunction, int allneeded,
                     ImgHeadBlk* ihb, long floop, long floopmax, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  ImageNumbers n;
  std::vector<long> maxloop, Num;
  try {
    maxloop.resize(imax);
    Num.resize(imax);
    if (pcb->TestBit > 1) sx_debug_set(pcb->TestBit > 3 ? 0x68 : pcb->TestBit > 2 ? 0x48 : 8);
    if (!image_numbers(pcb, ib, allneeded, n, pstatus)) return;
  } catch (const std::bad_alloc&) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  bool errval_is_set = false;
  for (int blkno = 0; blkno < imax; ++blkno)
    errval_is_set |= ib[blkno].ErrVal.I != 0;
  for (int blkno = 0; blkno < imax; ++blkno) {
    maxloop[blkno] = loop_count(n.First[blkno], n.Last[blkno], n.Inc[blkno]);
    Num[blkno] = n.First[blkno];
  }
  const long loopmax = smallest_positive(maxloop);
  const std::vector<long>& Inc = n.Inc;
  // An output range that is not given follows the input's passes.
  const long output_passes = imax > 1 && !ib[0].Last.I && maxloop[1] > 0 ? maxloop[1] : loopmax;
  if (!output_numbers_fit(ib[0], n.First[0], Inc[0], output_passes, pstatus)) return;
  // Passes of the whole run, for the progress: every file loop taken as long
  // as this one.
  const long passes_before = (floop - 1) * loopmax;
  const long passes_total = floopmax * loopmax;
  auto report_progress = [&](long loop) {
    if (KeloImageLoop_progress) KeloImageLoop_progress(passes_before + loop, passes_total);
  };

  for (long loop = 1; loop <= loopmax; ++loop) {
    if (const long run = missing_run(pcb, ib, ihb, allneeded, Num[1], Inc[1], loopmax - loop + 1);
        run > 1) {
      print_missing_run(ib[1], Num[1], Num[1] + (run - 1) * Inc[1]);
      note_missing(ib[1].FileName, Num[1], Num[1] + (run - 1) * Inc[1]);
      for (int blkno = 0; blkno < imax; ++blkno)
        ihb[blkno].LoopCount += run;
      report_progress(std::min(loop + run - 1, loopmax));
      if (run > loopmax - loop) break;
      for (int blkno = 0; blkno < imax; ++blkno)
        Num[blkno] += run * Inc[blkno];
      loop += run - 1;
      continue;
    }

    decide_variance(pcb, ib, errval_is_set, Num.data());
    kelo_read_all_images(pcb, ib, FNum, Num.data(), ihb, allneeded, pstatus);
    if (*pstatus != Success) return;

    bool allfound = true;
    int firstblock = 0;
    for (int blkno = 1; blkno < imax; ++blkno) {
      if (!ihb[blkno].I)
        allfound = false;
      else if (!firstblock)
        firstblock = blkno;
    }

    if (!common_orientation(pcb, ib, ihb, Num.data(), firstblock, pstatus)) return;
    kelo_tf_all_images(pcb, ib, ihb, pcb->CommonOrientation.V, pstatus);
    if (*pstatus != Success) return;
    set_loop_numbers(ib, imax, Num.data());

    if (allfound || (!allneeded && firstblock)) {
      if (!ihb[0].I && ihb[0].Data.empty() &&
          !new_output_image(pcb, ib, FNum, Num.data(), ihb, firstblock, InitFunction, allneeded,
                            loopmax, pstatus))
        return;
      SetKeloError(pcb->MainName, "Function", nullptr);
      Function(pcb, Num.data(), ihb, pstatus);
      if (*pstatus != Success) return;
      for (int blkno = 0; blkno < imax; ++blkno) {
        ++ihb[blkno].ActualLoopCount;
        ++ihb[blkno].LoopCount;
      }
    } else {
      for (int blkno = 0; blkno < imax; ++blkno)
        ++ihb[blkno].LoopCount;
    }

    if (!ImageIsNew(0, ihb) && image_to_write(pcb, ib, 0, ihb, floop, floopmax, loop, loopmax) &&
        !write_output_image(pcb, ib, Num.data(), ihb, TermFunction, pstatus))
      return;

    if (loop < loopmax) // past the last pass a number could leave the range of a long
      for (int blkno = 0; blkno < imax; ++blkno)
        Num[blkno] += Inc[blkno];
    report_progress(loop);
    // An interrupt stops the loop once no output image is in work.
    if (KeloImageLoop_signal && !ihb[0].I) {
      *pstatus = Interrupted;
      return;
    }
  }
  if (n.beyond.any) {
    print_missing_run(ib[1], n.beyond.from, n.beyond.to);
    note_missing(ib[1].FileName, n.beyond.from, n.beyond.to, n.beyond.inc);
  }
  *pstatus = Success;
}

namespace {

// Single file to many files (an output name with a pattern, inputs without),
// or many files to one (the other way round).
void choose_file_loop(CmdBlk* pcb, ImgBlk* ib) {
  const int imax = pcb->ImgBlkLen;
  KeloImageLoop_single2multi = KeloImageLoop_multi2single = 0;
  if (imax < 2) return;
  const bool output_pattern = filename_has_pattern(ib[0].Name.V);
  bool input_pattern = false;
  for (int blkno = 1; blkno < imax; ++blkno)
    input_pattern |= filename_has_pattern(ib[blkno].Name.V) != 0;
  KeloImageLoop_single2multi = output_pattern && !input_pattern;
  KeloImageLoop_multi2single = input_pattern && !output_pattern;
}

// From a single input file to many output files: the image numbers of the
// input (from the file where not given) become the file numbers.
bool single_to_multi_numbers(CmdBlk* pcb, ImgBlk* ib, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  ImgBlk& in = ib[1];
  if (!(in.First.I && in.Last.I)) {
    long low = 1, high = 0;
    OpenImageFile(pcb, ib, 1, in.Name.V, in.FFirst.V, in.OpenMode.V | IO_Old | IO_FileProtect,
                  pstatus);
    if (*pstatus == Success) SearchMinMaxImage(pcb, ib, 1, &low, &high, pstatus);
    if (*pstatus == FileNotFound) *pstatus = Success;
    if (*pstatus != Success) return false;
    // Taken as given: they become the file numbers of the outputs below.
    if (!in.First.I) in.First = {low, 1};
    if (!in.Last.I) in.Last = {high, 1};
    CloseImageFile(pcb, ib, 1, pstatus);
    if (*pstatus != Success) return false;
  }
  for (int blkno = 1; blkno < imax; ++blkno) {
    ImgBlk& b = ib[blkno];
    if (b.FFirst.I) b.First = b.FFirst;
    if (b.FLast.I) b.Last = b.FLast;
    if (b.FInc.I) b.Inc = b.FInc;
    b.FFirst = b.First;
    b.FLast = b.Last;
    b.FInc = b.Inc;
  }
  if (!ib[0].First.I) ib[0].First = {1, 1}; // every output file holds image 1
  return true;
}

// File numbers: the input's from its options (default 1 to its first), the
// output and further inputs following it.
void default_file_numbers(ImgBlk* ib, int imax) {
  if (imax == 1) {
    default_long(ib[0].FFirst, 1);
    default_long(ib[0].FLast, 1);
    default_long(ib[0].FInc, 1);
    return;
  }
  if (imax < 1) return;
  ImgBlk& in = ib[1];
  default_long(in.FFirst, 1);
  default_long(in.FLast, in.FFirst.V);
  default_long(in.FInc, 1);
  default_long(ib[0].FFirst, in.FFirst.V);
  default_long(ib[0].FLast, in.FLast.V);
  default_long(ib[0].FInc, in.FInc.V);
  for (int blkno = 2; blkno < imax; ++blkno) {
    default_long(ib[blkno].FFirst, in.FFirst.V);
    default_long(ib[blkno].FLast, in.FLast.V);
    default_long(ib[blkno].FInc, ib[blkno].FLast.I ? in.FInc.V : 0);
  }
}

// What the run wrote, file by file.
void report_written() {
  for (const OutputFile& f : KeloImageLoop_outputs)
    std::printf("%ld image%s written to %s\n", f.written, f.written == 1 ? "" : "s",
                f.full.c_str());
}

} // namespace

void ImageLoop(CmdBlk* pcb, ImgBlk* ib, KeloImageFunction Function, KeloImageFunction InitFunction,
               KeloImageFunction TermFunction, int allneeded, int* pstatus) {
  SetKeloError(ModuleName, "ImageLoop", nullptr);
  if (pcb->TestBit) std::printf(" %s\n", "ImageLoop");
  const int imax = pcb->ImgBlkLen;
  *pstatus = NotEnoughMemoryAvailable;
  std::vector<long> fmaxloop, FNum;
  std::vector<ImgHeadBlk> ihb;
  try {
    fmaxloop.resize(imax);
    FNum.resize(imax);
  } catch (const std::bad_alloc&) {
    return;
  }
  ihb = kelo_new_all_images(imax);
  if (imax > 0 && ihb.empty()) return;
  *pstatus = Success;
  KeloImageLoop_outputs.clear();
  KeloImageLoop_missing.clear();
  InterruptGuard interrupt_guard;

  choose_file_loop(pcb, ib);
  if (KeloImageLoop_single2multi && !single_to_multi_numbers(pcb, ib, pstatus)) return;
  default_file_numbers(ib, imax);
  for (int blkno = 0; blkno < imax; ++blkno) {
    fmaxloop[blkno] = loop_count(ib[blkno].FFirst.V, ib[blkno].FLast.V, ib[blkno].FInc.V);
    FNum[blkno] = ib[blkno].FFirst.V;
  }
  const long floopmax = smallest_positive(fmaxloop);

  if (!pcb->CommonOrientation.I) pcb->CommonOrientation.I = imax > 0 && ib[0].Orientation.I ? 1 : 0;
  pcb->CommonOrientation.V = 0;

  if (imax > 1 && !output_differs_from_inputs(pcb, ib, pstatus)) {
    kelo_free_all_images(pcb, ihb.data());
    return;
  }

  // A failure closes what is open, so that the images written so far stay
  // readable, and removes an output that this run created without an image.
  auto stop_after_failure = [&] {
    close_after_failure(pcb, ib);
    kelo_free_all_images(pcb, ihb.data());
    remove_unwritten_outputs();
  };

  for (long floop = 1; floop <= floopmax; ++floop) {
    for (int blkno = 0; blkno < imax; ++blkno)
      ib[blkno].LoopNumber = FNum[blkno];
    // The numbers given here are taken as given by the image loop.
    if (KeloImageLoop_multi2single) {
      ib[0].First = {FNum[0], 1};
      ib[0].Last = {FNum[0], 1};
    }
    if (KeloImageLoop_single2multi)
      for (int blkno = 1; blkno < imax; ++blkno) {
        ib[blkno].First = {FNum[blkno], 1};
        ib[blkno].Inc = {0, 1};
      }
    within_memory(pstatus, [&] {
      kelo_open_all_images(pcb, ib, FNum.data(), ihb.data(), allneeded, pstatus);
    });
    if (*pstatus != Success) return stop_after_failure();
    within_memory(pstatus, [&] {
      kelo_image_loop(pcb, ib, FNum.data(), Function, InitFunction, TermFunction, allneeded,
                      ihb.data(), floop, floopmax, pstatus);
    });
    if (*pstatus == Success && KeloImageLoop_signal) *pstatus = Interrupted;
    if (*pstatus == Interrupted) {
      // Closed as at a normal end: the images written are complete.
      int status = Success;
      kelo_close_all_images(pcb, ib, &status);
      if (status != Success) close_after_failure(pcb, ib);
      kelo_free_all_images(pcb, ihb.data());
      remove_unwritten_outputs();
      report_interrupt();
      return;
    }
    if (*pstatus != Success) return stop_after_failure();
    for (int blkno = 0; blkno < imax; ++blkno)
      FNum[blkno] += ib[blkno].FInc.V;
  }

  kelo_close_all_images(pcb, ib, pstatus);
  if (*pstatus == Success) {
    kelo_free_all_images(pcb, ihb.data());
    report_written();
    report_missing();
  }
}
