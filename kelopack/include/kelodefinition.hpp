// KeloDefinition: definitions shared by every module of the kelo library:
// the value records that pair a settable value with its set-marker, the
// limits of texts and program-defined option slots and the open-mode bits of
// image sequences.
#pragma once

// The codes of reference systems (IO_Array .. IO_Kelo), projection types
// (IO_ProKelo, IO_ProWaxs) and axis types (IO_AxisType*) are those of the vif
// library's reference header.
#include "reference.hpp"

struct NumProg; // compiled expression program of the numio module

// Version of these definitions and of the kelo library as a whole.
inline constexpr char KeloDefinitionVersion[] = "KeloDefinition : V2.31 2012-01-31";
inline constexpr char KeloLibraryVersion[] = "(V2.459)";

// Size of every text value, terminator included (the input module's
// InputLineLength, that is the vif library's VifMaxLinLen + 1).
constexpr int IO_len = 1024;
// Size of an option code, terminator included: codes have at most 4 characters.
constexpr int IO_CodeLen = 5;

// Number of program-defined option slots of each kind in the command block.
constexpr int IO_MaxFloatOpt = 30; // Arg
constexpr int IO_MaxFlexpOpt = 30; // Flexp
constexpr int IO_MaxIntOpt = 10;   // Num
constexpr int IO_MaxLvexpOpt = 10; // Lvexp
constexpr int IO_MaxLineOpt = 10;  // Lin
constexpr int IO_MaxFlagOpt = 10;  // Flg

// Value records. V is the value, I the set-marker: 0 while the default
// stands; in option blocks the sign of the option prefix (-1 for '-', +1 for
// '+') or 1 for a positional argument or prompted answer; in image header
// blocks 0 (not set), 1 (from a file header or default) or -1 (from an option).
struct IO_long {
  long V = 0;
  int I = 0;
};

struct IO_float {
  float V = 0.0f;
  int I = 0;
};

// Text of at most IO_len - 1 characters.
struct IO_line {
  char V[IO_len] = {};
  int I = 0;
};

// Float expression text, evaluated when it is used.
struct IO_flexp {
  char V[IO_len] = {};
  int I = 0;
};

// Long-integer expression text, evaluated when it is used.
struct IO_lvexp {
  char V[IO_len] = {};
  int I = 0;
};

// Compiled expression program; the record does not own it.
struct IO_prog {
  NumProg* V = nullptr;
  int I = 0;
};

// Open-mode bits of an image sequence (ImageBlock::OpenMode). A mode with
// neither IO_New nor IO_Old accepts an existing or a new file.
constexpr long IO_New = 0x0001;           // opened as a new file
constexpr long IO_Old = 0x0002;           // must already exist
constexpr long IO_FileProtect = 0x0004;   // read only; creating an image fails
constexpr long IO_ImageProtect = 0x0008;  // existing images are not overwritten
constexpr long IO_DontReadData = 0x0010;  // headers are read, data are not
constexpr long IO_DontReadWrite = 0x0020; // neither header nor data is read or written
constexpr long IO_DontOpen = 0x0040;      // the file is not opened
constexpr long IO_Dummy = 0x0080;         // the dummy file "/dev/null"; set by the image loop

// Header keys that the image module reads from and writes to image files.
constexpr const char* KKeloDataVersion = "KeloDataVersion";
constexpr const char* KDummy = "Dummy";
constexpr const char* KDDummy = "DDummy";
constexpr const char* KOffset_1 = "Offset_1";
constexpr const char* KOffset_2 = "Offset_2";
constexpr const char* KCenter_1 = "Center_1";
constexpr const char* KCenter_2 = "Center_2";
constexpr const char* KBinSiz_1 = "BSize_1";
constexpr const char* KBinSiz_2 = "BSize_2";
constexpr const char* KPixSiz_1 = "PSize_1";
constexpr const char* KPixSiz_2 = "PSize_2";
constexpr const char* KSampleDistance = "SampleDistance";
constexpr const char* KWaveLength = "WaveLength";
constexpr const char* KDetRot_1 = "DetectorRotation_1";
constexpr const char* KDetRot_2 = "DetectorRotation_2";
constexpr const char* KDetRot_3 = "DetectorRotation_3";
constexpr const char* KTitle = "Title";
constexpr const char* KTime = "Time";
constexpr const char* KOrientation = "RasterOrientation";
constexpr const char* KProjection = "ProjectionType";
constexpr const char* KAxisType_1 = "AxisType_1";
constexpr const char* KAxisType_2 = "AxisType_2";
