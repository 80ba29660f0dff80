// Opening and closing the files of an image loop: the file of a block by
// its name and file number, the output file checked against the inputs
// before anything is opened for writing, and the files closed at the end or
// after a failure, so that what was written stays readable.
#include "keloimage_run.hpp"

#include "filename.hpp"
#include "keloerror.hpp"
#include "keloreplacekey.hpp"
#include "vifio.hpp"
#include "vifio_same_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace keloimage {
namespace {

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

// The identities of the files a block names, with the names.
using NamedFile = std::pair<VifFileIdentity, std::string>;
std::vector<NamedFile> block_files(CmdBlk* pcb, ImgBlk* ib, int blkno) {
  constexpr long MaxFileNumbers = 100000;
  const bool numbered = filename_has_pattern(ib[blkno].Name.V) != 0;
  std::vector<NamedFile> files;
  for (long number :
       numbered ? file_numbers(ib[blkno], MaxFileNumbers) : std::vector<long>{ib[blkno].FFirst.V}) {
    std::string name = expanded_file_name(pcb, ib, blkno, number);
    const VifFileIdentity id = vif_file_identity(name.c_str());
    if (id.known) files.emplace_back(id, std::move(name));
  }
  return files;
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

// The stream of a file: the one this caller opened already under the name,
// else the file opened with the writer's settings.
int open_stream(const VifSettings& writer, const char* fname_full, const char* mode, int* pstatus) {
  int errval = 0, vifstatus = 0;
  int stream = vif_search_stream(fname_full, mode, &errval, &vifstatus);
  record_vif_error(errval);
  if (vifstatus == 0 && stream >= 0) {
    *pstatus = Success;
    return stream;
  }
  stream = vif_open_data_file(fname_full, mode, writer, &errval, &vifstatus);
  record_vif_error(errval);
  *pstatus = vifstatus == 0 ? Success : vifstatus;
  return vifstatus == 0 ? stream : -1;
}

} // namespace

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
bool reopen_block(Run& run, CmdBlk* pcb, ImgBlk* ib, int blkno, const char* fname, long file_number,
                  ImgHeadBlk* ihb, int allneeded, int* pstatus) {
  CloseImageFile(pcb, ib, blkno, pstatus);
  if (*pstatus != Success) return false;
  FreeImage(pcb, blkno, ihb);
  open_image_file(run.settings.writer, &run.record, pcb, ib, blkno, fname, file_number,
                  ib[blkno].OpenMode.V, pstatus);
  if (*pstatus == FileNotFound) {
    if (blkno > 0) run.record.note_missing_file(ib[blkno].FileName);
    *pstatus = Success;
    return !allneeded;
  }
  return *pstatus == Success;
}

// An output file that is also an input file is refused before anything is
// opened for writing: truncating or rewriting it would destroy the input.
bool output_differs_from_inputs(CmdBlk* pcb, ImgBlk* ib, int* pstatus) {
  const long mode = ib[0].OpenMode.V;
  if (has_mode(mode, IO_FileProtect | IO_DontOpen | IO_Dummy | IO_DontReadWrite)) return true;
  std::vector<std::pair<int, NamedFile>> inputs;
  for (int blkno = 1; blkno < pcb->ImgBlkLen; ++blkno)
    for (NamedFile& f : block_files(pcb, ib, blkno))
      inputs.emplace_back(blkno, std::move(f));
  if (inputs.empty()) return true;
  for (const auto& [id, name] : block_files(pcb, ib, 0)) {
    for (const auto& [blkno, input] : inputs) {
      if (!(input.first == id)) continue;
      std::fprintf(
          stderr,
          "ERROR: The output file >>%s<< (%s) is the input file >>%s<< (%s): writing it would "
          "destroy the input. Choose another output file.\n",
          ib[0].Name.V, name.c_str(), ib[blkno].Name.V, input.second.c_str());
      *pstatus = FileProtected;
      return false;
    }
  }
  return true;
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

// A write of the output that failed (a full disk, an I/O error, the file
// size limit): the file is cut back to the end of the last complete image,
// so that it stays readable and can be appended to once there is room, and
// closed (a file compressed as a whole is compressed with the images it
// holds).
void cut_back_output(const RunRecord& run_record, ImgBlk* ib, long image, long complete,
                     int error) {
  const OutputFile* record = run_record.output(ib[0].FileName);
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

void open_image_file(const VifSettings& writer, RunRecord* record, CmdBlk* pcb, ImgBlk* ib,
                     int blkno, const char* fname, long FileNumber, long OpenMode, int* pstatus) {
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
  block.Stream = open_stream(writer, full, mode, pstatus);
  if (record && blkno == 0 && *pstatus == Success && std::strcmp(mode, "read") != 0)
    record->note_output_opened(pattern, full, existed);
}

int open_all_images(Run& run, CmdBlk* pcb, ImgBlk* ib, long* FNum, ImgHeadBlk* ihb, int allneeded,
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
      if (!reopen_block(run, pcb, ib, blkno, fname, FNum[blkno], ihb, allneeded, pstatus)) return 0;
    }
    if (pcb->TestBit)
      std::printf("ib[%d].FileName = %s (stream = %d) opened\n", blkno, block.FileName,
                  block.Stream);
  }
  *pstatus = Success;
  return 1;
}

} // namespace keloimage

using namespace keloimage;

void OpenImageFile(CmdBlk* pcb, ImgBlk* ib, int blkno, const char* fname, long FileNumber,
                   long OpenMode, int* pstatus) {
  open_image_file(run_settings(pcb, ib).writer, nullptr, pcb, ib, blkno, fname, FileNumber,
                  OpenMode, pstatus);
}

int kelo_open_all_images(CmdBlk* pcb, ImgBlk* ib, long* FNum, ImgHeadBlk* ihb, int allneeded,
                         int* pstatus) {
  Run run{run_settings(pcb, ib), {}};
  return open_all_images(run, pcb, ib, FNum, ihb, allneeded, pstatus);
}

int reopen_image_file(const char* fname_full, const char* mode, int* pstatus) {
  return open_stream(vif_default_settings(), fname_full, mode, pstatus);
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
