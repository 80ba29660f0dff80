// The run of an image loop: its settings, taken from the command block once
// when the loop starts and handed down to every step, and its record of what
// it did (the output files it opened and wrote, the input images it missed).
// Shared by the files of the loop: keloimage_run.cpp (settings, signals, the
// record), keloimage_files.cpp (opening and closing), keloimage_steps.cpp
// (reading, creating and writing one image) and keloimage_loop.cpp (the loop
// over image numbers and the loop over file numbers).
#pragma once

#include "ipol.hpp"
#include "keloimage.hpp"
#include "kelooption.hpp"
#include "vifio.hpp"

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace keloimage {

constexpr const char* ModuleName = "KeloImage";
constexpr int FileNameLen = IO_len;

// How file numbers and image numbers relate: one input file to many output
// files (an output name with a pattern, inputs without), many input files to
// one output file (the other way round), or neither.
struct FileLoop {
  bool single2multi = false;
  bool multi2single = false;
};
FileLoop file_loop_of(const ImgBlk* ib, int imax);

// The writer's settings for the files of a run (options -gblk, -dvo, -type,
// -bibo, -mlw, -mhs and -cmpr over the file layer's defaults), handed to
// every open and write, and the interpolation's (-aa, -vw, -pmin).
// Everything a run takes from the command block and the reporting defaults.
struct RunSettings {
  FileLoop files;
  bool quiet = false;
  KeloProgressFunction progress = nullptr;
  int test = 0; // the trace level (-test)
  VifSettings writer;
  IpolSettings interpolation;
};
RunSettings run_settings(const CmdBlk* pcb, const ImgBlk* ib);

// The routine of the loop reaches the transformation with the process's
// interpolation defaults: they are set to the run's before it is called.
void apply_interpolation(const IpolSettings& interpolation, int test);

// Output files opened by the loop: whether this run created each one, how
// many images it wrote into it and the last one.
struct OutputFile {
  std::string pattern; // as in ImageBlock::FileName
  std::string full;    // the name opened
  bool created = false;
  long written = 0;
  long last_image = 0;
};

// Requested input images that were not in their files, in runs.
struct MissingRun {
  std::string file;
  long first = 0, last = 0;
  long inc = 1;            // step between the numbers of the run
  bool whole_file = false; // the file itself is not there
};

class RunRecord {
public:
  void note_missing(const char* file, long first, long last, long inc = 1);
  // An input file of the run that is not there, noted once.
  void note_missing_file(const char* file);
  void note_output_opened(const char* pattern, const char* full, bool existed);
  void note_image_written(const char* pattern, long image);
  const OutputFile* output(const char* pattern) const;
  // After a failure or an interrupt: an output file that this run created
  // and that holds no image of it is removed; files that existed stay.
  void remove_unwritten_outputs() const;
  // The reports at the end of a run: the images written, file by file, the
  // missing input images, and where an interrupt stopped the run.
  void report_written() const;
  void report_missing() const;
  void report_interrupt(int signo) const;
  // True the first time only: for warnings said once per run.
  bool first_missing_variance() { return !std::exchange(variance_warned_, true); }

private:
  std::vector<OutputFile> outputs_;
  std::vector<MissingRun> missing_;
  bool variance_warned_ = false;
};

struct Run {
  RunSettings settings;
  RunRecord record;
};

// SIGINT, SIGTERM or SIGHUP received while a loop runs (0: none). The image
// in work is finished and the files are closed as at a normal end; a second
// signal ends the process at once. The handler is installed for the
// lifetime of an InterruptGuard.
int interrupt_received();
class InterruptGuard {
public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
};

// The file loop of the last ImageLoop of the calling thread, for
// Single2Multi and Multi2Single.
void remember_file_loop(const FileLoop& files);

// ---- Shared by the files of the loop ----

inline bool has_mode(long mode, long bits) {
  return (mode & bits) != 0;
}
inline bool no_file_access(long mode) {
  return has_mode(mode, IO_DontReadWrite | IO_Dummy);
}
// Loop count of a range: no limit (-1) for increment 0, else at least 1.
long loop_count(long first, long last, long inc);
void enter(CmdBlk* pcb, const char* routine, int blkno, const char* message = nullptr);
void record_vif_error(int errval);

// Opening and closing (keloimage_files.cpp). record may be null: then the
// opened output is not noted.
void open_image_file(const VifSettings& writer, RunRecord* record, CmdBlk* pcb, ImgBlk* ib,
                     int blkno, const char* fname, long file_number, long open_mode, int* pstatus);
bool block_file_name(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, char* buffer, int* pstatus);
bool reopen_block(Run& run, CmdBlk* pcb, ImgBlk* ib, int blkno, const char* fname, long file_number,
                  ImgHeadBlk* ihb, int allneeded, int* pstatus);
int open_all_images(Run& run, CmdBlk* pcb, ImgBlk* ib, long* FNum, ImgHeadBlk* ihb, int allneeded,
                    int* pstatus);
bool output_differs_from_inputs(CmdBlk* pcb, ImgBlk* ib, int* pstatus);
void close_after_failure(CmdBlk* pcb, ImgBlk* ib);
void cut_back_output(const RunRecord& record, ImgBlk* ib, long image, long complete, int error);

// One image (keloimage_steps.cpp).
int read_image(const RunSettings& settings, RunRecord* record, CmdBlk* pcb, ImgBlk* ib, int blkno,
               long* num, ImgHeadBlk* ihb, int DontRead, int* pstatus);
int read_all_images(Run& run, CmdBlk* pcb, ImgBlk* ib, long* FNum, long* Num, ImgHeadBlk* ihb,
                    int allneeded, int* pstatus);
void new_image(const RunSettings& settings, CmdBlk* pcb, ImgBlk* ib, int blkno, long* num,
               ImgHeadBlk* ihb, ImgHeadBlk* templ, KeloImageFunction InitFunction, int* pstatus);
void write_image(const VifSettings& writer, CmdBlk* pcb, ImgBlk* ib, int blkno, ImgHeadBlk* ihb,
                 int* pstatus);

// The loop over the image numbers of one file loop (keloimage_loop.cpp).
void image_loop(Run& run, CmdBlk* pcb, ImgBlk* ib, long* FNum, KeloImageFunction Function,
                KeloImageFunction InitFunction, KeloImageFunction TermFunction, int allneeded,
                ImgHeadBlk* ihb, long floop, long floopmax, int* pstatus);

} // namespace keloimage
