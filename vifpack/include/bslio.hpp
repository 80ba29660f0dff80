// bslio: the BSL image format, read only. A BSL header file names one or more
// headerless binary files ("memories"), each holding a series of frames of
// 4-byte float pixels. This module parses the header file into a table of
// memories and frames with the position of every frame in its binary file;
// the file layer turns such an entry into a read-only file of its own table.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int MaxBslFiles = 20;
constexpr int BslIndicNumber = 10; // values an indicator line must have
constexpr int MaxBslLineLen = 80;  // characters compared in memory keys
constexpr size_t BslBufferSize = 512;

struct Bsl_Data_Specification {
  std::string BinaryFileName;     // directory of the header file + memory's file name
  long BinaryFilePos = 0;         // byte offset of the frame in the binary file
  long BinaryFileLen = 0;         // bytes of the frame
  void* Data = nullptr;           // not used by the reader
  std::vector<long> Dim{2, 0, 0}; // 2, Dim_1, Dim_2
  long DataType = 9;              // FloatValue
  long ByteOrder = 0;             // the machine's order unless forced
  long RasterConfiguration = 1;
  long Compression = 1; // None
};
using BslDataSpec = Bsl_Data_Specification;

struct Bsl_Frame {
  std::string FrameKey; // frame number as text
  BslDataSpec DataSpec;
};
using BslFrame = Bsl_Frame;

// The frames of a memory are alike and follow each other in its binary file:
// a memory keeps the count and the first frame, from which every other
// frame's description is made when asked for, so that a header claiming many
// frames costs no memory per frame.
struct Bsl_Memory {
  std::string MemoryKey; // memory number as text
  std::string FileName;
  std::string Indicator;
  long Frames = 0;          // frames 1 ... Frames
  BslFrame FirstFrame;      // frame 1
  mutable BslFrame Current; // the frame last asked for (read_bsl_data_spec)
};
using BslMemory = Bsl_Memory;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

struct Bsl_File {
  std::string Name;
  std::string Path; // directory of the header file with a trailing '/'
  std::unique_ptr<FILE, FileCloser> Channel;
  std::vector<char> Buffer;
  std::string FirstHeader;
  std::string SecondHeader;
  std::vector<BslMemory> MemoryList;
};
using BslFile = Bsl_File;

// Opens and parses a BSL header file; returns its stream number or -1.
// Modes: "old", "new", "any", "read".
int open_bsl_file(const char* FileName, const char* mode);
// Releases an entry; 0, or -1 when the header file does not close.
int close_bsl_file(int stream);
// The two header lines, or nullptr when the stream is not open.
int read_bsl_file_headers(int stream, const char** first_header, const char** second_header);
// Smallest and largest memory number; 0, or -1.
int bsl_memory_range(int stream, long* minmem, long* maxmem);
// Smallest and largest frame number of a memory; 0, or -1.
int bsl_frame_range(int stream, long memnum, long* minfra, long* maxfra);
// The data description of a frame (file, position, length, dimensions), or
// nullptr. It stays valid until the next call for the same memory.
const BslDataSpec* read_bsl_data_spec(int stream, long memnum, long franum);
// Diagnostic listing of the open entries.
int print_bsl_filetable(FILE* out, int level, int verbose);
// Compares two keys: mode 0 plain text, 1 case-insensitive text (memories),
// 2 numeric when both are integers, else case-insensitive text (frames).
int compare_bsl_keys(const char* key1, const char* key2, int smode);
const char* bslio_version();
