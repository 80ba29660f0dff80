/*
 * Tests replacekey, which copies a text into a caller's buffer and replaces each reference of the
 * form [KEY,block,word,...] with a value from the addressed image block. A value can be a file,
 * loop, image or memory number, the file name or path, the cycle count, or a header value of the
 * image open in that block. Also tested are the wrappers that evaluate the replaced text as a
 * long, float or double, or return it as a line. The ReplaceKey fixture gives three blocks
 * distinct numbers and names, and its helper checks status and the byte past the buffer.
 * ReplaceHeaderKey writes and opens a temporary image file, and the last test reads program
 * parameters whose texts contain references.
 */
#include "keloreplacekey.hpp"

#include "keloerror.hpp"
#include "kelooption.hpp"
#include "keloparameter.hpp"
#include "vifio.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Three image blocks with distinct numbers and names, no files open.
class ReplaceKey : public ::testing::Test {
protected:
  // Each block gets its own values: FileNumber 10+k, LoopNumber 20+k, Memory k+1 and its own path.
  // With num = {5, 7, 9}, [INUM] in block k reads num[k].
  void SetUp() override {
    cb.ImgBlkLen = 3;
    cb.Cycles = 4;
    for (int k = 0; k < 3; ++k) {
      ib[k].blkno = k;
      ib[k].FileNumber = 10 + k;
      ib[k].LoopNumber = 20 + k;
      ib[k].Memory.V = k + 1;
      std::snprintf(ib[k].FileName, sizeof ib[k].FileName, "/data/run%d/img.vif", k);
    }
  }

  // One extra byte beyond buflen is filled with 'X' and must survive, which shows that replacekey
  // writes no more than buflen bytes. Status starts at -7 so that an unset status fails. A null
  // result is returned as "<null>".
  std::string replace(const char* text, long npar = 1, long blkno = 1, size_t buflen = 256) {
    std::vector<char> buffer(buflen + 1, 'X');
    int status = -7;
    const char* result =
        replacekey(buffer.data(), buflen, text, npar, &cb, ib, num, blkno, &status);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(buffer[buflen], 'X') << "wrote beyond the buffer";
    return result ? result : "<null>";
  }

  CmdBlk cb;
  ImgBlk ib[3];
  long num[3] = {5, 7, 9};
};

struct Case {
  const char* text;
  long blkno;
  const char* expected;
};

TEST_F(ReplaceKey, ReferencesAndPlainText) {
  // Example of a nested block field: [FNUM,0] is 10, so 10-8 selects block 2, whose INUM is num[2]
  // = 9. Block numbers outside 0 to 2 are clamped.
  const Case cases[] = {
      {"plain text, no reference", 1, "plain text, no reference"},
      {"stray ] and , stay", 1, "stray ] and , stay"},
      {"[FNUM]", 1, "11"},
      {"[FNUMBER]", 1, "11"}, // keys match by their first characters
      {"[LNUM]/[INUM]/[MNUM]", 2, "22/9/3"},
      {"[CYCLES]", 0, "4"},
      {"[FNAME]", 0, "/data/run0/img.vif"},
      {"[FPATH]", 2, "/data/run2/"},
      {"f[FNUM,0]-[FNUM,2]", 1, "f10-12"},
      {"[FNUM,99]", 1, "12"},                    // block clamped to the last block
      {"[FNUM,-5]", 1, "10"},                    // and to block 0
      {"[FNUM,1+1]", 0, "12"},                   // the block field is an expression
      {"[FNUM,@@]", 2, "12"},                    // a bad field keeps the current block
      {"[INUM,[FNUM,0]-8]", 1, "9"},             // nested reference in the block field
      {"[FNUM", 1, "11"},                        // a missing ']' ends at the end of the text
      {"[FNUM,1,1,7,8]x", 1, "11x"},             // further fields are read and ignored
      {"x[NOSUCHKEY,2]y", 1, "x[NOSUCHKEY,2]y"}, // unreadable: kept as written
      {"[NOSUCHKEY", 1, "[NOSUCHKEY"},
      {"a[NO[FNUM]KEY,[INUM]]b", 1, "a[NO[FNUM]KEY,[INUM]]b"},
      {"[Title,0]", 0, "[Title,0]"}, // header keys need an open file
  };
  for (const Case& c : cases)
    EXPECT_EQ(replace(c.text, 1, c.blkno), c.expected) << c.text;
}

// The third field selects a word, counted from 1. Word 0 is the whole value, a word past the end
// is empty, and -3 gives the first word. In "a  b" each space ends a word, so word 2 is empty and
// word 3 is "b".
TEST_F(ReplaceKey, WordsOfAValue) {
  std::strcpy(ib[1].FileName, "a b\tc");
  std::strcpy(ib[2].FileName, "a  b");
  const Case cases[] = {
      {"[FNAME,1,2]", 1, "b"}, {"[FNAME,1,3]", 1, "c"},  {"[FNAME,1,0]", 1, "a b\tc"},
      {"[FNAME,1,4]", 1, ""},  {"[FNAME,1,-3]", 1, "a"}, {"[FNAME,2,2]", 1, ""},
      {"[FNAME,2,3]", 1, "b"}, {"[FNAME]", 1, "a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replace(c.text, 1, c.blkno), c.expected) << c.text;
  // Without a parameter field the caller's npar selects the word.
  EXPECT_EQ(replace("[FNAME]", 0, 1), "a b\tc");
  EXPECT_EQ(replace("[FNAME]", 2, 1), "b");
}

// The inner reference gives "INUM is the key", and its first word, INUM, becomes the outer key: 7
// in block 1, and 9 with block field 2.
TEST_F(ReplaceKey, NestedKeyUsesFirstWordOfValue) {
  std::strcpy(ib[1].FileName, "INUM is the key");
  EXPECT_EQ(replace("[[FNAME]]"), "7");
  EXPECT_EQ(replace("[[FNAME],2]"), "9");
}

// At most buflen-1 characters are kept before the terminator: buflen 5 keeps "1234" of 123456, and
// buflen 1 keeps nothing.
TEST_F(ReplaceKey, OutputIsCutToTheBuffer) {
  ib[1].FileNumber = 123456;
  EXPECT_EQ(replace("[FNUM]", 1, 1, 5), "1234");
  EXPECT_EQ(replace("abc[NOSUCHKEY]", 1, 1, 6), "abc[N");
  EXPECT_EQ(replace("abcdef", 1, 1, 1), "");
  std::string longtext(3000, 'k');
  EXPECT_EQ(replace(longtext.c_str(), 1, 1, 100), longtext.substr(0, 99));
  // A key longer than a key may be drops its excess; the reference still
  // ends at its ']'.
  std::string longkey = "[" + std::string(80, 'Z') + "]after";
  // The 80-character key cannot be read, so the whole reference is copied as written and fits in
  // the default 256 bytes.
  EXPECT_EQ(replace(longkey.c_str()), longkey);
  char buffer[4] = {'x', 'y', 'z', 'w'};
  int status = -7;
  // With buflen 0, replacekey returns null, writes nothing and still reports Success.
  EXPECT_EQ(replacekey(buffer, 0, "[FNUM]", 1, &cb, ib, num, 1, &status), nullptr);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(ReplaceKey, WithoutBlocksTheTextIsCopied) {
  char buffer[8];
  int status = -7;
  // With no command block, the text is only copied, cut to the 7 characters that fit in 8 bytes.
  EXPECT_STREQ(
      replacekey(buffer, sizeof buffer, "[FNUM] and more", 1, nullptr, ib, num, 1, &status),
      "[FNUM] ");
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(replacekey(buffer, sizeof buffer, "[FNUM]", 1, &cb, nullptr, num, 1, &status),
               "[FNUM]");
}

TEST_F(ReplaceKey, WithoutImageNumbersInumIsOne) {
  char buffer[16];
  int status = -7;
  EXPECT_STREQ(replacekey(buffer, sizeof buffer, "[INUM]", 1, &cb, ib, nullptr, 2, &status), "1");
}

// Every '[' opens a reference that never closes. All of them stay unreplaced, so the text comes
// back unchanged, and the test needs this to finish without running out of stack.
TEST_F(ReplaceKey, DeepNestingDoesNotExhaustTheStack) {
  std::string deep(100000, '[');
  const std::string result = replace(deep.c_str(), 1, 1, 200000);
  EXPECT_EQ(result, deep);
}

TEST_F(ReplaceKey, NumericEvaluation) {
  int status = -7;
  // Worked values: [INUM] in block 1 is 7, giving 8. 2*[FNUM,2]+0.5 is 2*12+0.5 = 24.5. [MNUM] in
  // block 0 is 1, so 1*1.5_mm gives 1.5e-3.
  EXPECT_EQ(longkeyvalue("[INUM]+1", &cb, ib, num, 1, &status), 8);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(floatkeyvalue("2*[FNUM,2]+0.5", &cb, ib, num, 1, &status), 24.5f);
  EXPECT_EQ(status, Success);
  EXPECT_DOUBLE_EQ(doublekeyvalue("[MNUM]*1.5_mm", &cb, ib, num, 0, &status), 1.5e-3);
  EXPECT_EQ(status, Success);

  // An expression that does not evaluate fails, and the error report shows
  // the text after replacement.
  KeloError_init();
  SetKeloError("Test", "NumericEvaluation", nullptr);
  long value = longkeyvalue("[FNUM]+[NOSUCHKEY]", &cb, ib, num, 1, &status);
  EXPECT_NE(status, Success);
  EXPECT_EQ(value, 0);
  testing::internal::CaptureStderr();
  ReportKeloStatus(status, 0);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("11+[NOSUCHKEY]\n"), std::string::npos) << report;
}

TEST_F(ReplaceKey, TraceLines) {
  // With TestBit set, each function prints to stdout its input, its replaced line or npar, and its
  // value.
  cb.TestBit = 1;
  char buffer[32];
  int status = -7;
  testing::internal::CaptureStdout();
  linekeyvalue(buffer, sizeof buffer, "n[INUM]", 0, &cb, ib, num, 1, &status);
  longkeyvalue("[INUM]+1", &cb, ib, num, 1, &status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "linekeyvalue: string=n[INUM], npar=0, value=n7\n"
            "longkeyvalue: string=[INUM]+1, line=7+1, value=8\n");
}

} // namespace

namespace {

// Header keys of the images that the blocks have open.
class ReplaceHeaderKey : public ReplaceKey {
protected:
  // The file holds image 7 in memory 2 and image 9 in memory 3, which match block 1 (num[1],
  // Memory 2) and block 2 (num[2], Memory 3). The file is written, closed, and reopened for
  // reading, and all three blocks share one read stream.
  void SetUp() override {
    ReplaceKey::SetUp();
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/replacekey_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    // Image 7 of memory 2 (block 1's numbers) and image 9 of memory 3 (block 2's).
    const std::string name = dir + "/in.vif";
    int err = 0, status = 0;
    int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
    ASSERT_EQ(status, 0);
    write(stream, 7, 2, {{"Title", "a b c"}, {"Name", "Dummy"}, {"Dummy", "-1"}});
    write(stream, 9, 3, {{"Title", "second"}});
    vif_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0);
    stream = vif_open_data_file(name.c_str(), "read", &err, &status);
    ASSERT_EQ(status, 0);
    for (int k = 0; k < 3; ++k)
      ib[k].Stream = stream;
  }
  // The three blocks share one stream, so it is closed once, through block 1.
  void TearDown() override {
    int err = 0, status = 0;
    vif_close_data_file(ib[1].Stream, &err, &status);
    std::filesystem::remove_all(dir);
  }
  // Each key is written as a header line of the image, then a data array. Only the status after
  // the last call is checked.
  void write(int stream, long number, int memory,
             std::vector<std::pair<const char*, const char*>> keys) {
    int err = 0, status = 0;
    for (const auto& [key, value] : keys)
      vif_write_header_line(stream, number, memory, key, value, &err, &status);
    long dim[3] = {2, 1, 1};
    float pixel = 0.0f;
    vif_write_data(stream, number, memory, dim, &pixel, 9, &err, &status);
    ASSERT_EQ(status, 0);
  }
  std::string dir;
};

TEST_F(ReplaceHeaderKey, HeaderValuesOfTheAddressedBlock) {
  // [Title,-5,3] clamps to block 0, which reads from input 1, and its third word is "c". [[Name]]
  // uses the value "Dummy" as a key, which gives "-1".
  const Case cases[] = {
      {"[Title]", 1, "a"},
      {"[Title,1,0]", 2, "a b c"},
      {"[Title,1,2]", 1, "b"},
      {"[Title,2]", 1, "second"},
      {"[Title,0,0]", 0, "a b c"}, // the output block reads from input 1
      {"[Title,-5,3]", 2, "c"},
      {"[[Name]]", 1, "-1"}, // key name from a header value
      {"x[NOSUCHKEY,2]y", 1, "x[NOSUCHKEY,2]y"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replace(c.text, 1, c.blkno), c.expected) << c.text;
  // With npar 0 the whole title is used, and header and block references can be mixed in one text.
  EXPECT_EQ(replace("[Title] [INUM]", 0, 1), "a b c 7");

  int status = -7;
  // [Dummy] reads the header value -1, so 2*(-1) gives -2.
  EXPECT_FLOAT_EQ(floatkeyvalue("2*([Dummy])", &cb, ib, num, 1, &status), -2.0f);
  EXPECT_EQ(status, Success);
}

TEST_F(ReplaceHeaderKey, BlocksWithoutFileAccessAreNotRead) {
  // In either of these modes the header is not read, so the reference is kept as written.
  for (long mode : {IO_DontReadWrite, IO_Dummy}) {
    ib[1].StreamOpenMode = mode;
    EXPECT_EQ(replace("[Title]", 1, 1), "[Title]");
  }
}

} // namespace

namespace {

// Program-defined parameters are read with key replacement.
TEST(ParameterKeys, ParametersReferToLoopNumbersAndHeaderValues) {
  CmdBlk cb;
  ImgBlk ib[2];
  // Block 1 has FileNumber 41, file name x.vif and, from num, image number 5, so alfa is 5*0.5 =
  // 2.5, cnt is 41+1 = 42, and note names image 5 of x.vif.
  InitOptions("help", "version", nullptr, 1, &cb, ib, 2);
  option_define(IO_TypeFlexp, "alfa", "[INUM]*0.5", &cb);
  option_define(IO_TypeLvexp, "cnt", "[FNUM]+1", &cb);
  option_define(IO_TypeLine, "note", "image [INUM] of [FNAME]", &cb);
  ib[1].FileNumber = 41;
  std::strcpy(ib[1].FileName, "x.vif");
  long num[2] = {3, 5};
  int status = -7;
  EXPECT_FLOAT_EQ(option_float("alfa", &cb, ib, num, 1, &status).V, 2.5f);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(option_long("cnt", &cb, ib, num, 1, &status).V, 42);
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(option_line("note", &cb, ib, num, 1, &status).V, "image 5 of x.vif");
  EXPECT_EQ(status, Success);
  // Without image numbers a line is taken as it stands.
  EXPECT_STREQ(option_line("note", &cb, ib, nullptr, 1, &status).V, "image [INUM] of [FNAME]");
  // A reference that stays unreplaced does not evaluate.
  option_parameter_update("[NOSUCHKEY]", -1, "alfa", &cb, &status);
  option_float("alfa", &cb, ib, num, 1, &status);
  EXPECT_NE(status, Success);
}

} // namespace
