/*
 * Tests the printing side of the option module: the help screens, the option tables, the lists of
 * accepted words, the listing of set block members and the names of reference, projection and axis
 * codes. Each case captures standard output with gtest's internal capture and compares it with
 * exact expected text, or searches it for fragments where the full text is long. The Printing
 * fixture sets up one command block and two image blocks with InitOptions before each test and
 * points MainName at its own buffer, so the help lines show "kelo_rot".
 */
#include "kelooption.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Printing : testing::Test {
  CmdBlk cb;
  ImgBlk ib[2];
  // MainName is pointed at this member in SetUp, so the name lives exactly as long as the blocks
  // of the same fixture.
  char name[16] = "kelo_rot";
  void SetUp() override {
    // The fourth argument is the reject number that the read tests vary. The last two arguments
    // are the two image blocks, which the full help reports as "Number of image blocks : 2".
    InitOptions("<in> <out>", "kelo_rot V4.09", nullptr, 1, &cb, ib, 2);
    cb.MainName = name;
  }
};

// Runs f with standard output captured and returns what it printed. Captures cannot nest, so f
// must not capture on its own.
template <class F> std::string stdout_of(F f) {
  CaptureStdout();
  f();
  return GetCapturedStdout();
}

// The exact output of ShowModes followed by ShowSys. It is shared by the end of the full help and
// the word-list test, so both must change together.
const std::string ModesAndSystems =
    "Use -omod with one of the following modes : \n"
    "     n+fp,     n+ip,        n\n"
    "     o+fp,     o+ip,        o\n"
    "     a+fp,     a+ip,        a\n"
    "\n"
    "Use -rsys and -usys with one of the following reference systems : \n"
    "    array,    image,   center,   region,     real,   normal,  tangens,     kelo\n";

} // namespace

TEST_F(Printing, ShortHelpIsMainAndUsage) {
  // A help record with V 0 selects the short form: only the Main and Usage lines, each led by a
  // newline.
  cb.Help = {0, -1};
  EXPECT_EQ(stdout_of([&] { ShowHelp(&cb); }),
            "\nMain    : kelo_rot V4.09\nUsage   : kelo_rot <in> <out>\n");
}

TEST_F(Printing, FullHelpListsOptionsOfEveryBlockKind) {
  // V 1 selects the full help, which adds contact, conversion, option tables, block counts and
  // word lists after the short lines.
  cb.Help = {1, 1};
  // A program-defined flag is appended to the command table, so it must appear as the final entry
  // of the command options, closing its line with "\n".
  DefFlgOption(&cb, "flip", 0);
  const std::string help = stdout_of([&] { ShowHelp(&cb); });

  // rfind with position 0 matches only at the start, so this checks that the full help begins with
  // the short help and a blank line.
  EXPECT_EQ(help.rfind("\nMain    : kelo_rot V4.09\nUsage   : kelo_rot <in> <out>\n\n", 0), 0u);
  EXPECT_NE(help.find("\nE-mail : "), std::string::npos);
  EXPECT_NE(help.find("\nConversion of file data types to internal data types\n"),
            std::string::npos);

  // Options print four to a line, each code right-aligned behind its prefix, with the parameter
  // count and a type letter in brackets; every line starts with " \n".
  const std::string options = "\nList of options [<num of parameters>,<type>]\n"
                              " \n      -test [ 0, +]        -h [ 0, +]        -p [ 0, +]"
                              "     -shft [ 2, F]"
                              " \n      -rsys [ 1, R]     -usys [ 1, R]";
  EXPECT_NE(help.find(options), std::string::npos);
  EXPECT_NE(help.find("     -flip [ 0, +]\n"), std::string::npos) << "last command option";
  EXPECT_NE(help.find(" \n      -omod [ 1, M]     -onam [ 1, s]"), std::string::npos);
  EXPECT_NE(help.find("    -oaxis [ 2, A]\n"), std::string::npos);
  // Image options print with the placeholder prefix "-i<n>", which pushes the codes further right
  // than the "-o" entries.
  EXPECT_NE(help.find(" \n   -i<n>mod [ 1, M]"), std::string::npos);
  EXPECT_NE(help.find("   -i<n>pro [ 1, P] -i<n>axis [ 2, A]\n"), std::string::npos);

  const std::string tail = "\nNumber of image blocks            : 2\n"
                           "Maximum number <n> of input blocks: 1\n"
                           "Dummy file name                   : /dev/null\n"
                           "\n" +
                           ModesAndSystems;
  // Guards the substr below, which would throw if the help were shorter than the expected tail.
  ASSERT_GE(help.size(), tail.size());
  EXPECT_EQ(help.substr(help.size() - tail.size()), tail);
}

TEST(ShowOptions, FourOnALineLeavingOutFreeAndHiddenCodes) {
  OptDsc table[8];
  // The header entry's npar is the number of entries, itself included. With 7, entries 1 to 6 are
  // shown, and entry 7 is left out, though it is filled.
  table[0] = {"Cmd", 1, 7};
  table[1] = {"a", IO_TypeFlag, 0};
  // An empty code and a code starting with '#' are not shown, so the first line holds a, bb, ccc
  // and dddd.
  table[2] = {"", IO_TypeLong, 1};
  table[3] = {"#hid", IO_TypeLong, 1};
  table[4] = {"bb", IO_TypeLvexp, 2};
  table[5] = {"ccc", IO_TypeFloat, 1};
  // An unknown type code prints "?" as its type letter.
  table[6] = {"dddd", 42, 1};
  table[7] = {"eeee", IO_TypeLine, 1}; // beyond the header's count
  EXPECT_EQ(stdout_of([&] { ShowOptions("-", table); }),
            " \n         -a [ 0, +]       -bb [ 2, D]      -ccc [ 1, f]     -dddd [ 1, ?]\n");
  // With a count of 8, entry 7 is reached and starts a new line after the first four.
  table[0].npar = 8;
  EXPECT_EQ(stdout_of([&] { ShowOptions("-", table); }),
            " \n         -a [ 0, +]       -bb [ 2, D]      -ccc [ 1, f]     -dddd [ 1, ?]"
            " \n      -eeee [ 1, s]\n");
}

TEST(ShowWords, ListsOfAcceptedWords) {
  EXPECT_EQ(stdout_of(ShowModes) + stdout_of(ShowSys), ModesAndSystems);
  EXPECT_EQ(stdout_of(ShowPro),
            "\nUse -pro with one of the following projection types : \n     Kelo,     Waxs\n");
  EXPECT_EQ(stdout_of(ShowAxis), "\nUse -axis with one of the following axis types : \n"
                                 " Distance,    Angle, Numerator\n");
}

TEST_F(Printing, PrintOptionsListsNamedEntries) {
  // The limit of 32 exceeds the table: the header row itself reports npar 31, so the listing ends
  // at index 30 and no row [31] appears.
  const std::string listing = stdout_of([&] { PrintOptions("ImageOption", cb.io.get(), 32); });
  const std::string head = "         ImageOption\t\t    code      ptyp\t   npar      poff\n"
                           "         ImageOption[   0]       Cmd         1        31\n"
                           "         ImageOption[   1]       mod         7         1\n";
  EXPECT_EQ(listing.rfind(head, 0), 0u);
  EXPECT_NE(listing.find("         ImageOption[  30]      axis        10         2\n"),
            std::string::npos);
  EXPECT_EQ(listing.find("[  31]"), std::string::npos);
}

TEST_F(Printing, PrintBlocksShowsOnlyMembersThatWereSet) {
  // Fresh blocks set no member, so only the header line of each block prints.
  EXPECT_EQ(stdout_of([&] { PrintBlocks(&cb, ib); }),
            "Image Block (blkno = 0)\nImage Block (blkno = 1)\n");

  cb.Prompt = {0, -1};
  cb.IPMin = {0.25f, 1};
  cb.OutputCompression = {2, 1};
  // snprintf bounded by IO_len truncates the text rather than overrunning the record.
  std::snprintf(cb.Shift[2].V, IO_len, "%s", "3.5");
  cb.Shift[2].I = 1;
  // The float option takes slot 0, so Arg[0] is the member that the listing shows. Floats from Arg
  // print in exponent form, while IPMin prints plainly.
  DefFloatOption(&cb, "alfa", 0);
  cb.Arg[0] = {1.5f, 1};
  std::snprintf(ib[1].Name.V, IO_len, "%s", "in.vif");
  ib[1].Name.I = 1;
  // The open mode prints in hex, as the combined flag value.
  ib[1].OpenMode = {IO_Old | IO_ImageProtect, -1};
  std::snprintf(ib[1].Factor.V, IO_len, "%s", "2");
  ib[1].Factor.I = -1;
  std::snprintf(ib[1].SampleDistance.V, IO_len, "%s", "0.1_m");
  ib[1].SampleDistance.I = 1;
  std::snprintf(ib[1].DetRot[3].V, IO_len, "%s", "1_deg");
  ib[1].DetRot[3].I = 1;
  ib[1].AxisType[2] = {IO_AxisTypeAngle, 1};

  // The command members print in block order, not in the order they were set: IPMin was set before
  // OutputCompression but follows it here. Compression code 2 prints as its name.
  EXPECT_EQ(stdout_of([&] { PrintBlocks(&cb, ib); }),
            "CommandBlock.Prompt.V                = 0\n"
            "CommandBlock.OutputCompression.V     = GzipCompression\n"
            "CommandBlock.IPMin.V                 = 0.25\n"
            "CommandBlock.Shift[2].V              = 3.5\n"
            "CommandBlock.Arg[0].V                = 1.500000e+00\n"
            "Image Block (blkno = 0)\n"
            "Image Block (blkno = 1)\n"
            "ImageBlock[1].Name.V      = in.vif\n"
            "ImageBlock[1].OpenMode.V  = 0xa\n"
            "ImageBlock[1] Factor.V    = 2\n"
            "ImageBlock[1].SampleDistance.V = 0.1_m\n"
            "ImageBlock[1].DetRot[3].V = 1_deg\n"
            "ImageBlock[1].AxisType[2].V = 2\n");
}

TEST(CodeNames, ReferenceProjectionAndAxisNames) {
  // Codes 1 to 8 have names. Code 0, codes past the last name and negative codes all give
  // "<unknown>", as do the ends of the projection and axis tables below.
  const char* refs[] = {"<unknown>", "Array",  "Image",   "Center", "Region",
                        "Real",      "Normal", "Tangens", "Kelo",   "<unknown>"};
  for (long code = 0; code <= 9; ++code)
    EXPECT_STREQ(reftostr(code), refs[code]) << code;
  EXPECT_STREQ(reftostr(-1), "<unknown>");

  const char* pros[] = {"<unknown>", "Kelo", "Waxs", "<unknown>"};
  for (long code = 0; code <= 3; ++code)
    EXPECT_STREQ(protostr(code), pros[code]) << code;

  const char* axes[] = {"<unknown>", "Distance", "Angle", "Numerator", "<unknown>"};
  for (long code = 0; code <= 4; ++code)
    EXPECT_STREQ(axistostr(code), axes[code]) << code;
}
