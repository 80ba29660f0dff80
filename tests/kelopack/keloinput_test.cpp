// Line input: prompts driven by a stream of answers, the special answers,
// numeric answers, and the text helpers.
#include "keloerror.hpp"
#include "keloinput.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A stream that delivers the given answers; closed with the object.
struct Answers {
  // The text is kept for as long as the FILE, because fmemopen reads from its buffer. An empty
  // answer list opens /dev/null instead, so reading meets end of input at once.
  std::string text;
  FILE* file;
  explicit Answers(const std::string& answers) : text(answers) {
    file = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
  }
  ~Answers() { std::fclose(file); }
};

struct LineCase {
  const char* answer;
  // 1 offers defval as the default, shown in brackets in the prompt. 0 offers no default, and an
  // empty answer then gives NoDefault.
  int flag;
  const char* defval;
  int status;
  const char* value; // expected value on Success
};

} // namespace

TEST(GetLine, AnswersAndSpecialTokens) {
  const LineCase cases[] = {
      {"", 1, "abc", Success, "abc"},            // end of input takes the default
      {"\n", 1, "abc", Success, "abc"},          // empty answer takes the default
      {"\n", 0, "abc", NoDefault, nullptr},      // no default to take
      {"\n", 1, "...", SkipInput, nullptr},      // the default itself says skip
      {"...\n", 1, "abc", SkipInput, nullptr},   //
      {"...", 1, "abc", SkipInput, nullptr},     // without a final newline
      {"$EXIT\n", 1, "abc", Abort, nullptr},     // first four letters "$exi"
      {"$eod\n", 1, "abc", Abort, nullptr},      //
      {"a\\\\b\n", 1, "abc", Abort, nullptr},    // two backslashes in the first four
      {"ab\x04z\n", 1, "abc", Abort, nullptr},   // end-of-transmission anywhere
      {"$NULL\n", 1, "abc", Success, ""},        // null token: empty text
      {"$nix\n", 0, "", Success, ""},            //
      {"5 # five\n", 1, "abc", Success, "5"},    // comment cut, trimmed
      {"  a \t  b  \n", 1, "x", Success, "a b"}, // runs of white space reduced
      {"....\n", 1, "x", Success, "...."},       // not the skip token
  };
  for (const LineCase& c : cases) {
    Answers in(c.answer);
    // value starts as "unchanged", so the check can see that it is left alone whenever the status
    // is not Success.
    char value[InputLineLength] = "unchanged";
    testing::internal::CaptureStdout();
    const int status = GetLine(in.file, value, c.flag, "Name", c.defval);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << "answer '" << c.answer << "'";
    EXPECT_STREQ(value, c.status == Success ? c.value : "unchanged")
        << "answer '" << c.answer << "'";
  }
}

TEST(GetLine, PromptText) {
  Answers in("");
  char value[InputLineLength];
  testing::internal::CaptureStdout();
  GetLine(in.file, value, 1, "Input file", "in.vif");
  GetLine(in.file, value, 0, "Title", "ignored");
  // Each prompt is the name, then the default in brackets when flag is 1, then " : ", with no
  // newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Input file [in.vif] : Title : ");
}

TEST(GetLine, AnswersAreTakenLineByLineAndLongLinesAreCut) {
  const std::string long_line(1500, 'x');
  Answers in(long_line + "\nsecond\n");
  char value[InputLineLength];
  testing::internal::CaptureStdout();
  ASSERT_EQ(GetLine(in.file, value, 1, "p", ""), Success);
  // The answer keeps 1023 characters, and the rest of that line is thrown away. The next call
  // therefore reads "second", and the call after that meets end of input and takes the default
  // "end".
  EXPECT_EQ(std::string(value), std::string(1023, 'x'));
  // The rest of the long line is not taken as the next answer.
  ASSERT_EQ(GetLine(in.file, value, 1, "p", ""), Success);
  EXPECT_STREQ(value, "second");
  ASSERT_EQ(GetLine(in.file, value, 1, "p", "end"), Success);
  EXPECT_STREQ(value, "end");
  testing::internal::GetCapturedStdout();
}

TEST(GetString, OwnsItsCopy) {
  // The null token $nul gives an empty string, and the third call meets end of input and takes the
  // default d.
  Answers in("hello world\n$nul\n");
  std::string value = "old";
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetString(in.file, &value, 1, "p", "d"), Success);
  EXPECT_EQ(value, "hello world");
  EXPECT_EQ(GetString(in.file, &value, 1, "p", "d"), Success);
  EXPECT_EQ(value, "");
  EXPECT_EQ(GetString(in.file, &value, 1, "p", "d"), Success);
  EXPECT_EQ(value, "d");
  testing::internal::GetCapturedStdout();
}

TEST(GetNumbers, PromptsDefaultsAndConversion) {
  // The answers are read in order: 2*3 gives 6, the empty line the default 5, 30_deg gives 0.5236
  // radians and 1.5e3 gives 1500. "x" fails and leaves l at 7, "..." skips, $exit aborts, and
  // 3000000000 overflows an int. $nul is no number, and end of input then gives NoDefault with
  // flag 0 or the default 4 with flag 1.
  Answers in("2*3\n\n30_deg\n1.5e3 # ms\nx\n...\n$exit\n3000000000\n$nul\n");
  long l = 0;
  float f = 0;
  double d = 0;
  int i = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetLong(in.file, &l, 1, "Count", 5), Success);
  EXPECT_EQ(l, 6);
  EXPECT_EQ(GetLong(in.file, &l, 1, "Count", 5), Success);
  EXPECT_EQ(l, 5);
  EXPECT_EQ(GetReal(in.file, &f, 1, "Angle", 0.25f), Success);
  EXPECT_FLOAT_EQ(f, 0.5235988f);
  EXPECT_EQ(GetDouble(in.file, &d, 1, "Time", 2.5), Success);
  EXPECT_EQ(d, 1500.0);
  l = 7;
  EXPECT_NE(GetLong(in.file, &l, 1, "Count", 5), Success); // "x" is no number
  EXPECT_EQ(l, 7);
  EXPECT_EQ(GetLong(in.file, &l, 1, "Count", 5), SkipInput);
  EXPECT_EQ(GetLong(in.file, &l, 1, "Count", 5), Abort);
  EXPECT_EQ(GetInteger(in.file, &i, 1, "Int", 4), IntegerOverflow);
  EXPECT_NE(GetInteger(in.file, &i, 1, "Int", 4), Success);   // numbers know no null token
  EXPECT_EQ(GetInteger(in.file, &i, 0, "Int", 4), NoDefault); // end of input, no default
  EXPECT_EQ(GetInteger(in.file, &i, 1, "Int", 4), Success);
  EXPECT_EQ(i, 4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("Count [5] : Count [5] : Angle [0.25] : Time [2.5] : ")) << out;
  EXPECT_TRUE(out.ends_with("Int [4] : Int : Int [4] : ")) << out;
}

// The checks return -1 for a match and 0 otherwise. Only the empty string is a default. Skip is
// "..." with at most one newline. Null and abort go by the first four characters, so "$nu" and "
// $exi" do not match. A double backslash beyond them, as in "abc\\\\", is not an abort, but a 0x04
// anywhere is.
TEST(Checks, RawAnswers) {
  struct Case {
    const char* s;
    int is_default, is_null, is_abort, is_skip;
  } cases[] = {
      {"", -1, 0, 0, 0},       {"...", 0, 0, 0, -1},    {"...\n", 0, 0, 0, -1},
      {"...\n\n", 0, 0, 0, 0}, {"... ", 0, 0, 0, 0},    {"..", 0, 0, 0, 0},
      {"$NuLx", 0, -1, 0, 0},  {"$nix", 0, -1, 0, 0},   {"$nu", 0, 0, 0, 0},
      {"$Exit", 0, 0, -1, 0},  {"$EOD", 0, 0, -1, 0},   {" $exi", 0, 0, 0, 0},
      {"ab\\\\", 0, 0, -1, 0}, {"abc\\\\", 0, 0, 0, 0}, {"xyz\x04", 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultCheck(c.s), c.is_default) << c.s;
    EXPECT_EQ(NullCheck(c.s), c.is_null) << c.s;
    EXPECT_EQ(AbortCheck(c.s), c.is_abort) << c.s;
    EXPECT_EQ(SkipCheck(c.s), c.is_skip) << c.s;
  }
}

TEST(CopyLine, LengthsAndCase) {
  // The length counts the terminating null, so 4 keeps 3 characters. Case -1 lowers, 1 raises and
  // any other value keeps the case. A length of 0 leaves out untouched, and a null source gives an
  // empty string.
  char out[8] = "garbage";
  EXPECT_STREQ(CopyLine("abcdefghij", out, 4, 0), "abc");
  EXPECT_STREQ(CopyLine("AbC", out, 8, -1), "abc");
  EXPECT_STREQ(CopyLine("AbC", out, 8, 1), "ABC");
  EXPECT_STREQ(CopyLine("AbC", out, 8, 7), "AbC");
  EXPECT_STREQ(CopyLine("AbC", out, 1, 0), "");
  EXPECT_STREQ(CopyLine(nullptr, out, 8, 0), "");
  out[0] = 'z';
  CopyLine("AbC", out, 0, 0); // no room at all: untouched
  EXPECT_EQ(out[0], 'z');
}

TEST(TextPieces, FirstAndLastOccurrence) {
  // FL splits at the first occurrence and FR at the last, and each returns a pointer to that
  // occurrence in s1, or null. Without an occurrence, or with an empty s2, LeftFL and RightFR give
  // the whole string and the other two give an empty one. A len of 3 cuts each piece to 2
  // characters.
  struct Case {
    const char *s1, *s2;
    int len;
    const char *left_fl, *right_fl, *left_fr, *right_fr;
    int found_first, found_last; // offsets in s1, -1 for none
  } cases[] = {
      {"a/b/c", "/", 64, "a", "b/c", "a/b", "c", 1, 3},
      {"/usr/bin/kelo_rot", "/", 64, "", "usr/bin/kelo_rot", "/usr/bin", "kelo_rot", 0, 8},
      {"a::b::c", "::", 64, "a", "b::c", "a::b", "c", 1, 4},
      {"kelo_rot", "/", 64, "kelo_rot", "", "", "kelo_rot", -1, -1},
      {"kelo_rot", "", 64, "kelo_rot", "", "", "kelo_rot", -1, -1},
      {"abc/defgh", "/", 3, "ab", "de", "ab", "de", 3, 3},
  };
  for (const Case& c : cases) {
    char out[64];
    // Turns the returned pointer into an offset in s1, or -1 for null.
    auto offset = [&](const char* at) { return at ? static_cast<int>(at - c.s1) : -1; };
    EXPECT_EQ(offset(LeftFL(c.s1, c.s2, out, c.len)), c.found_first) << c.s1;
    EXPECT_STREQ(out, c.left_fl) << c.s1;
    EXPECT_EQ(offset(RightFL(c.s1, c.s2, out, c.len)), c.found_first) << c.s1;
    EXPECT_STREQ(out, c.right_fl) << c.s1;
    EXPECT_EQ(offset(LeftFR(c.s1, c.s2, out, c.len)), c.found_last) << c.s1;
    EXPECT_STREQ(out, c.left_fr) << c.s1;
    EXPECT_EQ(offset(RightFR(c.s1, c.s2, out, c.len)), c.found_last) << c.s1;
    EXPECT_STREQ(out, c.right_fr) << c.s1;
  }
}
