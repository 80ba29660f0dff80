// KeloOption: the command block and the image blocks that hold everything a
// user can set, and the two option tables that name the options of the
// command line (program-wide options and options addressed to one image block).
#pragma once

#include "keloversion.hpp"

#include "kelodefinition.hpp"
#include "vifio_types.hpp"

#include <cstddef>
#include <cstdio>
#include <memory>

// Parameter types of an option (OptionDescriptor::ptyp).
constexpr int IO_TypeFlag = 1;  // no parameter: '+' gives 1, '-' gives 0
constexpr int IO_TypeLine = 2;  // one word stored as text
constexpr int IO_TypeLong = 3;  // one word evaluated at once as long expression
constexpr int IO_TypeLvexp = 4; // one word stored as long-expression text
constexpr int IO_TypeFloat = 5; // one word evaluated at once as float expression
constexpr int IO_TypeFlexp = 6; // one word stored as float-expression text
constexpr int IO_TypeMode = 7;  // one open-mode word
constexpr int IO_TypeRSys = 8;  // one reference-system word
constexpr int IO_TypePro = 9;   // one projection-type word
constexpr int IO_TypeAxis = 10; // one axis-type word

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

// Numbers of the command options in the command table. Everything else about
// an option (type, parameter count, member, listing) is its row in the
// option module's descriptor table (kelopack/option/kelooption_table.hpp).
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

// Numbers of the image options in the image table (the rest is their rows
// in the descriptor table, as for the command options).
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
  int* parg_no = nullptr;       // the caller's index of the last argv entry consumed
  FILE* infile = stdin;         // stream of prompted answers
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

// Reading the command line and the positional arguments
// (kelooption_read.cpp).

// History block in which the command line of the run is collected.
inline constexpr char KeloHistoryKey[] = "i0";

// The words of one kind of code: the word accepted after an option (lower
// case, compared whole; projection and axis-type words without regard to
// case) and the name printed for the code, when that differs from the word.
// Each word is written only here (the projection names are the vif
// library's header texts); the scanners, the lists of accepted words and the
// names of codes (reftostr, protostr, axistostr) all take them from these
// tables.
struct CodeWord {
  long code;
  const char* word;
  const char* name = nullptr; // null: the word itself
  constexpr const char* shown() const { return name ? name : word; }
};

// Open modes of option "mod" and their bits, in the order of the help.
inline constexpr CodeWord OpenModeWords[] = {
    {IO_New | IO_FileProtect, "n+fp"}, {IO_New | IO_ImageProtect, "n+ip"}, {IO_New, "n"},
    {IO_Old | IO_FileProtect, "o+fp"}, {IO_Old | IO_ImageProtect, "o+ip"}, {IO_Old, "o"},
    {IO_FileProtect, "a+fp"},          {IO_ImageProtect, "a+ip"},          {0, "a"},
};

// Reference systems IO_Array to IO_Kelo (options "rsys", "usys").
inline constexpr CodeWord ReferenceSystemWords[] = {
    {IO_Array, "array", "Array"},       {IO_Image, "image", "Image"},
    {IO_Center, "center", "Center"},    {IO_Region, "region", "Region"},
    {IO_Real, "real", "Real"},          {IO_Normal, "normal", "Normal"},
    {IO_Tangens, "tangens", "Tangens"}, {IO_Kelo, "kelo", "Kelo"},
};

// Projection types (option "pro", header value ProjectionType); the names
// are the vif library's header texts. Compared without regard to case.
inline constexpr CodeWord ProjectionWords[] = {
    {IO_ProKelo, "kelo", VProjectionKelo},
    {IO_ProWaxs, "waxs", VProjectionWaxs},
};

// Axis types (option "axis", header values AxisType_1, AxisType_2).
// Compared without regard to case.
inline constexpr CodeWord AxisTypeWords[] = {
    {IO_AxisTypeDistance, "distance", "Distance"},
    {IO_AxisTypeAngle, "angle", "Angle"},
    {IO_AxisTypeNumerator, "numerator", "Numerator"},
};

// The entry of a code in a table of words (null when the code has none).
template <std::size_t N>
constexpr const CodeWord* code_word(const CodeWord (&table)[N], long code) {
  for (const CodeWord& w : table)
    if (w.code == code) return &w;
  return nullptr;
}

// Words of the open modes and the reference systems by their codes.
inline constexpr const char* SNewFP = code_word(OpenModeWords, IO_New | IO_FileProtect)->word;
inline constexpr const char* SNewIP = code_word(OpenModeWords, IO_New | IO_ImageProtect)->word;
inline constexpr const char* SNew = code_word(OpenModeWords, IO_New)->word;
inline constexpr const char* SOldFP = code_word(OpenModeWords, IO_Old | IO_FileProtect)->word;
inline constexpr const char* SOldIP = code_word(OpenModeWords, IO_Old | IO_ImageProtect)->word;
inline constexpr const char* SOld = code_word(OpenModeWords, IO_Old)->word;
inline constexpr const char* SAnyFP = code_word(OpenModeWords, IO_FileProtect)->word;
inline constexpr const char* SAnyIP = code_word(OpenModeWords, IO_ImageProtect)->word;
inline constexpr const char* SAny = code_word(OpenModeWords, 0)->word;

inline constexpr const char* SArray = code_word(ReferenceSystemWords, IO_Array)->word;
inline constexpr const char* SImage = code_word(ReferenceSystemWords, IO_Image)->word;
inline constexpr const char* SCenter = code_word(ReferenceSystemWords, IO_Center)->word;
inline constexpr const char* SRegion = code_word(ReferenceSystemWords, IO_Region)->word;
inline constexpr const char* SReal = code_word(ReferenceSystemWords, IO_Real)->word;
inline constexpr const char* SNormal = code_word(ReferenceSystemWords, IO_Normal)->word;
inline constexpr const char* STangens = code_word(ReferenceSystemWords, IO_Tangens)->word;
inline constexpr const char* SKelo = code_word(ReferenceSystemWords, IO_Kelo)->word;

// Texts printed while positional arguments are taken.
inline constexpr char InputRefSys[] = "Input reference system is";
inline constexpr char InputSkipped[] = "... skipped";
inline constexpr char InputValue[] = "Value =";

// Reads the leading options of the null-terminated argument vector into the
// command block and the image blocks ib (those given to InitOptions), and
// records them in the history of KeloHistoryKey. *parg_no is the index of
// the last word consumed (0 = the program name). Stops at the first word that
// is no option. *pstatus is 0, or the status of the first failing option
// ("h" gives StoppedAfterHelp); then the error block holds the last two words
// and both option tables are released. On success the image table is
// released and the command table kept.
void ReadOptions(char** argv, int* parg_no, CmdBlk* pcb, ImgBlk* ib, int* pstatus);
// 1 when argv[*parg_no + 1] is an option word (it is then consumed), else 0.
// Delivers the block number (-1 command option, 0 output, 1-9 input, -2
// unknown), the option number (0 when not found) and the sign (-1 or +1).
int FindOption(char** argv, int* parg_no, CmdBlk* pcb, int* pblk_no, int* popt_no, int* popt_onoff,
               int* pstatus);
// Option number of the code ps in the table dsc; NoOption and 0 when unknown.
void GetOption(const char* ps, const OptDsc* dsc, int* popt_no, int* pstatus);
// Carries out option opt_no of block blk_no (-1: command block).
void DoOption(char** argv, int* parg_no, int blk_no, int opt_no, int opt_onoff, CmdBlk* pcb,
              ImgBlk* ib, int ib_len, int* pstatus);
// Carry out one command option or image option; ps is the argument vector,
// *pc the index, advanced once per parameter word consumed.
void DoCmdOption(char** ps, int* pc, int opt_no, int opt_onoff, CmdBlk* pcb, int* pstatus);
void DoImgOption(char** ps, int* pc, int opt_no, int opt_onoff, ImgBlk* pib, int* pstatus);

// Scanners of one parameter word: 1 when a value was stored, else 0. A null
// word (end of the arguments) gives ScanEmpty, the wildcard "=" status 0
// without a value. ScanMode and ScanSys convert the word in place to lower
// case; unknown words give ScanError and print the accepted words.
int ScanLine(char* s1, char* result, int* pstatus);  // result: IO_len bytes
int ScanFlExp(char* s1, char* result, int* pstatus); // an empty word is a ScanError
int ScanLvExp(char* s1, char* result, int* pstatus); // an empty word is a ScanError
int ScanFloat(char* s1, float* result, int* pstatus);
int ScanLong(char* s1, long* result, int* pstatus);
int ScanMode(char* s1, long* result, int* pstatus);
int ScanSys(char* s1, long* result, int* pstatus);
int ScanPro(char* s1, long* result, int* pstatus);
int ScanAxis(char* s1, long* result, int* pstatus);
// Codes of projection and axis-type words (any case); 0 when unknown.
long strtopro(const char* str);
long strtoaxis(const char* str);

// Parameter parno of the file argument fname, rounded to the nearest integer,
// into *pNumber (I = opt_onoff). 0 when there is no such parameter, 1
// otherwise (an empty parameter changes nothing).
int scan_for_filenumber(IO_long* pNumber, const char* fname, int parno, int opt_onoff,
                        int* pstatus);
// The numbers after the name pName (name,first,last,increment) into the file
// numbers of pib when the name has a '%' pattern, else into its image
// numbers. Nothing is done (result 0) while pName->I is 0; else 1.
int extract_filenumbers(ImgBlk* pib, IO_line* pName, int opt_onoff, int* pstatus);

// Positional arguments, taken in order after ReadOptions, each consuming one
// argv index. A word "=" keeps the current value, "..." skips; without a word
// the value keeps its default. With Prompt.V set, the user confirms or
// changes each value on pcb->infile. The value's I becomes 1 unless skipped;
// every argument is recorded in the history of KeloHistoryKey.

// Prompting is decided here (unless option "p" was given): on when fewer than
// narg words are left.
void argv_start(CmdBlk* pcb, int narg);
// Warns about surplus words and consumes them.
void argv_end(CmdBlk* pcb);
// Fails after a message when a word left after the positional arguments is
// an option word (a '-' or '+' followed by a letter, and not a number): such
// an option would be ignored.
void argv_surplus_options(CmdBlk* pcb, int* pstatus);
// Test print of the argument counters.
void show_arg_no(const char* RoutineName, const CmdBlk* pcb);
void argv_line(CmdBlk* pcb, const char* promptline, IO_line* value, const char* defval,
               int* pstatus);
void argv_flexp(CmdBlk* pcb, const char* promptline, IO_flexp* value, const char* defval,
                int* pstatus);
void argv_lvexp(CmdBlk* pcb, const char* promptline, IO_lvexp* value, const char* defval,
                int* pstatus);
void argv_long(CmdBlk* pcb, const char* promptline, IO_long* value, long defval, int* pstatus);
void argv_flag(CmdBlk* pcb, const char* promptline, IO_long* value, long defval, int* pstatus);
void argv_float(CmdBlk* pcb, const char* promptline, IO_float* value, float defval, int* pstatus);
// A coordinate (argv_coord) or a distance (argv_dist) given in the user
// system (USys, UOff, UPs) and stored in the reference system (RSys, ROff,
// RPs); the prompt shows the value in the user system. A pixel size of 0 in
// either system gives DivByZero.
void argv_coord(CmdBlk* pcb, long RSys, float ROff, float RPs, long USys, float UOff, float UPs,
                const char* promptline, IO_float* value, float defval, int* pstatus);
void argv_dist(CmdBlk* pcb, long RSys, float ROff, float RPs, long USys, float UOff, float UPs,
               const char* promptline, IO_float* value, float defval, int* pstatus);
// argv_line on the Name of block blkno, then the numbers after the name
// (extract_filenumbers).
void argv_filename(CmdBlk* pcb, const char* promptline, ImgBlk* ib, int blkno, const char* defval,
                   int* pstatus);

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

// Names of reference systems (from ReferenceSystemWords), and the name of a
// code without one.
inline constexpr const char* ReferenceArray = code_word(ReferenceSystemWords, IO_Array)->name;
inline constexpr const char* ReferenceImage = code_word(ReferenceSystemWords, IO_Image)->name;
inline constexpr const char* ReferenceCenter = code_word(ReferenceSystemWords, IO_Center)->name;
inline constexpr const char* ReferenceRegion = code_word(ReferenceSystemWords, IO_Region)->name;
inline constexpr const char* ReferenceReal = code_word(ReferenceSystemWords, IO_Real)->name;
inline constexpr const char* ReferenceNormal = code_word(ReferenceSystemWords, IO_Normal)->name;
inline constexpr const char* ReferenceTangens = code_word(ReferenceSystemWords, IO_Tangens)->name;
inline constexpr const char* ReferenceKelo = code_word(ReferenceSystemWords, IO_Kelo)->name;
inline constexpr char ReferenceUnknown[] = "<unknown>";
inline constexpr const char* ProjectionUnknown = ReferenceUnknown;
inline constexpr const char* AxisTypeUnknown = ReferenceUnknown;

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
// The names the options "type" and "cmpr" take.
void ShowDataTypeNames();
void ShowCompressionNames();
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
