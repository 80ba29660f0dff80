// KeloOption: the command block and the image blocks that hold everything a
// user can set, and the two option tables that name the options of the
// command line (program-wide options and options addressed to one image block).
#pragma once

#include "kelodefinition.hpp"
#include "vifio_types.hpp"

#include <cstdio>
#include <memory>

// Parameter types of an option (OptionDescriptor::ptyp).
constexpr int IO_TypeFlag = 1;   // no parameter: '+' gives 1, '-' gives 0
constexpr int IO_TypeLine = 2;   // one word stored as text
constexpr int IO_TypeLong = 3;   // one word evaluated at once as long expression
constexpr int IO_TypeLvexp = 4;  // one word stored as long-expression text
constexpr int IO_TypeFloat = 5;  // one word evaluated at once as float expression
constexpr int IO_TypeFlexp = 6;  // one word stored as float-expression text
constexpr int IO_TypeMode = 7;   // one open-mode word
constexpr int IO_TypeRSys = 8;   // one reference-system word
constexpr int IO_TypePro = 9;    // one projection-type word
constexpr int IO_TypeAxis = 10;  // one axis-type word

// One row of an option table. Entry 0 is the table header: code "Cmd",
// ptyp 1 and npar = index of the closing entry; lookups scan entries 1 to
// npar - 1. An empty code marks a free slot.
struct OptionDescriptor {
  char code[IO_CodeLen] = {}; // lower case, at most 4 characters
  int ptyp = 0;
  int npar = 0; // number of parameter words following the option
};
using OptDsc = OptionDescriptor;

// Sizes of the two tables.
constexpr int IO_CommandOptionTableLen = 122;
constexpr int IO_ImageOptionTableLen = 32;

// Code of the header entry of both tables.
inline constexpr char SCmd[] = "Cmd";

// Codes of the command options (entries 1 to 20 of the command table).
inline constexpr char STestBit[] = "test";
inline constexpr char SHelp[] = "h";
inline constexpr char SPrompt[] = "p";
inline constexpr char SShift[] = "shft";
inline constexpr char SRSys[] = "rsys";
inline constexpr char SUSys[] = "usys";
inline constexpr char SGeneralBlock[] = "gblk";
inline constexpr char SPassHeader[] = "pass";
inline constexpr char SCreateVariance[] = "var";
inline constexpr char SAntiAliased[] = "aa";
inline constexpr char SVarianceWeight[] = "vw";
inline constexpr char SOutputDataType[] = "type";
inline constexpr char SOutputDataValueOffset[] = "dvo";
inline constexpr char SOutputCompression[] = "cmpr";
inline constexpr char SBslInputByteOrder[] = "bibo";
inline constexpr char SAdd[] = "add";
inline constexpr char SIPMin[] = "pmin";
inline constexpr char SMaxLineWidth[] = "mlw";
inline constexpr char SMinHeaderSize[] = "mhs";
inline constexpr char SCommonOrientation[] = "cori";

// Numbers of the command options in the command table.
enum CommandOptionNumber : int {
  NTestBit = 1,
  NHelp,
  NPrompt,
  NShift,
  NRSys,
  NUSys,
  NGeneralBlock,
  NPassHeader,
  NCreateVariance,
  NAntiAliased,
  NVarianceWeight,
  NOutputDataType,
  NOutputDataValueOffset,
  NOutputCompression,
  NBslInputByteOrder,
  NAdd,
  NIPMin,
  NMaxLineWidth,
  NMinHeaderSize,
  NCommonOrientation,
  // First slot of each group of program-defined options, and the closing entry.
  NArgFirst = 21,   // Arg[0..29]
  NFlexpFirst = 51, // Flexp[0..29]
  NNumFirst = 81,   // Num[0..9]
  NLvexpFirst = 91, // Lvexp[0..9]
  NLinFirst = 101,  // Lin[0..9]
  NFlgFirst = 111,  // Flg[0..9]
  NCmdLast = 121,
};

// Codes of the image options (entries 1 to 30 of the image table).
inline constexpr char SOpenMode[] = "mod";
inline constexpr char SName[] = "nam";
inline constexpr char SMemory[] = "mem";
inline constexpr char SFirst[] = "fst";
inline constexpr char SLast[] = "lst";
inline constexpr char SInc[] = "inc";
inline constexpr char SMinClip[] = "min";
inline constexpr char SMaxClip[] = "max";
inline constexpr char SConst[] = "con";
inline constexpr char SFactor[] = "fac";
inline constexpr char SVal[] = "val";
inline constexpr char SErrVal[] = "err";
inline constexpr char SBin[] = "bin";
inline constexpr char SAve[] = "ave";
inline constexpr char SGnaw[] = "gna";
inline constexpr char STitle[] = "tit";
inline constexpr char STime[] = "time";
inline constexpr char SDim[] = "dim";
inline constexpr char SDummy[] = "dum";
inline constexpr char SDDummy[] = "ddum";
inline constexpr char SOffset[] = "off";
inline constexpr char SCen[] = "cen";
inline constexpr char SBinSiz[] = "bis";
inline constexpr char SPixSiz[] = "pix";
inline constexpr char SSampleDistance[] = "dis";
inline constexpr char SWaveLength[] = "wvl";
inline constexpr char SDetRot[] = "rot";
inline constexpr char SOrientation[] = "ori";
inline constexpr char SProjection[] = "pro";
inline constexpr char SAxisType[] = "axis";

// Numbers of the image options in the image table.
enum ImageOptionNumber : int {
  NOpenMode = 1,
  NName,
  NMemory,
  NFirst,
  NLast,
  NInc,
  NMinClip,
  NMaxClip,
  NConst,
  NFactor,
  NVal,
  NErrVal,
  NBin,
  NAve,
  NGnaw,
  NTitle,
  NTime,
  NDim,
  NDummy,
  NDDummy,
  NOffset,
  NCen,
  NBinSiz,
  NPixSiz,
  NSampleDistance,
  NWaveLength,
  NDetRot,
  NOrientation,
  NProjection,
  NAxisType,
  NImgLast, // 31, closing entry
};

// Block prefixes of image options on the command line: -o (output block 0)
// and -i<n> (input block n).
constexpr char OutChar = 'o';
constexpr char InChar = 'i';

// Default name of an image sequence.
inline constexpr char DefaultFilename[] = "datafile.vif";

// Messages of the module, printed on standard output.
inline constexpr char ErrorCannotAllcMemory[] = "ERROR: Cannot allocate memory";
inline constexpr char ErrorOptionDuplicated[] = "ERROR: Option duplicated or reserved: ";
inline constexpr char ErrorOptionDefnFailed[] = "ERROR: Option definition failed: ";
inline constexpr char ErrorCmdArrayTooShort[] = "ERROR: Command option array too short";
inline constexpr char ErrorImgArrayTooShort[] = "ERROR: Image option array too short";

// Options of one image sequence. Block 0 is the output sequence, blocks 1 to
// ImgBlkLen - 1 are the input sequences. The member initialisers are the
// defaults that InitImageBlock sets. Vector members are indexed from 1;
// element 0 holds the number of components and is set by no option.
struct ImageBlock {
  int blkno = 0;
  int Stream = -1; // vif stream of the open file, -1 when closed
  long StreamOpenMode = 0;
  long FileNumber = 1;
  long LoopNumber = 1;
  char FileName[IO_len] = {}; // full name of the file currently open
  IO_line Name{"datafile.vif"};
  IO_long FFirst{1};
  IO_long FLast{1};
  IO_long FInc{1};
  IO_long OpenMode{IO_ImageProtect};
  IO_long Memory{1};
  IO_long First{1};
  IO_long Last{1};
  IO_long Inc{1};
  IO_flexp MinClip{"-inf"};
  IO_flexp MaxClip{"inf"};
  IO_flexp Const{"0.0"};
  IO_flexp Factor{"1.0"};
  IO_flexp Val{"1.0"};
  IO_flexp ErrVal{"0.0"};
  IO_lvexp Bin[3] = {{"2"}, {"1"}, {"1"}};
  IO_long Ave{1};
  IO_lvexp Gnaw[3] = {{"2"}, {"0"}, {"0"}};
  IO_line Title;
  IO_line Time;
  IO_lvexp Dim[3] = {{"2"}, {"1"}, {"1"}};
  IO_flexp Dummy{"0.0"};
  IO_flexp DDummy{"0.5"};
  IO_flexp Offset[3] = {{"2"}, {"0"}, {"0"}};
  IO_flexp Center[3] = {{"2"}, {"0"}, {"0"}};
  IO_flexp BinSiz[3] = {{"2"}, {"1"}, {"1"}};
  IO_flexp PixSiz[3] = {{"2"}, {"1"}, {"1"}};
  IO_flexp SampleDistance{"1"};
  IO_flexp WaveLength{"1e-10"};
  IO_flexp DetRot[4] = {{"3"}, {"0"}, {"0"}, {"0"}};
  IO_lvexp Orientation{"1"};
  IO_long Projection{IO_ProKelo};
  IO_long AxisType[3] = {{0}, {IO_AxisTypeDistance}, {IO_AxisTypeDistance}};
};
using ImgBlk = ImageBlock;

// Program-wide options and the values of the program's own parameters. The
// member initialisers are the defaults that InitCommandBlock sets; IPMin takes
// the interpolation minimum in force when the block is initialised.
struct CommandBlock {
  char* MainName = nullptr; // program name for messages (argv[0], not owned)
  const char* MainVersion = nullptr;
  const char* MainHelp = nullptr;
  void* MainData = nullptr; // for the program; never read by the library
  int argc = 0;
  char** argv = nullptr;
  int* parg_no = nullptr; // the caller's index of the last argv entry consumed
  FILE* infile = stdin;   // stream of prompted answers
  std::unique_ptr<OptDsc[]> co; // CommandOptionTable, kept for the whole run
  std::unique_ptr<OptDsc[]> io; // ImageOptionTable, released when parsing ends
  ImgBlk* ib = nullptr;         // the caller's image blocks (not owned)
  int ImgBlkLen = 0;
  int RejectNum = 0; // a word whose second character is a digit is no option
  long Cycles = 0;
  int TestBit = 0; // debug level
  IO_long Help{0};
  IO_long Prompt{1};
  IO_long RSys{IO_Image};
  IO_long USys{IO_Image};
  IO_long GeneralBlock{0};
  IO_long PassHeader{0};
  IO_long CreateVariance{0};
  IO_long AntiAliased{0};
  IO_long VarianceWeight{0};
  IO_long OutputDataType{0}; // 0 keeps the vif library's default
  IO_long OutputDataValueOffset{0};
  IO_long OutputCompression{UnCompressed};
  IO_long BslInputByteOrder{0};
  IO_long MaxLineWidth{0};
  IO_long MinHeaderSize{0};
  IO_long CommonOrientation{0};
  IO_long Add{1};
  IO_float IPMin{0.5f}; // set from Ipolmin(-1) by InitCommandBlock
  IO_flexp Shift[3] = {{"2.0"}, {"0.0"}, {"0.0"}};
  IO_float Arg[IO_MaxFloatOpt];
  IO_flexp Flexp[IO_MaxFlexpOpt];
  IO_long Num[IO_MaxIntOpt];
  IO_lvexp Lvexp[IO_MaxLvexpOpt];
  IO_line Lin[IO_MaxLineOpt];
  IO_long Flg[IO_MaxFlagOpt];
};
using CmdBlk = CommandBlock;

const char* KeloOptionVersion();

// Fills the command block, the image blocks 0 to ib_len - 1 and both option
// tables. A table that cannot be allocated ends the process (exit code -1).
void InitOptions(const char* mainhelp, const char* mainvers, void* maindata, int rjctnum,
                 CmdBlk* pcb, ImgBlk* ib, int ib_len);
// Sets every member of the command block to its default (the tables are
// released); returns the interpolation minimum stored in IPMin.
float InitCommandBlock(const char* mhlp, const char* mvers, void* mdat, int rjctnum, ImgBlk* ib,
                       int ib_len, CmdBlk* pcb);
void InitImageBlock(ImgBlk* ib, int blkno);
// Fill a table of at least 122 (command) or 32 (image) entries; a shorter
// table ends the process.
void InitCommandOptions(OptDsc* co, int cl);
void InitImageOptions(OptDsc* io, int il);

// Give a program-defined slot the option code name (lower case, at most 4
// characters). A reserved or duplicated name, a slot number out of range or a
// slot already in use ends the process (exit code -1).
void DefFlgOption(CmdBlk* pcb, const char* name, int flgopt_no);
void DefLineOption(CmdBlk* pcb, const char* name, int linopt_no);
void DefIntOption(CmdBlk* pcb, const char* name, int numopt_no);
void DefFloatOption(CmdBlk* pcb, const char* name, int argopt_no);
// 1 when name may not become a new option, else 0.
int CheckOptionDuplication(CmdBlk* pcb, const char* name);

// Help and listings, all on standard output.

// Names of reference systems, projection types and axis types.
inline constexpr char ReferenceArray[] = "Array";
inline constexpr char ReferenceImage[] = "Image";
inline constexpr char ReferenceCenter[] = "Center";
inline constexpr char ReferenceRegion[] = "Region";
inline constexpr char ReferenceReal[] = "Real";
inline constexpr char ReferenceNormal[] = "Normal";
inline constexpr char ReferenceTangens[] = "Tangens";
inline constexpr char ReferenceKelo[] = "Kelo";
inline constexpr char ReferenceUnknown[] = "<unknown>";
inline constexpr char ProjectionUnknown[] = "<unknown>";
inline constexpr char AxisTypeUnknown[] = "<unknown>";

// The help of option "h": the usage, and with Help.V set the module versions,
// data types, options, block count, open modes and reference systems.
void ShowHelp(CmdBlk* pcb);
// The options of one table, four on a line, each preceded by the prefix c.
void ShowOptions(const char* c, const OptDsc* dsc);
// The accepted words of open modes, reference systems, projection and axis types.
void ShowModes();
void ShowSys();
void ShowPro();
void ShowAxis();
// The vif library's table of file data types and internal data types.
void ShowDataTypes();
// Listings for tests: a table of dscl entries, and every member of the blocks
// that has been set.
void PrintOptions(const char* dname, const OptDsc* dsc, int dscl);
void PrintCommandBlock(const CmdBlk& cb);
void PrintImageBlock(const ImgBlk& ib);
void PrintBlocks(const CmdBlk* pcb, const ImgBlk* ib);
// Names of codes; "<unknown>" for a code without a name.
const char* reftostr(long refsys);
const char* protostr(long protyp);
const char* axistostr(long axistyp);
