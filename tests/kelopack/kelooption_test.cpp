/*
 * Tests the option tables and default values that InitOptions writes into a command block and its
 * image blocks, and the functions that define program options in the free command slots. The
 * Blocks fixture sets up one CmdBlk with two ImgBlk before each test. Table entries are checked by
 * index for their code, parameter type and parameter count. Defaults are checked for every value
 * and its set-marker I, including after InitOptions runs again on blocks that were already used.
 * Failed definitions must end in a fatal error, and throws_fatal matches what that error writes to
 * stderr against a regular expression.
 */
#include "fatal_expect.hpp"
#include "ipol.hpp"
#include "kelooption.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Option blocks as a program sets them up: one command block, an output and
// an input image block.
struct Blocks : testing::Test {
  CmdBlk cb;
  ImgBlk ib[2];
  // The fourth argument becomes cb.RejectNum: it is 1 after this call and 0 after the call with 0
  // in InitOptionsRestoresDefaultsOfUsedBlocks. Each image block's blkno is set to its index in
  // ib.
  void SetUp() override { InitOptions("help", "version", nullptr, 1, &cb, ib, 2); }
};

// number appears only in failure messages, so a failing row can be found in the table that drives
// the loop.
void expect_entry(const OptDsc& entry, const char* code, int ptyp, int npar, int number) {
  EXPECT_STREQ(entry.code, code) << "entry " << number;
  EXPECT_EQ(entry.ptyp, ptyp) << "entry " << number;
  EXPECT_EQ(entry.npar, npar) << "entry " << number;
}

} // namespace

// Slots 0 to 20 hold built-in codes. Entry 0's npar of 121 equals the index of the entry after the
// last free slot.
TEST_F(Blocks, CommandTable) {
  struct Entry {
    int number;
    const char* code;
    int ptyp, npar;
  } named[] = {
      {0, "Cmd", 1, 121}, {1, "test", 1, 0},  {2, "h", 1, 0},     {3, "p", 1, 0},
      {4, "shft", 6, 2},  {5, "rsys", 8, 1},  {6, "usys", 8, 1},  {7, "gblk", 1, 0},
      {8, "pass", 1, 0},  {9, "var", 1, 0},   {10, "aa", 1, 0},   {11, "vw", 1, 0},
      {12, "type", 3, 1}, {13, "dvo", 3, 1},  {14, "cmpr", 3, 1}, {15, "bibo", 3, 1},
      {16, "add", 3, 1},  {17, "pmin", 5, 1}, {18, "mlw", 3, 1},  {19, "mhs", 3, 1},
      {20, "cori", 1, 0},
  };
  for (const auto& e : named)
    expect_entry(cb.co[e.number], e.code, e.ptyp, e.npar, e.number);

  // Free slots are grouped by type: 30 float slots (21 to 50), 30 flexp (51 to 80), 10 long (81 to
  // 90), 10 lvexp (91 to 100), 10 line (101 to 110) and 10 flag (111 to 120). Flag slots take no
  // parameter.
  struct Group {
    int first, last, ptyp, npar;
  } groups[] = {{21, 50, 5, 1},  {51, 80, 6, 1},   {81, 90, 3, 1},
                {91, 100, 4, 1}, {101, 110, 2, 1}, {111, 120, 1, 0}};
  // An unclaimed slot already carries its group's type and parameter count; only its code is
  // empty.
  for (const auto& g : groups)
    for (int n = g.first; n <= g.last; ++n)
      expect_entry(cb.co[n], "", g.ptyp, g.npar, n);

  // Entry 121 sits past the free slots and has an empty code.
  EXPECT_STREQ(cb.co[121].code, "");
}

// The image table lives in cb.io. As in the command table, entry 0's npar of 31 is the index of
// the closing entry, which has an empty code and type 0.
TEST_F(Blocks, ImageTable) {
  struct Entry {
    int number;
    const char* code;
    int ptyp, npar;
  } named[] = {
      {0, "Cmd", 1, 31},  {1, "mod", 7, 1},   {2, "nam", 2, 1},    {3, "mem", 3, 1},
      {4, "fst", 3, 1},   {5, "lst", 3, 1},   {6, "inc", 3, 1},    {7, "min", 6, 1},
      {8, "max", 6, 1},   {9, "con", 6, 1},   {10, "fac", 6, 1},   {11, "val", 6, 1},
      {12, "err", 6, 1},  {13, "bin", 4, 2},  {14, "ave", 1, 0},   {15, "gna", 4, 2},
      {16, "tit", 2, 1},  {17, "time", 2, 1}, {18, "dim", 4, 2},   {19, "dum", 6, 1},
      {20, "ddum", 6, 1}, {21, "off", 6, 2},  {22, "cen", 6, 2},   {23, "bis", 6, 2},
      {24, "pix", 6, 2},  {25, "dis", 6, 1},  {26, "wvl", 6, 1},   {27, "rot", 6, 3},
      {28, "ori", 4, 1},  {29, "pro", 9, 1},  {30, "axis", 10, 2}, {31, "", 0, 0},
  };
  for (const auto& e : named)
    expect_entry(cb.io[e.number], e.code, e.ptyp, e.npar, e.number);
}

TEST_F(Blocks, CommandBlockDefaults) {
  EXPECT_EQ(cb.MainName, nullptr);
  EXPECT_STREQ(cb.MainHelp, "help");
  EXPECT_STREQ(cb.MainVersion, "version");
  EXPECT_EQ(cb.argc, 0);
  EXPECT_EQ(cb.infile, stdin);
  EXPECT_EQ(cb.ib, ib);
  EXPECT_EQ(cb.ImgBlkLen, 2);
  EXPECT_EQ(cb.RejectNum, 1);
  EXPECT_EQ(cb.TestBit, 0);

  struct Long {
    const IO_long& member;
    long value;
    const char* name;
  } longs[] = {
      {cb.Help, 0, "Help"},
      {cb.Prompt, 1, "Prompt"},
      {cb.RSys, IO_Image, "RSys"},
      {cb.USys, IO_Image, "USys"},
      {cb.GeneralBlock, 0, "GeneralBlock"},
      {cb.PassHeader, 0, "PassHeader"},
      {cb.CreateVariance, 0, "CreateVariance"},
      {cb.AntiAliased, 0, "AntiAliased"},
      {cb.VarianceWeight, 0, "VarianceWeight"},
      {cb.OutputDataType, 0, "OutputDataType"},
      {cb.OutputDataValueOffset, 0, "OutputDataValueOffset"},
      {cb.OutputCompression, 1, "OutputCompression"},
      {cb.BslInputByteOrder, 0, "BslInputByteOrder"},
      {cb.MaxLineWidth, 0, "MaxLineWidth"},
      {cb.MinHeaderSize, 0, "MinHeaderSize"},
      {cb.CommonOrientation, 0, "CommonOrientation"},
      {cb.Add, 1, "Add"},
  };
  for (const auto& l : longs) {
    EXPECT_EQ(l.member.V, l.value) << l.name;
    EXPECT_EQ(l.member.I, 0) << l.name;
  }
  EXPECT_STREQ(cb.Shift[0].V, "2.0");
  EXPECT_STREQ(cb.Shift[1].V, "0.0");
  EXPECT_STREQ(cb.Shift[2].V, "0.0");
  // All program parameter arrays start out empty: float values are 0, expression and line texts
  // are empty strings, and flags are 0.
  for (const auto& a : cb.Arg)
    EXPECT_EQ(a.V, 0.0f);
  for (const auto& f : cb.Flexp)
    EXPECT_STREQ(f.V, "");
  for (const auto& l : cb.Lin)
    EXPECT_STREQ(l.V, "");
  for (const auto& f : cb.Flg)
    EXPECT_EQ(f.V, 0);
}

TEST(CommandBlock, IPMinIsTheInterpolationMinimumInForce) {
  // The minimum in force before the test is kept, so that the global change below can be undone
  // when the test ends.
  const float saved = Ipolmin(-1.0f);
  Ipolmin(0.25f);
  CmdBlk cb;
  ImgBlk ib[1];
  // Argument order differs from InitOptions, because the block comes last. The return value equals
  // the interpolation minimum that was copied into IPMin.
  EXPECT_EQ(InitCommandBlock("h", "v", nullptr, 0, ib, 1, &cb), 0.25f);
  EXPECT_EQ(cb.IPMin.V, 0.25f);
  EXPECT_EQ(cb.IPMin.I, 0);
  Ipolmin(saved);
}

// blkno equals the block's index, and Stream -1 marks a block with no stream open.
TEST_F(Blocks, ImageBlockDefaults) {
  for (int blkno = 0; blkno < 2; ++blkno) {
    const ImgBlk& b = ib[blkno];
    SCOPED_TRACE(blkno);
    EXPECT_EQ(b.blkno, blkno);
    EXPECT_EQ(b.Stream, -1);
    EXPECT_EQ(b.StreamOpenMode, 0);
    EXPECT_EQ(b.FileNumber, 1);
    EXPECT_EQ(b.LoopNumber, 1);
    EXPECT_STREQ(b.FileName, "");
    EXPECT_STREQ(b.Name.V, "datafile.vif");
    EXPECT_EQ(b.OpenMode.V, 8);
    for (const IO_long* l : {&b.FFirst, &b.FLast, &b.FInc, &b.Memory, &b.First, &b.Last, &b.Inc,
                             &b.Ave, &b.Projection})
      EXPECT_EQ(l->V, 1);

    // Most image values are stored as text, which is why they are compared as strings.
    struct Text {
      const char* value;
      const char* expected;
    } texts[] = {
        {b.MinClip.V, "-inf"},     {b.MaxClip.V, "inf"},
        {b.Const.V, "0.0"},        {b.Factor.V, "1.0"},
        {b.Val.V, "1.0"},          {b.ErrVal.V, "0.0"},
        {b.Bin[0].V, "2"},         {b.Bin[1].V, "1"},
        {b.Bin[2].V, "1"},         {b.Gnaw[0].V, "2"},
        {b.Gnaw[1].V, "0"},        {b.Gnaw[2].V, "0"},
        {b.Title.V, ""},           {b.Time.V, ""},
        {b.Dim[0].V, "2"},         {b.Dim[1].V, "1"},
        {b.Dim[2].V, "1"},         {b.Dummy.V, "0.0"},
        {b.DDummy.V, "0.5"},       {b.Offset[0].V, "2"},
        {b.Offset[1].V, "0"},      {b.Offset[2].V, "0"},
        {b.Center[0].V, "2"},      {b.Center[1].V, "0"},
        {b.Center[2].V, "0"},      {b.BinSiz[0].V, "2"},
        {b.BinSiz[1].V, "1"},      {b.BinSiz[2].V, "1"},
        {b.PixSiz[0].V, "2"},      {b.PixSiz[1].V, "1"},
        {b.PixSiz[2].V, "1"},      {b.SampleDistance.V, "1"},
        {b.WaveLength.V, "1e-10"}, {b.DetRot[0].V, "3"},
        {b.DetRot[1].V, "0"},      {b.DetRot[2].V, "0"},
        {b.DetRot[3].V, "0"},      {b.Orientation.V, "1"},
    };
    for (const auto& t : texts)
      EXPECT_STREQ(t.value, t.expected);
    EXPECT_EQ(b.AxisType[0].V, 0);
    EXPECT_EQ(b.AxisType[1].V, IO_AxisTypeDistance);
    EXPECT_EQ(b.AxisType[2].V, IO_AxisTypeDistance);

    // Every set-marker starts at 0.
    const int markers[] = {
        b.Name.I,       b.FFirst.I,      b.FLast.I,       b.FInc.I,      b.OpenMode.I,
        b.Memory.I,     b.First.I,       b.Last.I,        b.Inc.I,       b.MinClip.I,
        b.MaxClip.I,    b.Const.I,       b.Factor.I,      b.Val.I,       b.ErrVal.I,
        b.Bin[1].I,     b.Bin[2].I,      b.Ave.I,         b.Gnaw[1].I,   b.Gnaw[2].I,
        b.Title.I,      b.Time.I,        b.Dim[1].I,      b.Dim[2].I,    b.Dummy.I,
        b.DDummy.I,     b.Offset[1].I,   b.Offset[2].I,   b.Center[1].I, b.Center[2].I,
        b.BinSiz[1].I,  b.BinSiz[2].I,   b.PixSiz[1].I,   b.PixSiz[2].I, b.SampleDistance.I,
        b.WaveLength.I, b.DetRot[1].I,   b.DetRot[2].I,   b.DetRot[3].I, b.Orientation.I,
        b.Projection.I, b.AxisType[1].I, b.AxisType[2].I,
    };
    for (int marker : markers)
      EXPECT_EQ(marker, 0);
  }
}

// Each field below is changed away from its default before InitOptions is called again with
// RejectNum 0.
TEST_F(Blocks, InitOptionsRestoresDefaultsOfUsedBlocks) {
  std::snprintf(ib[1].Name.V, IO_len, "%s", "other.vif");
  ib[1].Name.I = 1;
  ib[1].Stream = 3;
  cb.Prompt = {0, -1};
  cb.TestBit = 2;
  // Flag slot 0 is co[111]. The second InitOptions must free it again, which the last check
  // confirms.
  DefFlgOption(&cb, "flag", 0);

  InitOptions("help", "version", nullptr, 0, &cb, ib, 2);
  EXPECT_STREQ(ib[1].Name.V, "datafile.vif");
  EXPECT_EQ(ib[1].Name.I, 0);
  EXPECT_EQ(ib[1].Stream, -1);
  EXPECT_EQ(ib[1].blkno, 1);
  EXPECT_EQ(cb.Prompt.V, 1);
  EXPECT_EQ(cb.Prompt.I, 0);
  EXPECT_EQ(cb.TestBit, 0);
  EXPECT_EQ(cb.RejectNum, 0);
  EXPECT_STREQ(cb.co[111].code, "");
}

// Image codes count as duplicates only behind a block prefix. Comparison is over at most four
// lower-cased characters.
TEST_F(Blocks, CheckOptionDuplication) {
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"ori", 1},   // block prefix 'o'
      {"inc", 1},   // block prefix 'i'
      {"Ori", 1},   // prefixes are recognised in any case
      {"testx", 1}, // agrees with "test" over four characters
      {"TEST", 1},  // codes are compared in lower case
      {"h", 1},     {"aa", 1},
      {"cori", 1},  {"hx", 0},  // the code "h" ends before the second letter
      {"alfa", 0},  {"mod", 0}, // image options need a block prefix
      {"", 1},                  // matches a free slot
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckOptionDuplication(&cb, c.name), c.expected) << c.name;

  // "alfa" clashes only after it is defined. "Alfabet" then clashes too, because only its first
  // four characters are compared.
  DefFloatOption(&cb, "alfa", 3);
  EXPECT_EQ(CheckOptionDuplication(&cb, "alfa"), 1);
  EXPECT_EQ(CheckOptionDuplication(&cb, "Alfabet"), 1);
  // A null block or a null name is also reported as a clash.
  EXPECT_EQ(CheckOptionDuplication(nullptr, "alfa"), 1);
  EXPECT_EQ(CheckOptionDuplication(&cb, nullptr), 1);
}

TEST_F(Blocks, DefinitionsClaimTheirSlots) {
  DefFloatOption(&cb, "Alpha", 0);
  expect_entry(cb.co[21], "alph", IO_TypeFloat, 1, 21);
  DefFloatOption(&cb, "beta", 29);
  expect_entry(cb.co[50], "beta", IO_TypeFloat, 1, 50);
  DefIntOption(&cb, "num", 9);
  expect_entry(cb.co[90], "num", IO_TypeLong, 1, 90);
  DefLineOption(&cb, "LINE", 0);
  expect_entry(cb.co[101], "line", IO_TypeLine, 1, 101);
  DefFlgOption(&cb, "flag", 9);
  expect_entry(cb.co[120], "flag", IO_TypeFlag, 0, 120);
  // Neighbouring slots stay free.
  EXPECT_STREQ(cb.co[22].code, "");
  EXPECT_STREQ(cb.co[119].code, "");
}

TEST_F(Blocks, DefinitionFailuresAreFaults) {
  struct Case {
    void (*define)(CmdBlk*, const char*, int);
    const char* name;
    int slot;
    const char* message;
  } cases[] = {
      {DefFlgOption, "flag", 10, "^ERROR: Option definition failed: flag, flgopt_no = 10 \n$"},
      {DefFlgOption, "flag", -1, "^ERROR: Option definition failed: flag, flgopt_no = -1 \n$"},
      {DefLineOption, "line", 10, "^ERROR: Option definition failed: line, linopt_no = 10 \n$"},
      {DefIntOption, "num", 10, "^ERROR: Option definition failed: num, numopt_no = 10 \n$"},
      {DefFloatOption, "arg", 30, "^ERROR: Option definition failed: arg, argopt_no = 30 \n$"},
      {DefFloatOption, "test", 0, "^ERROR: Option duplicated or reserved: -test\n$"},
      {DefFlgOption, "out", 0, "^ERROR: Option duplicated or reserved: -out\n$"},
      {DefIntOption, "in", 0, "^ERROR: Option duplicated or reserved: -in\n$"},
  };
  for (const auto& c : cases) {
    // Each case passes only if throws_fatal returns true for the case's stderr pattern.
    EXPECT_TRUE(throws_fatal([&] { c.define(&cb, c.name, c.slot); }, stderr, c.message)) << c.name;
  }
}

// A slot that is already taken faults, even for a new name. A name already in use faults as a
// duplicate in any case and in any slot, and the message shows the name as it was passed.
TEST_F(Blocks, SecondDefinitionOfASlotIsAFault) {
  DefFloatOption(&cb, "alfa", 0);
  EXPECT_TRUE(throws_fatal([&] { DefFloatOption(&cb, "beta", 0); }, stderr,
                           "^ERROR: Option definition failed: beta, argopt_no = 0 \n$"));
  EXPECT_TRUE(throws_fatal([&] { DefFloatOption(&cb, "ALFA", 1); }, stderr,
                           "^ERROR: Option duplicated or reserved: -ALFA\n$"));
}

// Each initialiser checks the length it is given against its table's length. One entry short is
// enough to make it fault.
TEST(OptionTables, TooShortTablesAreFaults) {
  OptDsc table[IO_CommandOptionTableLen];
  EXPECT_TRUE(throws_fatal([&] { InitCommandOptions(table, IO_CommandOptionTableLen - 1); }, stderr,
                           "^ERROR: Command option array too short\n$"));
  EXPECT_TRUE(throws_fatal([&] { InitImageOptions(table, IO_ImageOptionTableLen - 1); }, stderr,
                           "^ERROR: Image option array too short\n$"));
}
