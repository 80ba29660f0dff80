// Tests of the expression glue of the kelo library (longexpr, doubleexpr,
// floatexpr, errval2status) and of EditLine, which prepares the texts.
#include <string>

#include <gtest/gtest.h>

#include "keloerror.hpp"
#include "keloexpression.hpp"
#include "keloinput.hpp"
#include "numio.hpp"

namespace {

// EditLine edits the buffer in place and may shorten it by writing a terminator; building the
// result from c_str() cuts the string there.
std::string edit(int flag, std::string text) {
  EditLine(flag, text.data());
  return text.c_str();
}

// As the cases show, 0x01 removes all white space. 0x02 trims both ends and squeezes inner runs to
// one blank, and with neither bit set inner runs are squeezed too while the ends stay. 0x10 drops
// everything from '#' on. 0x04 turns letters upper case and 0x08 lower case, and lower case wins
// when both are given.
TEST(EditLine, Flags) {
  const struct {
    int Flag;
    const char* In;
    const char* Out;
  } cases[] = {
      {0x11, " 2 * 3 _mm # comment", "2*3_mm"},
      {0x11, "(long\tint) 2.7", "(longint)2.7"},
      {0x12, "  5   and\t\t6  # note", "5 and 6"},
      {0x12, "\n", ""},
      {0x00, "  a  b\tc ", "  a b c "}, // leading white space stays without trimming
      {0x02, "  a  b ", "a b"},
      {0x18, " Yes  No #x", " yes no "},
      {0x04, "abc Def", "ABC DEF"},
      {0x0c, "AbC", "abc"}, // lower case wins
      {0x10, "#all comment", ""},
      {0x01, "a # b", "a#b"}, // without 0x10 the comment stays
  };
  for (const auto& c : cases)
    EXPECT_EQ(edit(c.Flag, c.In), c.Out) << c.In;
  // A null text gives back null rather than being edited.
  EXPECT_EQ(EditLine(0x11, nullptr), nullptr);
}

// A comma ends a long expression with success, while ';' gives Failed and a stray letter
// ScanError. A unit applies before the cast, so 2.7_km is scaled to 2700 before (long int). Null
// and empty texts both give NoFloatNumber.
TEST(ExpressionGlue, LongExpressions) {
  const struct {
    const char* Text;
    long Value;
    int Status;
  } cases[] = {
      {"3,4", 3, Success},
      {"3;4", 3, Failed},
      {"3x", 0, ScanError},
      {"  2 * 3 # six", 6, Success},
      {"(long int)(0-2.7)", -2, Success}, // the blank is removed before evaluation
      {"(long int) 2.7_km", 2700, Success},
      {"(round)2.5", 3, Success},
      {"true", 1, Success},
      {"1/0", 0, DivByZero},
      {"(1", 0, BadParenthesis},
      {"foo(1)", 0, UnknownFloatFunction},
      {"99999999999999999999", 0, IntegerOverflow},
      {"", 0, NoFloatNumber},
      {nullptr, 0, NoFloatNumber},
  };
  for (const auto& c : cases) {
    // The status starts at -99 so a call that never writes it fails the check; values are compared
    // only on success, since failed results are not defined here.
    int status = -99;
    const long value = longexpr(c.Text, &status);
    EXPECT_EQ(status, c.Status) << (c.Text ? c.Text : "(null)");
    if (c.Status == Success) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
}

// 30 _deg is 30 * pi / 180 = 0.5235987755982988, so the unit converts degrees to radians and a
// blank before it is allowed. Unlike longexpr, a trailing "x" gives Failed here, and a minus right
// after '*' is rejected.
TEST(ExpressionGlue, FloatExpressions) {
  const struct {
    const char* Text;
    double Value;
    int Status;
  } cases[] = {
      {"0.0_deg", 0.0, Success},
      {"30 _deg", 0.5235987755982988, Success},
      {"1e-10", 1e-10, Success},
      {"3,4", 3, Success},
      {"3x", 3, Failed},
      {"sqrt(-1)", 0, DomainError},
      {"pow(2)", 0, CommaExpected},
      {"2*-3", 0, NoFloatNumber},
      {"_x", 0, NoVariable},
  };
  for (const auto& c : cases) {
    int status = -99;
    const double value = doubleexpr(c.Text, &status);
    EXPECT_EQ(status, c.Status) << c.Text;
    if (c.Status == Success) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
  int status = -99;
  // The float result is expected to equal the double result narrowed to float, so 0.1 must give
  // exactly 0.1f.
  EXPECT_EQ(floatexpr("0.1", &status), 0.1f);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(floatexpr("30_deg", &status), static_cast<float>(0.5235987755982988));
}

TEST(ExpressionGlue, ErrorValuesMapToStatusCodes) {
  const int expected[] = {Success,
                          NotEnoughMemoryAvailable,
                          ScanError,
                          CommaExpected,
                          BadParenthesis,
                          NoFloatNumber,
                          UnknownFloatFunction,
                          DomainError,
                          NoIntegerNumber,
                          IntegerOverflow,
                          DivByZero,
                          ExpressionWriteError,
                          NoVariable,
                          VariableError,
                          ProgramError,
                          NoInstruction,
                          NoAccumulator};
  // The table is indexed by the error value itself, so it relies on NumSuccess being 0 and on the
  // values up to NumNoAccumulator being consecutive.
  for (int errval = NumSuccess; errval <= NumNoAccumulator; errval++)
    EXPECT_EQ(errval2status(errval), expected[errval]) << errval;
  // Values outside that run, including NumBadUnit, fall back to Failed.
  EXPECT_EQ(errval2status(NumBadUnit), Failed);
  EXPECT_EQ(errval2status(-1), Failed);
  EXPECT_EQ(errval2status(99), Failed);
}

} // namespace
