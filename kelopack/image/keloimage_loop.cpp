// The image loop: an outer loop over file numbers (numbered file names) and an
// inner loop over image numbers. Each pass reads the input images into their
// header blocks, creates the output image from the first input as template,
// calls the per-image routine and writes the output when it is complete.
// Block 0 is the output, blocks 1 and up are the inputs. The run's settings
// are taken from the command block once, when the loop starts.
#include "keloimage_run.hpp"

#include "keloerror.hpp"
#include "keloreplacekey.hpp"
#include "sx.hpp"
#include "vifio.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace keloimage {

// Loop count of a range: no limit (-1) for increment 0, else at least 1.
long loop_count(long first, long last, long inc) {
  if (inc == 0) return -1;
  const long quotient = (last - first) / inc;
  return quotient < 0 ? 1 : quotient + 1;
}

namespace {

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

void print_missing_run(const RunSettings& settings, const ImgBlk& block, long first, long last) {
  if (settings.quiet) return;
  const char* what = has_mode(block.StreamOpenMode, IO_DontReadData)
                         ? "Reading header: %s, Image : %ld to %ld"
                         : "Reading image: %s, Image : %ld to %ld";
  std::printf(what, block.FileName, first, last);
  if (block.Memory.V != 1) std::printf(", Memory : %ld", block.Memory.V);
  std::printf(" missing\n");
}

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
bool new_output_image(Run& run, CmdBlk* pcb, ImgBlk* ib, long* FNum, long* Num, ImgHeadBlk* ihb,
                      int firstblock, KeloImageFunction InitFunction, int allneeded, long loopmax,
                      int* pstatus) {
  char fname[FileNameLen];
  if (!block_file_name(pcb, ib, 0, Num, fname, pstatus)) return false;
  if (!AlreadyOpened(pcb, ib, 0, fname, FNum[0], pstatus)) {
    CloseImageFile(pcb, ib, 0, pstatus);
    if (*pstatus != Success) return false;
    FreeImage(pcb, 0, ihb);
    open_image_file(run.settings.writer, &run.record, pcb, ib, 0, fname, FNum[0], ib[0].OpenMode.V,
                    pstatus);
    if (*pstatus == FileNotFound) {
      *pstatus = Success;
      if (allneeded) return false;
    }
    if (*pstatus != Success) return false;
  }
  pcb->Cycles = ib[0].Inc.V != 0 ? 1 : loopmax;
  new_image(run.settings, pcb, ib, 0, Num, ihb, &ihb[firstblock], InitFunction, pstatus);
  return *pstatus == Success;
}

// Finishes the output image and writes it.
bool write_output_image(Run& run, CmdBlk* pcb, ImgBlk* ib, long* Num, ImgHeadBlk* ihb,
                        KeloImageFunction TermFunction, int* pstatus) {
  if (TermFunction) {
    TermFunction(pcb, Num, ihb, pstatus);
    if (*pstatus != Success) return false;
  }
  if (!no_file_access(ib[0].StreamOpenMode) && !run.settings.quiet)
    std::printf("Writing : %s, Image : %ld\n", ib[0].FileName, ihb[0].ImNum);
  const long complete = vif_data_file_end(ib[0].Stream);
  errno = 0;
  enter(pcb, "WriteImage", 0);
  write_image(run.settings.writer, pcb, ib, 0, ihb, pstatus);
  if (*pstatus != Success) {
    const int error = errno;
    if (complete >= 0) cut_back_output(run.record, ib, ihb[0].ImNum, complete, error);
    return false;
  }
  run.record.note_image_written(ib[0].FileName, ihb[0].ImNum);
  if (!run.settings.quiet) std::printf("\n");
  pcb->CommonOrientation.V = 0;
  FreeImage(pcb, 0, ihb);
  pcb->Cycles = 0;
  return true;
}

void set_loop_numbers(const FileLoop& files, ImgBlk* ib, int imax, const long* Num) {
  if (files.single2multi) {
    for (int blkno = 1; blkno < imax; ++blkno)
      ib[blkno].LoopNumber = Num[blkno];
  } else if (!files.multi2single) {
    for (int blkno = 0; blkno < imax; ++blkno)
      ib[blkno].LoopNumber = Num[blkno];
  } else {
    ib[0].LoopNumber = Num[0];
  }
}

// The passes of one file loop: where each block's image numbers start, how
// they step, how many passes there are, for the progress of the whole run.
struct Passes {
  std::vector<long> Num;
  std::vector<long> Inc;
  long loopmax = 1;
  long before = 0; // passes of the file loops before this one
  long total = 0;  // passes of the run, every file loop taken as long as this one
};

// Passes over a run of image numbers that input 1 does not hold, in one step
// and one line; false when there is no such run here.
bool skip_missing_run(Run& run, CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb, int allneeded, Passes& p,
                      long& loop, bool& last) {
  const int imax = pcb->ImgBlkLen;
  const long count = missing_run(pcb, ib, ihb, allneeded, p.Num[1], p.Inc[1], p.loopmax - loop + 1);
  if (count <= 1) return false;
  const long end = p.Num[1] + (count - 1) * p.Inc[1];
  print_missing_run(run.settings, ib[1], p.Num[1], end);
  run.record.note_missing(ib[1].FileName, p.Num[1], end);
  for (int blkno = 0; blkno < imax; ++blkno)
    ihb[blkno].LoopCount += count;
  if (run.settings.progress)
    run.settings.progress(p.before + std::min(loop + count - 1, p.loopmax), p.total);
  last = count > p.loopmax - loop;
  if (last) return true;
  for (int blkno = 0; blkno < imax; ++blkno)
    p.Num[blkno] += count * p.Inc[blkno];
  loop += count - 1;
  return true;
}

// One pass: the input images read and brought to the common orientation,
// the output image created when it is new, and the routine called when the
// images it needs are there. False after a failure.
bool process_pass(Run& run, CmdBlk* pcb, ImgBlk* ib, long* FNum, long* Num, ImgHeadBlk* ihb,
                  KeloImageFunction Function, KeloImageFunction InitFunction, int allneeded,
                  bool errval_is_set, long loopmax, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  decide_variance(pcb, ib, errval_is_set, Num);
  read_all_images(run, pcb, ib, FNum, Num, ihb, allneeded, pstatus);
  if (*pstatus != Success) return false;

  bool allfound = true;
  int firstblock = 0;
  for (int blkno = 1; blkno < imax; ++blkno) {
    if (!ihb[blkno].I)
      allfound = false;
    else if (!firstblock)
      firstblock = blkno;
  }

  if (!common_orientation(pcb, ib, ihb, Num, firstblock, pstatus)) return false;
  kelo_tf_all_images(pcb, ib, ihb, pcb->CommonOrientation.V, pstatus);
  if (*pstatus != Success) return false;
  set_loop_numbers(run.settings.files, ib, imax, Num);

  if (!allfound && (allneeded || !firstblock)) {
    for (int blkno = 0; blkno < imax; ++blkno)
      ++ihb[blkno].LoopCount;
    return true;
  }
  if (!ihb[0].I && ihb[0].Data.empty() &&
      !new_output_image(run, pcb, ib, FNum, Num, ihb, firstblock, InitFunction, allneeded, loopmax,
                        pstatus))
    return false;
  SetKeloError(pcb->MainName, "Function", nullptr);
  Function(pcb, Num, ihb, pstatus);
  if (*pstatus != Success) return false;
  for (int blkno = 0; blkno < imax; ++blkno) {
    ++ihb[blkno].ActualLoopCount;
    ++ihb[blkno].LoopCount;
  }
  return true;
}

// The image numbers of one file loop, checked; false after a failure.
bool plan_passes(CmdBlk* pcb, ImgBlk* ib, int allneeded, long floop, long floopmax, ImageNumbers& n,
                 Passes& p, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  std::vector<long> maxloop;
  try {
    maxloop.resize(imax);
    p.Num.resize(imax);
    if (pcb->TestBit > 1) sx_debug_set(pcb->TestBit > 3 ? 0x68 : pcb->TestBit > 2 ? 0x48 : 8);
    if (!image_numbers(pcb, ib, allneeded, n, pstatus)) return false;
  } catch (const std::bad_alloc&) {
    *pstatus = NotEnoughMemoryAvailable;
    return false;
  }
  for (int blkno = 0; blkno < imax; ++blkno) {
    maxloop[blkno] = loop_count(n.First[blkno], n.Last[blkno], n.Inc[blkno]);
    p.Num[blkno] = n.First[blkno];
  }
  p.Inc = n.Inc;
  p.loopmax = smallest_positive(maxloop);
  p.before = (floop - 1) * p.loopmax;
  p.total = floopmax * p.loopmax;
  // An output range that is not given follows the input's passes.
  const long output_passes = imax > 1 && !ib[0].Last.I && maxloop[1] > 0 ? maxloop[1] : p.loopmax;
  return output_numbers_fit(ib[0], n.First[0], p.Inc[0], output_passes, pstatus);
}

} // namespace

void image_loop(Run& run, CmdBlk* pcb, ImgBlk* ib, long* FNum, KeloImageFunction Function,
                KeloImageFunction InitFunction, KeloImageFunction TermFunction, int allneeded,
                ImgHeadBlk* ihb, long floop, long floopmax, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  ImageNumbers n;
  Passes p;
  if (!plan_passes(pcb, ib, allneeded, floop, floopmax, n, p, pstatus)) return;
  bool errval_is_set = false;
  for (int blkno = 0; blkno < imax; ++blkno)
    errval_is_set |= ib[blkno].ErrVal.I != 0;

  for (long loop = 1; loop <= p.loopmax; ++loop) {
    bool last = false;
    if (skip_missing_run(run, pcb, ib, ihb, allneeded, p, loop, last)) {
      if (last) break;
      continue;
    }
    if (!process_pass(run, pcb, ib, FNum, p.Num.data(), ihb, Function, InitFunction, allneeded,
                      errval_is_set, p.loopmax, pstatus))
      return;
    if (!ImageIsNew(0, ihb) && image_to_write(pcb, ib, 0, ihb, floop, floopmax, loop, p.loopmax) &&
        !write_output_image(run, pcb, ib, p.Num.data(), ihb, TermFunction, pstatus))
      return;

    if (loop < p.loopmax) // past the last pass a number could leave the range of a long
      for (int blkno = 0; blkno < imax; ++blkno)
        p.Num[blkno] += p.Inc[blkno];
    if (run.settings.progress) run.settings.progress(p.before + loop, p.total);
    // An interrupt stops the loop once no output image is in work.
    if (interrupt_received() && !ihb[0].I) {
      *pstatus = Interrupted;
      return;
    }
  }
  if (n.beyond.any) {
    print_missing_run(run.settings, ib[1], n.beyond.from, n.beyond.to);
    run.record.note_missing(ib[1].FileName, n.beyond.from, n.beyond.to, n.beyond.inc);
  }
  *pstatus = Success;
}

namespace {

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

// Sets the numbers of one file loop into the blocks: the file numbers, and
// the image numbers the file loop takes as given.
void set_file_loop_numbers(const FileLoop& files, ImgBlk* ib, int imax, const long* FNum) {
  for (int blkno = 0; blkno < imax; ++blkno)
    ib[blkno].LoopNumber = FNum[blkno];
  if (files.multi2single) {
    ib[0].First = {FNum[0], 1};
    ib[0].Last = {FNum[0], 1};
  }
  if (files.single2multi)
    for (int blkno = 1; blkno < imax; ++blkno) {
      ib[blkno].First = {FNum[blkno], 1};
      ib[blkno].Inc = {0, 1};
    }
}

// Stopped by a signal: the files are closed as at a normal end (the images
// written are complete) and the run says where it stopped.
void stop_after_interrupt(const Run& run, CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb) {
  int status = Success;
  kelo_close_all_images(pcb, ib, &status);
  if (status != Success) close_after_failure(pcb, ib);
  kelo_free_all_images(pcb, ihb);
  run.record.remove_unwritten_outputs();
  run.record.report_interrupt(interrupt_received());
}

// A failure closes what is open, so that the images written so far stay
// readable, and removes an output that this run created without an image.
void stop_after_failure(const Run& run, CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb) {
  close_after_failure(pcb, ib);
  kelo_free_all_images(pcb, ihb);
  run.record.remove_unwritten_outputs();
}

// The file loops of a run; false when the run stopped (after a failure or
// an interrupt, with the files closed).
bool file_loops(Run& run, CmdBlk* pcb, ImgBlk* ib, std::vector<long>& FNum, long floopmax,
                KeloImageFunction Function, KeloImageFunction InitFunction,
                KeloImageFunction TermFunction, int allneeded, ImgHeadBlk* ihb, int* pstatus) {
  const int imax = pcb->ImgBlkLen;
  for (long floop = 1; floop <= floopmax; ++floop) {
    set_file_loop_numbers(run.settings.files, ib, imax, FNum.data());
    within_memory(pstatus,
                  [&] { open_all_images(run, pcb, ib, FNum.data(), ihb, allneeded, pstatus); });
    if (*pstatus != Success) {
      stop_after_failure(run, pcb, ib, ihb);
      return false;
    }
    within_memory(pstatus, [&] {
      image_loop(run, pcb, ib, FNum.data(), Function, InitFunction, TermFunction, allneeded, ihb,
                 floop, floopmax, pstatus);
    });
    if (*pstatus == Success && interrupt_received()) *pstatus = Interrupted;
    if (*pstatus == Interrupted) {
      stop_after_interrupt(run, pcb, ib, ihb);
      return false;
    }
    if (*pstatus != Success) {
      stop_after_failure(run, pcb, ib, ihb);
      return false;
    }
    for (int blkno = 0; blkno < imax; ++blkno)
      FNum[blkno] += ib[blkno].FInc.V;
  }
  return true;
}

} // namespace
} // namespace keloimage

using namespace keloimage;

void kelo_image_loop(CmdBlk* pcb, ImgBlk* ib, long* FNum, KeloImageFunction Function,
                     KeloImageFunction InitFunction, KeloImageFunction TermFunction, int allneeded,
                     ImgHeadBlk* ihb, long floop, long floopmax, int* pstatus) {
  Run run{run_settings(pcb, ib), {}};
  image_loop(run, pcb, ib, FNum, Function, InitFunction, TermFunction, allneeded, ihb, floop,
             floopmax, pstatus);
}

void ImageLoop(CmdBlk* pcb, ImgBlk* ib, KeloImageFunction Function, KeloImageFunction InitFunction,
               KeloImageFunction TermFunction, int allneeded, int* pstatus) {
  SetKeloError(ModuleName, "ImageLoop", nullptr);
  if (pcb->TestBit) std::printf(" %s\n", "ImageLoop");
  const int imax = pcb->ImgBlkLen;
  *pstatus = NotEnoughMemoryAvailable;
  std::vector<long> fmaxloop, FNum;
  try {
    fmaxloop.resize(imax);
    FNum.resize(imax);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::vector<ImgHeadBlk> ihb = kelo_new_all_images(imax);
  if (imax > 0 && ihb.empty()) return;
  *pstatus = Success;
  Run run{run_settings(pcb, ib), {}};
  remember_file_loop(run.settings.files);
  InterruptGuard interrupt_guard;

  if (run.settings.files.single2multi && !single_to_multi_numbers(pcb, ib, pstatus)) return;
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
  if (!file_loops(run, pcb, ib, FNum, floopmax, Function, InitFunction, TermFunction, allneeded,
                  ihb.data(), pstatus))
    return;

  kelo_close_all_images(pcb, ib, pstatus);
  if (*pstatus == Success) {
    kelo_free_all_images(pcb, ihb.data());
    run.record.report_written();
    run.record.report_missing();
  }
}
