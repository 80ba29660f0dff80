// Command-line parsing into the command and image blocks, the scanners, the
// numbers after a file name, and the positional arguments with their prompts
// and their record in the history of the run.
#include "ipol.hpp"
#include "keloerror.hpp"
#include "keloinput.hpp"
#include "kelooption.hpp"
#include "keloparameter.hpp"
#include "vifio_history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// A command line as the program gets it: modifiable words and a final null.
struct Argv {
  // Owns the argument texts, which ReadOptions may rewrite in place; the test at 346 sees a mode
  // word lowered.
  std::vector<std::string> words;
  // Points into the buffers of words, which is filled once in the constructor and never resized,
  // so the pointers stay valid. The trailing null marks the end of the arguments for the scanners.
  std::vector<char*> pointers;
  Argv(std::initializer_list<const char*> list) : words(list.begin(), list.end()) {
    for (std::string& w : words)
      pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
  char** data() { return pointers.data(); }
};

// The blocks of a program with an output and an input block.
struct Parser : testing::Test {
  CmdBlk cb;
  ImgBlk ib[2];
  int arg_no = 0;
  // A sentinel, so that a parse that never writes status shows up as a mismatch.
  int status = 12345;
  std::string out; // standard output of the last parse

  // Resets both blocks and the option tables. Every new parse needs this, because ReadOptions
  // releases the image table when it ends. The argument decides whether a word like "-5" is read
  // as an argument (1) or rejected as an option (0).
  void init(int rejectnum) { InitOptions("<usage>", "prog V1", nullptr, rejectnum, &cb, ib, 2); }
  void SetUp() override { init(1); }

  // Stdout is kept in out, because a failed scan prints the accepted words and a help option
  // prints the help.
  int parse(Argv& argv) {
    testing::internal::CaptureStdout();
    ReadOptions(argv.data(), &arg_no, &cb, ib, &status);
    out = testing::internal::GetCapturedStdout();
    return status;
  }

  // The final report of a failed parse, as the program prints it.
  static std::string report(int status) {
    testing::internal::CaptureStderr();
    ReportKeloStatus(status, 0);
    return testing::internal::GetCapturedStderr();
  }
};

std::string history_line() {
  // Falls back to "<no history>" when no block is stored under the key, so a missing record fails
  // the comparison instead of crashing.
  const History_Block* block = vif_history_search(KeloHistoryKey);
  return block ? vif_history_written_line(*block) : "<no history>";
}

template <typename Record> void expect_record(const Record& r, long v, int i, const char* what) {
  EXPECT_EQ(r.V, v) << what;
  EXPECT_EQ(r.I, i) << what;
}

template <typename Record>
void expect_text(const Record& r, const char* v, int i, const char* what) {
  EXPECT_STREQ(r.V, v) << what;
  EXPECT_EQ(r.I, i) << what;
}

} // namespace

TEST_F(Parser, StopsAtTheFirstArgumentAndRecordsTheOptions) {
  // Parsing stops at "in.vif", the first word that is not an option. arg_no is then 3, the index
  // of the last word consumed, and "-var" after it is never read.
  Argv argv{"/usr/local/bin/prog", "+pass", "-i1fst", "3", "in.vif", "-var"};
  EXPECT_EQ(parse(argv), Success);
  EXPECT_EQ(arg_no, 3);
  EXPECT_EQ(cb.argc, 6);
  EXPECT_EQ(cb.parg_no, &arg_no);
  EXPECT_STREQ(cb.MainName, "/usr/local/bin/prog");
  expect_record(cb.PassHeader, 1, 1, "pass");
  expect_record(ib[1].First, 3, -1, "i1fst");
  expect_record(cb.CreateVariance, 0, 0, "var after the first argument");
  // The history starts with the program's base name rather than the full path kept in MainName,
  // followed only by the words the parse consumed.
  EXPECT_EQ(history_line(), "prog +pass -i1fst 3");
  EXPECT_TRUE(cb.co);
  EXPECT_FALSE(cb.io); // released when parsing ends
  EXPECT_EQ(out, "");
}

TEST_F(Parser, NegativeNumbersAndTheRejectRule) {
  // With reject number 1, "-5" is taken as the first argument, so nothing is consumed and arg_no
  // stays 0. With 0, the same word is an unknown option at index 1.
  Argv argv{"prog", "-5", "x"};
  EXPECT_EQ(parse(argv), Success);
  EXPECT_EQ(arg_no, 0);

  init(0);
  arg_no = 0;
  Argv again{"prog", "-5", "x"};
  EXPECT_EQ(parse(again), NoOption);
  EXPECT_EQ(arg_no, 1);
  EXPECT_FALSE(cb.co); // both tables released after a failure
  EXPECT_FALSE(cb.io);
}

TEST_F(Parser, UnknownOptionsAndPrefixes) {
  // Each word fails for a different reason: a block number of 0, a non-digit block number, no code
  // after "-i1", block 2 beyond the two blocks, bare prefixes, "-o" with no code, and unknown
  // codes. arg_no stays on the failing word.
  const char* words[] = {"-i0nam", "-ixnam", "-i1", "-i2fst", "-", "+", "-o", "-xyz", "+oxyz"};
  for (const char* word : words) {
    init(1);
    arg_no = 0;
    Argv argv{"prog", word, "1"};
    EXPECT_EQ(parse(argv), NoOption) << word;
    EXPECT_EQ(arg_no, 1) << word;
  }
}

TEST_F(Parser, FailureKeepsEarlierOptionsAndReportsTheLastWords) {
  // +pass is stored before "-rsys bogus" fails, so a failure does not undo earlier options. The
  // scanner prints the accepted words to stdout.
  Argv argv{"prog", "+pass", "-rsys", "bogus", "-var"};
  EXPECT_EQ(parse(argv), ScanError);
  expect_record(cb.PassHeader, 1, 1, "pass");
  EXPECT_EQ(out,
            "\nUse -rsys and -usys with one of the following reference systems : \n"
            "    array,    image,   center,   region,     real,   normal,  tangens,     kelo\n");
  // The report shows the words where parsing stopped, followed by "...": the option and its bad
  // word here, and "prog -nope" for the unknown option below.
  EXPECT_EQ(report(status), "\nMODULE   : KeloOption\nROUTINE  : ReadOptions\n"
                            "    -rsys bogus ... \n"
                            "Status = 3 -- ScanError: Input conversion error\n");

  init(1);
  arg_no = 0;
  Argv unknown{"prog", "-nope"};
  EXPECT_EQ(parse(unknown), NoOption);
  EXPECT_EQ(report(status), "\nMODULE   : KeloOption\nROUTINE  : ReadOptions\n"
                            "    prog -nope ... \n"
                            "Status = 6 -- NoOption: Unknown option\n");

  init(1);
  arg_no = 0;
  // The third word for -i1rot is missing, so the end of argv gives ScanEmpty. The parameters
  // before it stay stored, and arg_no ends on the last word.
  Argv missing{"prog", "-i1rot", "1", "2"};
  EXPECT_EQ(parse(missing), ScanEmpty);
  EXPECT_EQ(arg_no, 4);
  expect_text(ib[1].DetRot[2], "2", -1, "rot 2 stored before the missing word");
  EXPECT_TRUE(report(status).find("\n    2 ... \n") != std::string::npos);
}

TEST_F(Parser, FileNumbersAfterTheName) {
  // The numbers after the commas are first, last and increment. "-I1NAM" shows that option codes
  // are matched in any case.
  Argv argv{"prog", "-onam", "out.vif,2,5", "-I1NAM", "a.vif,1.6", "+i1nam", "img%%.vif,3,7,2"};
  EXPECT_EQ(parse(argv), Success);
  expect_text(ib[0].Name, "out.vif,2,5", -1, "onam");
  expect_record(ib[0].First, 2, -1, "o first");
  expect_record(ib[0].Last, 5, -1, "o last");
  // No increment was given, so Inc keeps its default 1 with I 0.
  expect_record(ib[0].Inc, 1, 0, "o inc");
  // The pattern name of block 1 given last: file numbers, the image numbers
  // keep what "a.vif,1.6" gave (rounded).
  expect_text(ib[1].Name, "img%%.vif,3,7,2", 1, "i1nam");
  expect_record(ib[1].First, 2, -1, "i1 first");
  expect_record(ib[1].FFirst, 3, 1, "i1 file first");
  expect_record(ib[1].FLast, 7, 1, "i1 file last");
  expect_record(ib[1].FInc, 2, 1, "i1 file inc");

  init(1);
  arg_no = 0;
  // A word after the comma that is not a number makes the parse fail, whatever the exact status.
  Argv bad{"prog", "-onam", "out.vif,x"};
  EXPECT_NE(parse(bad), Success);
}

TEST_F(Parser, WildcardsFlagsAndSystems) {
  // "=" is a wildcard: First keeps its default 1 with I 0. -pass sets the flag off (V 0, I -1),
  // and +gblk sets it on.
  Argv argv{"prog",  "-i1fst", "=",      "-pass", "+gblk",   "-rsys", "normal",
            "-omod", "O+FP",   "-i1pro", "waxs",  "-i1axis", "Angle", "numerator"};
  EXPECT_EQ(parse(argv), Success);
  EXPECT_EQ(arg_no, 13);
  expect_record(ib[1].First, 1, 0, "wildcard");
  expect_record(cb.PassHeader, 0, -1, "-pass");
  expect_record(cb.GeneralBlock, 1, 1, "+gblk");
  expect_record(cb.RSys, IO_Normal, -1, "rsys");
  // When only -rsys is given, USys takes the same system with I 0. When -usys comes first, as
  // below, -rsys leaves it alone.
  expect_record(cb.USys, IO_Normal, 0, "usys follows rsys");
  expect_record(ib[0].OpenMode, IO_Old | IO_FileProtect, -1, "omod");
  EXPECT_STREQ(argv.words[8].c_str(), "o+fp"); // lowered in place
  expect_record(ib[1].Projection, IO_ProWaxs, -1, "pro");
  expect_record(ib[1].AxisType[1], IO_AxisTypeAngle, -1, "axis 1");
  expect_record(ib[1].AxisType[2], IO_AxisTypeNumerator, -1, "axis 2");

  init(1);
  arg_no = 0;
  Argv order{"prog", "-usys", "array", "-rsys", "normal"};
  EXPECT_EQ(parse(order), Success);
  expect_record(cb.USys, IO_Array, -1, "usys given first");
}

TEST_F(Parser, ExpressionTextsAreStoredUnevaluated) {
  // Offsets, values and bins are stored as their texts. "x" and "2*[Dummy]" are not evaluated at
  // parse time.
  Argv argv{"prog", "-i1off", "1", "x", "-oval", "2*[Dummy]", "-i1bin", "2", "3"};
  EXPECT_EQ(parse(argv), Success);
  expect_text(ib[1].Offset[1], "1", -1, "off 1");
  expect_text(ib[1].Offset[2], "x", -1, "off 2");
  expect_text(ib[0].Val, "2*[Dummy]", -1, "val");
  expect_text(ib[1].Bin[2], "3", -1, "bin 2");

  init(1);
  arg_no = 0;
  // An empty word is rejected with ScanError. Offset[1] keeps the "1" already stored, and
  // Offset[2] keeps its default "0" with I 0.
  Argv empty{"prog", "-i1off", "1", ""};
  EXPECT_EQ(parse(empty), ScanError);
  expect_text(ib[1].Offset[1], "1", -1, "off 1 before the empty word");
  expect_text(ib[1].Offset[2], "0", 0, "off 2 unchanged");
}

TEST_F(Parser, NumericAndNamedValues) {
  // Long options evaluate expressions: "2+3" gives 5. "-1" after -dvo is read as its parameter,
  // not as an option. Named types and compressions scan to their codes.
  Argv argv{"prog",       "-add",  "2+3",  "-dvo",  "-1",  "-type",
            "FloatValue", "-cmpr", "gzip", "-pmin", "0.25"};
  // -pmin fills IPMin only; the interpolation minimum read through Ipolmin(-1) must be the same
  // before and after the parse.
  const float ipmin = Ipolmin(-1.0f);
  EXPECT_EQ(parse(argv), Success);
  expect_record(cb.Add, 5, -1, "add");
  expect_record(cb.OutputDataValueOffset, -1, -1, "dvo takes a negative number");
  expect_record(cb.OutputDataType, 9, -1, "type");
  expect_record(cb.OutputCompression, 2, -1, "cmpr");
  EXPECT_EQ(cb.IPMin.V, 0.25f);
  // A value of the run: the image loop hands it to the interpolation.
  EXPECT_EQ(Ipolmin(-1.0f), ipmin);

  struct Case {
    const char* option;
    const char* word;
    int status;
  } failures[] = {{"-type", "=", ScanError},  {"-cmpr", "nonsense", ScanError},
                  {"-add", "3x", ScanError},  {"-add", "3;4", Failed},
                  {"-omod", "xx", ScanError}, {"-i1pro", "flat", ScanError}};
  for (const Case& c : failures) {
    init(1);
    arg_no = 0;
    Argv bad{"prog", c.option, c.word};
    EXPECT_EQ(parse(bad), c.status) << c.option << " " << c.word;
  }

  // An unknown mode word shows the accepted ones.
  init(1);
  arg_no = 0;
  Argv mode{"prog", "-omod", "xx"};
  parse(mode);
  // Only the start is checked, because an unknown mode prints the mode list with the
  // reference-system list after it.
  EXPECT_TRUE(out.starts_with("Use -omod with one of the following modes : \n")) << out;
}

TEST_F(Parser, HelpStopsTheRun) {
  // "-h" sets Help to V 0, the short help that the print tests show. The parse stops with
  // StoppedAfterHelp before "in.vif".
  Argv argv{"prog", "-h", "in.vif"};
  EXPECT_EQ(parse(argv), StoppedAfterHelp);
  expect_record(cb.Help, 0, -1, "help");
  EXPECT_EQ(out, "\nMain    : prog V1\nUsage   : prog <usage>\n");
}

TEST_F(Parser, ProgramParameters) {
  // Program options go to per-type slots: the float at index 3 fills Arg[3], and the expression,
  // int, line and flag options fill slot 0 of their arrays.
  option_define(IO_TypeFlexp, "alfa", "0.0_deg", &cb);
  DefFloatOption(&cb, "ft", 3);
  DefIntOption(&cb, "nm", 0);
  DefLineOption(&cb, "ln", 0);
  DefFlgOption(&cb, "fg", 0);
  // "2*3" is evaluated for the float, giving 6, and an empty word is accepted for a line option.
  // Parsing stops at the trailing "-30_deg", so arg_no is 9, on "+fg".
  Argv argv{"prog", "-alfa", "-30_deg", "-ft", "2*3", "-nm", "7", "-ln", "", "+fg", "-30_deg"};
  EXPECT_EQ(parse(argv), Success);
  EXPECT_EQ(arg_no, 9);
  expect_text(cb.Flexp[0], "-30_deg", -1, "alfa");
  EXPECT_EQ(cb.Arg[3].V, 6.0f);
  expect_record(cb.Num[0], 7, -1, "nm");
  expect_text(cb.Lin[0], "", -1, "empty line accepted");
  expect_record(cb.Flg[0], 1, 1, "fg");
}

TEST(Scanners, ProjectionAndAxisWords) {
  struct Case {
    const char* word;
    long pro, axis;
  } cases[] = {{"Kelo", 1, 0},      {"WAXS", 2, 0}, {"distance", 0, 1}, {"ANGLE", 0, 2},
               {"Numerator", 0, 3}, {"Kel", 0, 0},  {"", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(strtopro(c.word), c.pro) << c.word;
    EXPECT_EQ(strtoaxis(c.word), c.axis) << c.word;
  }
}

// Every option of both tables, program-defined ones included, given with a
// word of its parameter type for each parameter: the parse consumes exactly
// the option's parameter count and the block listing then shows as many set
// members (one for a flag), all of the block the option addresses. An
// option whose count, member or listing does not fit its type fails here.
TEST_F(Parser, EveryOptionFillsListedMembersOfItsBlock) {
  // The original minimum is restored at the end, so no value from this loop can leak into later
  // tests.
  const float saved_ipmin = Ipolmin(-1.0f);
  // These must be defined again after every init, which rebuilds the command table without them.
  auto define_program_options = [&] {
    DefFlgOption(&cb, "flg", 9);
    DefLineOption(&cb, "lin", 0);
    DefIntOption(&cb, "num", 4);
    DefFloatOption(&cb, "flt", 29);
    option_define(IO_TypeFlexp, "fle", "1", &cb);
    option_define(IO_TypeLvexp, "lve", "2", &cb);
  };
  define_program_options();
  struct Option {
    std::string prefix, block;
    OptDsc entry;
  };
  std::vector<Option> options;
  // Entry 0 is the header, whose npar counts the entries, so the real options start at 1.
  for (int n = 1; n < cb.co[0].npar; ++n)
    options.push_back({"+", "CommandBlock.", cb.co[n]});
  for (int n = 1; n < cb.io[0].npar; ++n)
    options.push_back({"+o", "ImageBlock[0]", cb.io[n]});

  const std::string datatype = vif_datatype2string(Signed32);
  const std::string compression = vif_compression2string(2);
  for (const Option& option : options) {
    const std::string code = option.entry.code;
    // "test" and "h" set no listed member; their own tests cover them.
    if (code.empty() || code == STestBit || code == SHelp) continue;
    SCOPED_TRACE(option.prefix + code);
    const char* word = "";
    switch (option.entry.ptyp) {
    case IO_TypeLine:
      word = "x";
      break;
    case IO_TypeLong:
      // Type and compression need names their scanners accept. They are built from the codes, so a
      // renamed code still yields a valid word.
      word = code == SOutputDataType      ? datatype.c_str()
             : code == SOutputCompression ? compression.c_str()
                                          : "7";
      break;
    case IO_TypeLvexp:
      word = "3";
      break;
    case IO_TypeFloat:
      word = "0.25";
      break;
    case IO_TypeFlexp:
      word = "1.5";
      break;
    case IO_TypeMode:
      word = "o";
      break;
    case IO_TypeRSys:
      word = "center";
      break;
    case IO_TypePro:
      word = "waxs";
      break;
    case IO_TypeAxis:
      word = "angle";
      break;
    default:
      break;
    }
    // Fresh blocks for each option, so that the listing shows only what this one option set.
    init(1);
    define_program_options();
    arg_no = 0;
    std::vector<std::string> words = {"prog", option.prefix + code};
    for (int k = 0; k < option.entry.npar; ++k)
      words.push_back(word);
    // The trailing file name ends the parse, so a correct parameter count leaves arg_no at 1 +
    // npar.
    words.push_back("in.vif");
    std::vector<char*> argv;
    for (std::string& w : words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    ReadOptions(argv.data(), &arg_no, &cb, ib, &status);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, Success);
    EXPECT_EQ(arg_no, 1 + option.entry.npar);

    testing::internal::CaptureStdout();
    PrintBlocks(&cb, ib);
    std::string listing = testing::internal::GetCapturedStdout();
    int set = 0;
    // Each line other than the block headers is one set member and must belong to the block the
    // option addresses.
    for (std::size_t at = 0; at < listing.size();) {
      const std::size_t end = listing.find('\n', at);
      const std::string line = listing.substr(at, end - at);
      at = end + 1;
      if (line.rfind("Image Block", 0) == 0) continue;
      EXPECT_EQ(line.rfind(option.block, 0), 0u) << line;
      ++set;
    }
    // A flag takes no parameter but still sets one member, hence the minimum of 1.
    EXPECT_EQ(set, std::max(option.entry.npar, 1)) << listing;
  }
  Ipolmin(saved_ipmin);
}

// The words of each kind scan to their codes, in any case, and the codes
// print as their names; no two words share a code.
TEST(Scanners, EveryWordRoundTripsThroughScannerAndName) {
  // Words are fed in upper case to check that every scanner ignores case.
  auto upper = [](std::string s) {
    for (char& c : s)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // A valid word must make the scanner return 1 and write Success. The code starts at -1 so that a
  // missing write is caught.
  auto scanned = [](int (*scan)(char*, long*, int*), std::string word) {
    long code = -1;
    int status = 12345;
    EXPECT_EQ(scan(word.data(), &code, &status), 1) << word;
    EXPECT_EQ(status, Success) << word;
    return code;
  };
  // Compares every pair by address, skipping each entry against itself. This check is quadratic,
  // which the small tables allow.
  auto distinct = [](const auto& table) {
    for (const CodeWord& a : table)
      for (const CodeWord& b : table)
        if (&a != &b) {
          EXPECT_NE(a.code, b.code) << a.word << " " << b.word;
        }
  };
  for (const CodeWord& w : OpenModeWords)
    EXPECT_EQ(scanned(ScanMode, upper(w.word)), w.code);
  for (const CodeWord& w : ReferenceSystemWords) {
    EXPECT_EQ(scanned(ScanSys, upper(w.word)), w.code);
    EXPECT_STREQ(reftostr(w.code), w.shown());
  }
  for (const CodeWord& w : ProjectionWords) {
    EXPECT_EQ(scanned(ScanPro, upper(w.word)), w.code);
    EXPECT_EQ(strtopro(protostr(w.code)), w.code);
  }
  for (const CodeWord& w : AxisTypeWords) {
    EXPECT_EQ(scanned(ScanAxis, upper(w.word)), w.code);
    EXPECT_EQ(strtoaxis(axistostr(w.code)), w.code);
  }
  distinct(OpenModeWords);
  distinct(ReferenceSystemWords);
  distinct(ProjectionWords);
  distinct(AxisTypeWords);
}

TEST(Scanners, EndOfArgumentsAndWildcard) {
  int status = 0;
  long l = 9;
  char text[IO_len] = "keep";
  // A null word, the end of argv, returns 0 with ScanEmpty.
  EXPECT_EQ(ScanLong(nullptr, &l, &status), 0);
  EXPECT_EQ(status, ScanEmpty);
  // "=" returns 0 with Success and leaves the target text unchanged.
  char wildcard[] = "=";
  EXPECT_EQ(ScanLine(wildcard, text, &status), 0);
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(text, "keep");
  char empty[] = "";
  // ScanLine accepts an empty word and stores it, while ScanLvExp rejects the same word with
  // ScanError.
  EXPECT_EQ(ScanLine(empty, text, &status), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ScanLvExp(empty, text, &status), 0);
  EXPECT_EQ(status, ScanError);
  // A 2000-character word is accepted but truncated to IO_len - 1 characters plus the terminator.
  const std::string long_word(2000, 'w');
  std::string word = long_word;
  EXPECT_EQ(ScanFlExp(word.data(), text, &status), 1);
  EXPECT_EQ(std::string(text), long_word.substr(0, IO_len - 1));
}

TEST(FileNumbers, Parameters) {
  int status = 0;
  IO_long n{4, 0};
  // The number is the index of the comma-separated field. A name with no comma returns 0.
  EXPECT_EQ(scan_for_filenumber(&n, "a.vif", 1, -1, &status), 0);
  // An empty field still returns 1 but leaves the record as it was.
  EXPECT_EQ(scan_for_filenumber(&n, "a.vif,,9", 1, -1, &status), 1);
  expect_record(n, 4, 0, "empty parameter");
  EXPECT_EQ(scan_for_filenumber(&n, "a.vif,,9", 2, -1, &status), 1);
  expect_record(n, 9, -1, "second parameter");
  // -2.5 becomes -2: rounding goes toward the larger value at a half. The fourth argument becomes
  // I.
  EXPECT_EQ(scan_for_filenumber(&n, "a.vif,-2.5", 1, 1, &status), 1);
  expect_record(n, -2, 1, "rounded half up");
  // 1e30 does not fit a long: the status is IntegerOverflow and the record keeps -2.
  scan_for_filenumber(&n, "a.vif,1e30", 1, 1, &status);
  EXPECT_EQ(status, IntegerOverflow);
  expect_record(n, -2, 1, "unchanged after an overflow");

  ImgBlk block;
  block.Name = {"a.vif,5", 0};
  // Numbers are taken only from a name that was set; with I 0 it returns 0, and First keeps its
  // default.
  EXPECT_EQ(extract_filenumbers(&block, &block.Name, 1, &status), 0); // name not set
  expect_record(block.First, 1, 0, "first");
}

// ----- positional arguments -----

namespace {

struct Positional : Parser {
  // fmemopen reads directly from this buffer, so it must stay alive and unchanged while in is
  // open.
  std::string answers;
  FILE* in = nullptr;
  void TearDown() override {
    if (in) std::fclose(in);
  }
  // Parses the options of argv and makes the answers the prompt input.
  void start(Argv& argv, std::string text = "") {
    ASSERT_EQ(parse(argv), Success);
    if (in) std::fclose(in);
    answers = std::move(text);
    in = answers.empty() ? std::fopen("/dev/null", "r")
                         : fmemopen(answers.data(), answers.size(), "r");
    cb.infile = in;
  }
};

// Runs a statement with standard output captured into out.
#define CAPTURED(statement)                                                                        \
  do {                                                                                             \
    testing::internal::CaptureStdout();                                                            \
    statement;                                                                                     \
    out = testing::internal::GetCapturedStdout();                                                  \
  } while (0)

} // namespace

TEST_F(Positional, WordsWithoutPrompting) {
  // "-p" sets Prompt to 0, so no prompts are shown and positional words are taken in order.
  Argv argv{"prog", "-p", "-i1fst", "7", "in.vif", "=", "...", "2*4"};
  start(argv);
  IO_line name;
  IO_long count;
  IO_float f;
  CAPTURED(argv_line(&cb, "Name", &name, "def", &status));
  EXPECT_EQ(status, Success);
  expect_text(name, "in.vif", 1, "word");
  CAPTURED(argv_long(&cb, "First", &ib[1].First, 1, &status));
  // "=" keeps the value the option gave, now marked with I 1. The history records that value, 7.
  expect_record(ib[1].First, 7, 1, "= keeps the option value");
  CAPTURED(argv_long(&cb, "Count", &count, 5, &status));
  // "..." leaves the default with I 0 and prints "... skipped". The history records "..." itself.
  expect_record(count, 5, 0, "... skips");
  EXPECT_EQ(out, "... skipped\n");
  CAPTURED(argv_float(&cb, "F", &f, 1.0f, &status));
  EXPECT_EQ(f.V, 8.0f);
  CAPTURED(argv_long(&cb, "Missing", &count, 5, &status));
  // With no word left, the default is used with I 1, silently.
  expect_record(count, 5, 1, "no word: the default");
  EXPECT_EQ(out, "");
  EXPECT_EQ(history_line(), "prog -p -i1fst 7 in.vif 7 ... 8");

  Argv surplus{"prog", "-p", "a", "b", "c"};
  init(1);
  arg_no = 0;
  start(surplus);
  CAPTURED(argv_line(&cb, "A", &name, "", &status));
  CAPTURED(argv_line(&cb, "B", &name, "", &status));
  testing::internal::CaptureStderr();
  // Two of the three words were used, so argv_end warns on stderr with the usage text, and arg_no
  // ends at 5, the null after the last word.
  CAPTURED(argv_end(&cb));
  EXPECT_EQ(out, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING : prog : Too many arguments\nUsage: prog <usage>\n");
  EXPECT_EQ(arg_no, 5);
}

TEST_F(Positional, ExpressionTextsRestoreTheirEntryText) {
  Argv argv{"prog", "-p"};
  start(argv);
  IO_flexp x;
  // An empty default with no word is handled like "...": the text stays empty with I 0, and "...
  // skipped" prints.
  CAPTURED(argv_flexp(&cb, "X", &x, "", &status));
  EXPECT_EQ(status, Success);
  expect_text(x, "", 0, "empty default");
  EXPECT_EQ(out, "... skipped\n");

  // The record's own text as default, as a program passes it.
  IO_flexp y{"0.0_deg", 0};
  // The record's own text passed as the default still comes back intact, with I 1.
  CAPTURED(argv_flexp(&cb, "Y", &y, y.V, &status));
  expect_text(y, "0.0_deg", 1, "own text");
}

TEST_F(Positional, PromptsAndAnswers) {
  Argv argv{"prog", "-i1fst", "3"};
  start(argv, "\n...\n12 # twelve\n\nY\ntrue\nx\n$EXIT\n");
  // Prompt is on by default, without "-p", and argv_start with 1 keeps it on.
  EXPECT_EQ(cb.Prompt.V, 1);
  argv_start(&cb, 1);
  EXPECT_EQ(cb.Prompt.V, 1);

  IO_long first = ib[1].First;
  IO_long a, b, c, flag;
  IO_line name;
  // The prompt shows the record's value when it is set ([3], later [TRUE]), otherwise the default.
  // An empty answer takes what is shown.
  CAPTURED(argv_long(&cb, "First image", &first, 1, &status));
  expect_record(first, 3, 1, "empty answer takes the option value");
  EXPECT_EQ(out, "First image [3] : ");
  CAPTURED(argv_long(&cb, "Skipped", &a, 4, &status));
  expect_record(a, 4, 0, "answer ...");
  EXPECT_EQ(out, "Skipped [4] : ... skipped\n");
  // Text after "#" is ignored, so "12 # twelve" gives 12.
  CAPTURED(argv_long(&cb, "B", &b, 4, &status));
  expect_record(b, 12, 1, "answer with comment");
  CAPTURED(argv_line(&cb, "Name", &name, "in.vif", &status));
  expect_text(name, "in.vif", 1, "default name");
  CAPTURED(argv_flag(&cb, "Flag", &flag, 0, &status));
  EXPECT_EQ(out, "Flag [FALSE] : ");
  expect_record(flag, 1, 1, "Y");
  CAPTURED(argv_flag(&cb, "Flag", &flag, 0, &status));
  EXPECT_EQ(out, "Flag [TRUE] : ");
  expect_record(flag, 1, 1, "true");
  // "x" is not a flag word, so the status is NoFlag.
  CAPTURED(argv_flag(&cb, "Flag", &flag, 0, &status));
  EXPECT_EQ(status, NoFlag);
  // "$EXIT" ends the prompting with Abort.
  CAPTURED(argv_long(&cb, "C", &c, 4, &status));
  EXPECT_EQ(status, Abort);
  // End of input: every further prompt takes its default.
  CAPTURED(argv_long(&cb, "C", &c, 4, &status));
  EXPECT_EQ(status, Success);
  expect_record(c, 4, 1, "end of input");
  // The history records each value used, including "..." for the skip and 1 for both flag answers.
  EXPECT_EQ(history_line(), "prog -i1fst 3 3 ... 12 in.vif 1 1 4");
}

TEST_F(Positional, WordsThatDoNotConvert) {
  Argv argv{"prog", "-p", "abc"};
  start(argv);
  IO_long n;
  CAPTURED(argv_long(&cb, "N", &n, 1, &status));
  EXPECT_NE(status, Success);
  // The report names argv_long and the word that failed.
  EXPECT_TRUE(report(status).starts_with("\nMODULE   : KeloOption\nROUTINE  : argv_long\nabc\n"));
}

TEST_F(Positional, CoordinatesAndDistancesInTheUserSystem) {
  Argv argv{"prog", "-p", "5", "3"};
  start(argv);
  IO_float d, x;
  // A distance of 5 in the user system, with user pixel size 1 and reference pixel size 2, becomes
  // 5 / 1 * 2 = 10.
  CAPTURED(argv_dist(&cb, IO_Real, 0.0f, 2.0f, IO_Image, 0.0f, 1.0f, "D", &d, 0.0f, &status));
  expect_record(d, 10, 1, "distance");
  // (3 / UPs - UOff + ROff) * RPs with UOff 1, UPs 1, ROff 0.5, RPs 2.
  CAPTURED(argv_coord(&cb, IO_Real, 0.5f, 2.0f, IO_Image, 1.0f, 1.0f, "X", &x, 0.0f, &status));
  expect_record(x, 5, 1, "coordinate");

  // A reference pixel size of 0 fails with DivByZero.
  CAPTURED(argv_dist(&cb, IO_Real, 0.0f, 0.0f, IO_Image, 0.0f, 1.0f, "D", &d, 0.0f, &status));
  EXPECT_EQ(status, DivByZero);
}

TEST_F(Positional, PromptShowsTheValueInTheUserSystem) {
  Argv argv{"prog", "-i1fst", "3"};
  start(argv, "\n4\n");
  IO_float x{5.0f, 1};
  // The prompt shows the value in the user system: 5 / 2 - 0.5 + 1 = 3. Then the empty answer
  // keeps 5.
  CAPTURED(argv_coord(&cb, IO_Real, 0.5f, 2.0f, IO_Image, 1.0f, 1.0f, "X", &x, 0.0f, &status));
  EXPECT_EQ(out, "Input reference system is Image\nX [3] : ");
  expect_record(x, 5, 1, "default kept");
  // Answer 4 is converted back: (4 - 1 + 0.5) * 2 = 7.
  CAPTURED(argv_coord(&cb, IO_Real, 0.5f, 2.0f, IO_Image, 1.0f, 1.0f, "X", &x, 0.0f, &status));
  expect_record(x, 7, 1, "answer 4 converted");
}

TEST_F(Positional, FilenameWithNumbers) {
  Argv argv{"prog", "-p", "in.vif,3,9"};
  start(argv);
  // The block number selects ib[1]. The name is stored whole, and its numbers fill First and Last
  // with I 1.
  CAPTURED(argv_filename(&cb, "Input", ib, 1, "def.vif", &status));
  EXPECT_EQ(status, Success);
  expect_text(ib[1].Name, "in.vif,3,9", 1, "name");
  expect_record(ib[1].First, 3, 1, "first");
  expect_record(ib[1].Last, 9, 1, "last");
  // Block 2 does not exist among the two blocks, so the status is NotEnoughBlocks.
  CAPTURED(argv_filename(&cb, "Input", ib, 2, "def.vif", &status));
  EXPECT_EQ(status, NotEnoughBlocks);
}

TEST_F(Parser, DebugLevelTracesTheParse) {
  // Each "+test" adds one to TestBit, giving 2, and the debug trace prints the block and option
  // numbers and the word list.
  Argv argv{"prog", "+test", "+test", "-i1fst", "3", "in.vif"};
  EXPECT_EQ(parse(argv), Success);
  EXPECT_EQ(cb.TestBit, 2);
  EXPECT_NE(out.find("blk_no = 1, opt_no = 4, opt_onoff = -1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("List : +test +test -i1fst 3 in.vif\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ImageOption"), std::string::npos) << out;

  Argv reset{"prog", "-test"};
  arg_no = 0;
  init(1);
  // "-test" clears TestBit to 0. The trace already starts because TestBit is 3 when the parse
  // begins.
  cb.TestBit = 3;
  EXPECT_EQ(parse(reset), Success);
  EXPECT_EQ(cb.TestBit, 0);
  EXPECT_TRUE(out.starts_with(" ReadOptions \n")) << out;
}
