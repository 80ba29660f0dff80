// The run of an image loop: its settings from the command block, the
// reporting defaults that ImageLoopQuiet and ImageLoopProgress set, the
// interrupt signals, and the record of the output files and missing images.
#include "keloimage_run.hpp"

#include "filename.hpp"
#include "ipol.hpp"
#include "keloerror.hpp"
#include "vifio.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace keloimage {
namespace {

// How loops report their work unless a caller sets otherwise: printed lines
// for every image, no progress routine.
struct Reporting {
  // Set through ImageLoopQuiet and copied into each RunSettings by run_settings.
  bool quiet = false;
  KeloProgressFunction progress = nullptr;
};
// Shared by all threads. run_settings reads it each time it is called, so a change made through
// ImageLoopQuiet or ImageLoopProgress applies only to loops whose settings are built afterwards.
Reporting default_reporting;

// The signal handler can only leave a mark in a variable of this type.
volatile std::sig_atomic_t signal_received = 0;

// The first signal only records its number. If a second signal arrives while a number is still
// recorded, the default action is restored and the signal is raised again, so a repeated interrupt
// ends the process. Only the InterruptGuard constructor clears the mark.
extern "C" void on_interrupt(int signo) {
  if (signal_received) {
    std::signal(signo, SIG_DFL);
    std::raise(signo);
    return;
  }
  signal_received = signo;
}

// Each thread keeps its own copy, so Single2Multi and Multi2Single report the loop last remembered
// on the calling thread.
thread_local FileLoop last_file_loop;

// Counts the numbers from first to last by inc, in either direction. For example, 10 down to 2 by
// 4 gives 8/4+1 = 3. The 128-bit difference keeps last-first from overflowing at the ends of the
// long range. note_missing never stores an inc of zero.
long images_in_run(const MissingRun& r) {
  const __int128 span = static_cast<__int128>(r.last) - r.first;
  return static_cast<long>((span < 0 ? -span : span) / r.inc + 1);
}

// Signals other than the three that InterruptGuard catches get a generic name.
const char* signal_name(int signo) {
  return signo == SIGINT    ? "SIGINT"
         : signo == SIGTERM ? "SIGTERM"
         : signo == SIGHUP  ? "SIGHUP"
                            : "a signal";
}

} // namespace

// Block 0 is the output and the rest are inputs. Only one side may have a pattern: output-only
// gives single2multi, inputs-only gives multi2single, and both or neither gives two false flags.
// With fewer than two blocks or a null array, a default FileLoop is returned.
FileLoop file_loop_of(const ImgBlk* ib, int imax) {
  if (imax < 2 || !ib) return {};
  const bool output_pattern = filename_has_pattern(ib[0].Name.V) != 0;
  bool input_pattern = false;
  for (int blkno = 1; blkno < imax; ++blkno)
    input_pattern |= filename_has_pattern(ib[blkno].Name.V) != 0;
  return {output_pattern && !input_pattern, input_pattern && !output_pattern};
}

// pcb must not be null, and ImgBlkLen is taken as the number of blocks in ib. The writer starts
// from the vif defaults. The byte order is overridden only when it is set and is 1 or 2, and the
// line width and header size only when set, with negative values clamped to 0. The interpolation
// minimum replaces the default only when it is not negative.
RunSettings run_settings(const CmdBlk* pcb, const ImgBlk* ib) {
  RunSettings s;
  s.files = file_loop_of(ib, pcb->ImgBlkLen);
  s.quiet = default_reporting.quiet;
  s.progress = default_reporting.progress;
  s.test = pcb->TestBit;
  VifSettings& w = s.writer;
  w = vif_default_settings();
  w.general_block = static_cast<int>(pcb->GeneralBlock.V);
  w.valueoffset = pcb->OutputDataValueOffset.V;
  w.datatype = pcb->OutputDataType.V;
  if (pcb->BslInputByteOrder.I && (pcb->BslInputByteOrder.V == 1 || pcb->BslInputByteOrder.V == 2))
    w.bsl_input_byteorder = pcb->BslInputByteOrder.V;
  if (pcb->MaxLineWidth.I) w.max_line_width = static_cast<int>(std::max(0L, pcb->MaxLineWidth.V));
  if (pcb->MinHeaderSize.I)
    w.minimum_header_size = static_cast<unsigned long>(std::max(0L, pcb->MinHeaderSize.V));
  w.compression = pcb->OutputCompression.V;
  IpolSettings& i = s.interpolation;
  i = IpolDefaults();
  i.mode = pcb->AntiAliased.V ? IPOL_ANTIALIASED : IPOL_NORMAL;
  i.weight = pcb->VarianceWeight.V ? IPOL_WEIGHTED : IPOL_EQUAL;
  if (pcb->IPMin.V >= 0.0f) i.min = pcb->IPMin.V;
  return s;
}

// Pushes the run's interpolation choices into the ipol module before images are processed.
void apply_interpolation(const IpolSettings& interpolation, int test) {
  Ipolmode(interpolation.mode);
  Ipolweight(interpolation.weight);
  Ipolmin(interpolation.min);
  if (test > 1) std::printf("Interpolation mode is set to %s.\n", Ipolmode2str(Ipolmode(0)));
}

// The sign of inc is dropped. Strided runs are never merged. A step-one entry extends the previous
// step-one entry of the same file when first is next to its last in either direction. For example,
// 3 to 5 followed by 6 to 8 becomes 3 to 8.
void RunRecord::note_missing(const char* file, long first, long last, long inc) {
  if (inc < 0) inc = -inc;
  if (inc > 1) {
    missing_.push_back({file, first, last, inc, false});
    return;
  }
  if (!missing_.empty()) {
    MissingRun& previous = missing_.back();
    // A run continues while numbers follow one another in one file.
    if (previous.file == file && !previous.whole_file && previous.inc == 1 &&
        (previous.last + 1 == first || previous.last - 1 == first)) {
      previous.last = last;
      return;
    }
  }
  missing_.push_back({file, first, last, 1, false});
}

// Each missing file is recorded only once, and its numbers are unused.
void RunRecord::note_missing_file(const char* file) {
  for (const MissingRun& r : missing_)
    if (r.whole_file && r.file == file) return;
  missing_.push_back({file, 0, 0, 1, true});
}

const OutputFile* RunRecord::output(const char* pattern) const {
  for (const OutputFile& f : outputs_)
    if (f.pattern == pattern) return &f;
  return nullptr;
}

// Only the first open of a pattern is kept, and created is set only when the file did not already
// exist.
void RunRecord::note_output_opened(const char* pattern, const char* full, bool existed) {
  if (output(pattern)) return;
  outputs_.push_back({pattern, full, !existed, 0, 0});
}

// A pattern that was never opened is ignored.
void RunRecord::note_image_written(const char* pattern, long image) {
  for (OutputFile& f : outputs_)
    if (f.pattern == pattern) {
      ++f.written;
      f.last_image = image;
      return;
    }
}

// Deletes only files this run created and never wrote to, so files that existed before the run are
// kept.
void RunRecord::remove_unwritten_outputs() const {
  for (const OutputFile& f : outputs_)
    if (f.created && f.written == 0) std::remove(f.full.c_str());
}

void RunRecord::report_written() const {
  for (const OutputFile& f : outputs_)
    std::printf("%ld image%s written to %s\n", f.written, f.written == 1 ? "" : "s",
                f.full.c_str());
}

// Entries for one file are joined by commas under a single file name, while a new file or a
// whole-file entry starts a group after a semicolon. For example, 1 to 3 then 7 in a.edf prints "
// a.edf 1 to 3, 7 (4 images)".
void RunRecord::report_missing() const {
  if (missing_.empty()) return;
  long images = 0, files = 0;
  std::fprintf(stderr, "WARNING: Requested input images that are missing:");
  for (std::size_t i = 0; i < missing_.size(); ++i) {
    const MissingRun& r = missing_[i];
    const bool same_file =
        i > 0 && missing_[i - 1].file == r.file && !missing_[i - 1].whole_file && !r.whole_file;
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

void RunRecord::report_interrupt(int signo) const {
  const OutputFile* last = nullptr;
  // Takes the last output, in the order of opening, that holds any images.
  for (const OutputFile& f : outputs_)
    if (f.written) last = &f;
  if (last)
    std::fprintf(stderr, "Interrupted by %s: the last image written is image %ld of %s\n",
                 signal_name(signo), last->last_image, last->full.c_str());
  else
    std::fprintf(stderr, "Interrupted by %s: no image was written\n", signal_name(signo));
}

int interrupt_received() {
  return signal_received;
}

// Clears any earlier mark and saves the previous actions so the destructor can restore them.
// Because of SA_RESTART, interrupted system calls resume, so the loop must poll interrupt_received
// to stop.
InterruptGuard::InterruptGuard() {
  signal_received = 0;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGTERM, &action, &old_term_);
  sigaction(SIGHUP, &action, &old_hup_);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
}

void remember_file_loop(const FileLoop& files) {
  last_file_loop = files;
}

void enter(CmdBlk* pcb, const char* routine, int blkno, const char* message) {
  SetKeloError(ModuleName, routine, message);
  if (pcb->TestBit) std::printf(" %s (blkno = %d)\n", routine, blkno);
}

void record_vif_error(int errval) {
  SetKeloErrorExternal(errval, ReportKeloImageError);
}

} // namespace keloimage

using namespace keloimage;

int KeloInterruptSignal() {
  return interrupt_received();
}

// A negative argument only queries the setting. Any other value sets it, and the current setting
// is returned as 0 or 1.
int ImageLoopQuiet(int quiet) {
  if (quiet >= 0) default_reporting.quiet = quiet != 0;
  return default_reporting.quiet ? 1 : 0;
}

// Passing nullptr removes the progress routine.
void ImageLoopProgress(KeloProgressFunction function) {
  default_reporting.progress = function;
}

int Single2Multi() {
  return last_file_loop.single2multi ? 1 : 0;
}
int Multi2Single() {
  return last_file_loop.multi2single ? 1 : 0;
}
