// Tests of the expression evaluator, the constant table, the number-to-text
// routines and the gamma function.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gamma.hpp"
#include "numio.hpp"

namespace {

struct FloatCase {
  const char* Text;
  double Value;
};

struct ErrorCase {
  const char* Text;
  int Errval;
};

double eval(const char* text, int* perrval = nullptr, const char** tail = nullptr) {
  // -99 stays in errval if the evaluator never writes it, which no case accepts, so a missing
  // error report fails the test.
  int errval = -99;
  const double value = num_str2double(text, tail, &errval);
  if (perrval) *perrval = errval;
  return value;
}

long eval_long(const char* text, int* perrval = nullptr, const char** tail = nullptr) {
  int errval = -99;
  const long value = num_str2long(text, tail, &errval);
  if (perrval) *perrval = errval;
  return value;
}

// EXPECT_EQ compares doubles exactly, so every expected value must be the same double the
// evaluator produces.
TEST(NumStr2Double, ValuesAreExact) {
  // Unary minus applies after //, which floors: -7//2 is -(3) but (-7)//2 is -4. % takes the sign
  // of the divisor. round rounds halves upward (-2.5 gives -2). min alone is a constant but a
  // function when called. (double)(...) evaluates its operand in integers, so 7/2 there is 3.
  const FloatCase cases[] = {
      // units bind tighter than every operator
      {"0.0_deg", 0.0},
      {"90_deg", 1.5707963267948966},
      {"30_deg", 0.5235987755982988},
      {"2_mm", 0.002},
      {"1_km", 1000.0},
      {"1_km2", 1000000.0},
      {"1_cm3", 1e-6},
      {"1_ms2", 1e-6},
      {"1_kg", 1.0},
      {"1_ug", 0.001 * 1e-6},
      {"1_degF", 0.5555555555555556},
      {"1_inf", 1.7976931348623157e308},
      {"1_NM", 1852},
      {"1_nmi", 1852},
      {"1_sm", 1852},
      {"1_nm", 1e-9},
      {"1_G", 1e-4},
      {"1_mT", 0.001},
      {"1_KiB", 1024},
      {"1_kB", 1000},
      {"1_kByte", 1000},
      {"1_YiB", 0x1p80},
      {"1_kcal", 4.1868 * 1e3},
      {"2*3_mm", 2 * 0.003},
      {"1e-10", 1e-10},
      {".5", 0.5},
      {"0x10", 16},
      {"pi", 3.141592653589793},
      {"e", 2.718281828459045},
      {"pi()", 3.141592653589793},
      {"min", 60},
      {"min(3,2)", 2},
      {"max(3,2)", 3},
      // signs and precedence
      {"-2*3", -6},
      {"2*(-3)", -6},
      {"1+2*3", 7},
      {"2*3-4/2", 4},
      {"7//2", 3},
      {"(-7)//2", -4},
      {"-7//2", -3},
      {"(-7)%2", 1},
      {"7%(-2)", -1},
      {"2-3-4", -5},
      {"12/3/2", 2},
      // conditions and logic
      {"1<2?10:20", 10},
      {"1>2?10:20", 20},
      {"(0-1)?5:6", 5},
      {"1<=1", 1},
      {"2>=3", 0},
      {"1==1", 1},
      {"1!=1", 0},
      {"!0", 1},
      {"!3", 0},
      {"1&&0", 0},
      {"1&&2", 1},
      {"0||0", 0},
      {"0||3", 1},
      {"1+1==2&&2>1", 1},
      // functions
      {"pow(-2,3)", -8},
      {"pow(0,0)", 1},
      {"pow(0,2)", 0},
      {"pow(2,-2)", 0.25},
      {"pow(-2,-1)", -0.5},
      {"sqrt(16)", 4},
      {"round(2.5)", 3},
      {"round(-2.5)", -2},
      {"floor(-1.5)", -2},
      {"ceil(1.2)", 2},
      {"abs(-3)", 3},
      {"gamma(5)", 24},
      {"deg(pi)", 3.141592653589793 * 57.29577951308232},
      {"rad(180)", 180 * 0.017453292519943295},
      {"atan2(1,1)", std::atan2(1.0, 1.0)},
      {"log10(1000)", 3},
      {"exp(0)", 1},
      {"degC2K(0)", 273.15},
      {"K2degC(273.15)", 0},
      {"degF2K(32)", 273.15},
      {"K2degF(273.15)", 32},
      {"degK2K(7)", 7},
      {"K2degK(7)", 7},
      {"degF2degC(212)", (212 - 32.0) * 0.5555555555555556},
      {"degC2degF(100)", 212},
      // casts to long inside float expressions
      {"(double)(7/2)", 3.0},
      {"(double)7/2", 3.5},
      {"  5", 5},
  };
  for (const FloatCase& c : cases) {
    int errval = -1;
    const double value = eval(c.Text, &errval);
    EXPECT_EQ(errval, NumSuccess) << c.Text;
    EXPECT_EQ(value, c.Value) << c.Text;
  }
}

TEST(NumStr2Double, Errors) {
  // Every failure returns 0 together with a code. A minus right after a binary operator is refused
  // and needs parentheses. A ? without : is a scan error. pi takes no argument. Function names are
  // case-sensitive. Null text is accepted without a crash.
  const ErrorCase cases[] = {
      {"2*-3", NumNoFloatNumber},      {"7%-2", NumNoFloatNumber},
      {"1/0", NumDivByZero},           {"1//0", NumDivByZero},
      {"1%0", NumDivByZero},           {"1?2", NumScanError},
      {"pow(-8,1/3)", NumDomainError}, {"pow(0,-1)", NumDomainError},
      {"sqrt(-1)", NumDomainError},    {"log(0)", NumDomainError},
      {"log10(-1)", NumDomainError},   {"asin(2)", NumDomainError},
      {"acos(-1.5)", NumDomainError},  {"xyz", NumNoFloatNumber},
      {"", NumNoFloatNumber},          {nullptr, NumNoFloatNumber},
      {"1+", NumNoFloatNumber},        {"(1", NumBadParenthesis},
      {"1)", NumBadParenthesis},       {"sin(1", NumBadParenthesis},
      {"pi(1)", NumBadParenthesis},    {"pow(2)", NumCommaExpected},
      {"foo(1)", NumNoFloatFunction},  {"Sin(1)", NumNoFloatFunction},
      {"_x", NumNoVariable},           {"1_xyz", NumNoFloatNumber},
  };
  for (const ErrorCase& c : cases) {
    int errval = -1;
    const double value = eval(c.Text, &errval);
    EXPECT_EQ(errval, c.Errval) << (c.Text ? c.Text : "(null)");
    EXPECT_EQ(value, 0.0) << (c.Text ? c.Text : "(null)");
  }
}

// Each case succeeds, with tail at the first character no rule continues from. Comparisons do not
// chain, a blank ends a number, the longest unit name wins ("zm2" is not a key, so "2" remains), a
// single | is no operator, and a trailing e is no exponent.
TEST(NumStr2Double, StopsAtFirstCharacterNoRuleContinues) {
  struct StopCase {
    const char* Text;
    double Value;
    const char* Tail;
  } cases[] = {
      {"1==1==1", 1, "==1"},
      {"1 +2", 1, " +2"},
      {"3,4", 3, ",4"},
      {"3;4", 3, ";4"},
      {"3x", 3, "x"},
      {"1_mmx", 0.001, "x"}, // longest name, then the rest
      {"1_zm2", 1e-21, "2"}, // no squared zepto entry
      {"2*pim", 2 * 3.141592653589793, "m"},
      {"1?2:3?4:5", 2, "?4:5"}, // one '?' per level
      {"1e", 1, "e"},
      {"1|2", 1, "|2"},
  };
  for (const StopCase& c : cases) {
    int errval = -1;
    const char* tail = nullptr;
    const double value = eval(c.Text, &errval, &tail);
    EXPECT_EQ(errval, NumSuccess) << c.Text;
    EXPECT_EQ(value, c.Value) << c.Text;
    EXPECT_STREQ(tail, c.Tail) << c.Text;
  }
}

TEST(NumStr2Double, NotANumberOperands) {
  // pow of the largest double overflows to an IEEE infinity; inf-inf is NaN.
  int errval = -1;
  // Comparisons with NaN are false and != is true, as in IEEE arithmetic.
  EXPECT_EQ(eval("(inf*10-inf*10)&&1", &errval), 1.0); // NaN counts as true
  EXPECT_EQ(eval("(inf*10-inf*10)<1", &errval), 0.0);
  EXPECT_EQ(eval("(inf*10-inf*10)!=(inf*10-inf*10)", &errval), 1.0);
  // A NaN operand makes sqrt report a domain error.
  eval("sqrt(inf*10-inf*10)", &errval);
  EXPECT_EQ(errval, NumDomainError);
}

// A hundred thousand openers followed by 1 must end in an error code, with tail kept inside the
// text. The double and long parsers expect different codes for the same opener.
TEST(NumStr2Double, DeepNestingIsAnErrorNotACrash) {
  const struct {
    const char* Open;
    int FloatErrval;
    int LongErrval;
  } cases[] = {
      {"(", NumBadParenthesis, NumBadParenthesis},
      {"sin(", NumBadParenthesis, NumBadParenthesis},
      {"pow(1,", NumBadParenthesis, NumBadParenthesis},
      {"(double)(round)(", NumBadParenthesis, NumScanError},
      {"(round)(double)", NumNoFloatNumber, NumBadParenthesis},
  };
  for (const auto& c : cases) {
    std::string text;
    for (int i = 0; i < 100000; i++)
      text += c.Open;
    text += "1";
    int errval = -1;
    const char* tail = nullptr;
    EXPECT_EQ(num_str2double(text.c_str(), &tail, &errval), 0.0);
    EXPECT_EQ(errval, c.FloatErrval) << c.Open;
    EXPECT_GE(tail, text.c_str());
    EXPECT_LE(tail, text.c_str() + text.size());
    num_str2long(text.c_str(), &tail, &errval);
    EXPECT_EQ(errval, c.LongErrval) << c.Open;
  }
  // Moderate nesting is fine.
  std::string text(50, '(');
  text += "2";
  text += std::string(50, ')');
  // Fifty levels evaluate normally.
  EXPECT_EQ(eval(text.c_str()), 2.0);
}

// (round) rounds halves upward and (long int) truncates toward zero. Units apply before the cast,
// so 2.7_km gives 2700. Integer / and % truncate. pi and e both become 3. The yes/no words ignore
// case. LONG_MIN is written as -LONG_MAX-1 because its magnitude alone overflows. The limits
// assume a 64-bit long.
TEST(NumStr2Long, ValuesAndStops) {
  struct LongCase {
    const char* Text;
    long Value;
    const char* Tail;
  } cases[] = {
      {"(round)2.5", 3, ""},
      {"(round)(-2.5)", -2, ""},
      {"(long int)(0-2.7)", -2, ""},
      {"(longint)(0-2.7)", -2, ""}, // the cast with its blank removed
      {"(long int)2.7_km", 2700, ""},
      {"7/2", 3, ""},
      {"-7/2", -3, ""},
      {"-7%2", -1, ""},
      {"2*(3+4)", 14, ""},
      {"TRUE", 1, ""},
      {"true", 1, ""},
      {"Yes", 1, ""},
      {"no", 0, ""},
      {"false", 0, ""},
      {"pi", 3, ""},
      {"e", 3, ""},
      {"round(2.5)", 3, ""},
      {"sqrt(16)+1", 5, ""},
      {"3,4", 3, ",4"},
      {"3;4", 3, ";4"},
      {"3 4", 3, " 4"},
      {" 12", 12, ""},
      {"9223372036854775807", LONG_MAX, ""},
      {"-9223372036854775807-1", LONG_MIN, ""},
  };
  for (const LongCase& c : cases) {
    int errval = -1;
    const char* tail = nullptr;
    const long value = eval_long(c.Text, &errval, &tail);
    EXPECT_EQ(errval, NumSuccess) << c.Text;
    EXPECT_EQ(value, c.Value) << c.Text;
    EXPECT_STREQ(tail, c.Tail) << c.Text;
  }
}

TEST(NumStr2Long, Errors) {
  // In long mode, 1e3 and 3x are scan errors. Overflow must be reported for literals, casts, +, -,
  // *, / and negation, while a value of exactly LONG_MIN passes.
  const ErrorCase cases[] = {
      {"(long int)-2.7", NumNoFloatNumber},
      {"1e3", NumScanError},
      {"3x", NumScanError},
      {"1)", NumBadParenthesis},
      {"(1", NumBadParenthesis},
      {"1/0", NumDivByZero},
      {"1%0", NumDivByZero},
      {"xyz", NumNoFloatNumber},
      {"", NumNoFloatNumber},
      {"7*-2", NumNoFloatNumber},
      {"foo(1)", NumNoFloatFunction},
      {"(round)inf", NumIntegerOverflow},
      {"(round)9223372036854775808", NumIntegerOverflow},
      {"(round)(0-9223372036854775808)", NumSuccess},
      {"(round)(0-9223372036854777856)", NumIntegerOverflow},
      {"99999999999999999999", NumIntegerOverflow},
      {"9223372036854775807+1", NumIntegerOverflow},
      {"-9223372036854775807-2", NumIntegerOverflow},
      {"4611686018427387904*2", NumIntegerOverflow},
      {"(-9223372036854775807-1)/(0-1)", NumIntegerOverflow},
      {"-(-9223372036854775807-1)", NumIntegerOverflow},
      {"(round)sqrt(-1)", NumDomainError},
  };
  for (const ErrorCase& c : cases) {
    int errval = -1;
    eval_long(c.Text, &errval);
    EXPECT_EQ(errval, c.Errval) << c.Text;
  }
  int errval = -1;
  // LONG_MIN % -1 gives 0 without an error, although LONG_MIN / -1 overflows.
  EXPECT_EQ(eval_long("(-9223372036854775807-1)%(0-1)", &errval), 0);
  EXPECT_EQ(errval, NumSuccess);
}

TEST(ConstantTable, SizeOrderAndLookup) {
  // Each key must compare greater than the next, so the table is strictly descending and has no
  // duplicates.
  const std::vector<DPConstant>& table = dpconstant_table();
  ASSERT_EQ(table.size(), DPConstantCount);
  for (size_t i = 1; i < table.size(); i++)
    EXPECT_GT(std::strcmp(table[i - 1].Key.c_str(), table[i].Key.c_str()), 0) << table[i].Key;

  const DPConstant* entry = nullptr;
  // With 1 as the last argument, the longest key that starts the text is found. With 0 only an
  // exact key matches, and a miss returns -1 with a null entry. Keys are case-sensitive, as Mm
  // shows.
  EXPECT_EQ(dpconstant_search("mm2x", &entry, 1), 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Key, "mm2");
  EXPECT_EQ(dpconstant_search("mm2x", &entry, 0), -1);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(dpconstant_search("mile", &entry, 0), 0);
  EXPECT_EQ(entry->Value, 1609.344);
  EXPECT_EQ(dpconstant_search("Mm", &entry, 0), 0);
  EXPECT_EQ(entry->Value, 1e6);
  EXPECT_EQ(dpconstant_search("zm2", &entry, 0), -1);
  EXPECT_EQ(dpconstant_search("zm3", &entry, 0), 0);
  EXPECT_EQ(dpconstant_search("", &entry, 1), -1);
  EXPECT_EQ(dpconstant_search(nullptr, &entry, 1), -1);

  // Building again after freeing gives the same table.
  dpconstant_free();
  EXPECT_EQ(eval("1_km"), 1000.0);
  EXPECT_EQ(dpconstant_table().size(), DPConstantCount);
}

TEST(ConstantTable, DebugLevelTwoPrintsTheTableOnFirstLookup) {
  // Freeing first forces the next lookup to rebuild, and so to print, the table. The debug level
  // and the table are reset before the expectations, so a failing check leaves neither behind.
  dpconstant_free();
  numio_debug(2);
  testing::internal::CaptureStdout();
  const double value = eval("1_deg");
  const std::string out = testing::internal::GetCapturedStdout();
  numio_debug(0);
  dpconstant_free();
  EXPECT_EQ(value, 0.017453292519943295);
  EXPECT_NE(out.find("   'deg' = 0.0174533 rad (angle)\n"), std::string::npos);
  EXPECT_NE(out.find("   'pi' = 3.14159 (pi number)\n"), std::string::npos);
  EXPECT_NE(out.find("  deg = 0.0174532925199433 rad (angle)\n"), std::string::npos);
  size_t lines = 0;
  // Each printed table entry starts with three blanks and a quote, so the number of such lines
  // must equal DPConstantCount.
  for (size_t pos = 0; (pos = out.find("   '", pos)) != std::string::npos; pos++)
    lines++;
  EXPECT_EQ(lines, DPConstantCount);
}

TEST(NumStr2Double, DebugLevelThreeListsTheProgram) {
  // Level 3 prints the compiled program, one instruction per line, as it evaluates.
  numio_debug(3);
  testing::internal::CaptureStdout();
  const double value = eval("2*3");
  const std::string out = testing::internal::GetCapturedStdout();
  numio_debug(0);
  EXPECT_EQ(value, 6.0);
  EXPECT_NE(out.find(" Program             = 'str2double'\n"), std::string::npos);
  EXPECT_NE(out.find("   PUSHVAL           2"), std::string::npos);
  EXPECT_NE(out.find("       MUL             (2 args)"), std::string::npos);
}

TEST(NumDouble2Str, UnitsAndErrors) {
  char buffer[64];
  int errval = -1;
  // The value is divided by the unit and written with it. A null or empty unit gives the plain
  // number.
  EXPECT_STREQ(num_double2str(buffer, sizeof buffer, 0.001, "mm", 6, &errval), "1_mm");
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_STREQ(num_double2str(buffer, sizeof buffer, 0.5235987755982988, "deg", 7, &errval),
               "30_deg");
  EXPECT_STREQ(num_double2str(buffer, sizeof buffer, 0.1, nullptr, 7, &errval), "0.1");
  EXPECT_STREQ(num_double2str(buffer, sizeof buffer, 1e-10, "", 7, &errval), "1e-10");
  EXPECT_STREQ(num_double2str(buffer, sizeof buffer, 0.0, nullptr, 7, &errval), "0");
  // A unit with an offset is written in parentheses so that it reads back.
  EXPECT_STREQ(num_double2str(buffer, sizeof buffer, 3.0, "1+1", 7, &errval), "1.5_(1+1)");
  EXPECT_EQ(eval("1.5_(1+1)"), 3.0);

  // An unknown unit, a blank inside a unit and a zero unit each give null with their own code.
  // Trailing blanks are kept in the output.
  EXPECT_EQ(num_double2str(buffer, sizeof buffer, 1.0, "xyz", 6, &errval), nullptr);
  EXPECT_EQ(errval, NumNoFloatNumber);
  EXPECT_EQ(num_double2str(buffer, sizeof buffer, 1.0, "mm x", 6, &errval), nullptr);
  EXPECT_EQ(errval, NumBadUnit);
  EXPECT_STREQ(num_double2str(buffer, sizeof buffer, 0.002, "mm  ", 6, &errval), "2_mm  ");
  EXPECT_EQ(num_double2str(buffer, sizeof buffer, 1.0, "0", 6, &errval), nullptr);
  EXPECT_EQ(errval, NumDivByZero);
  // The whole text and its terminator must fit: "1_mm" needs 5 bytes.
  EXPECT_STREQ(num_double2str(buffer, 5, 0.001, "mm", 6, &errval), "1_mm");
  EXPECT_EQ(num_double2str(buffer, 4, 0.001, "mm", 6, &errval), nullptr);
  EXPECT_EQ(errval, NumWriteError);
  // Without a unit the text is cut to the buffer.
  EXPECT_STREQ(num_double2str(buffer, 3, 0.125, nullptr, 7, &errval), "0.");
}

TEST(NumberToText, LongHexAndPlain) {
  char buffer[64];
  int errval = -1;
  EXPECT_STREQ(num_long2str(buffer, sizeof buffer, -42, &errval), "-42");
  // num_long2str cuts to size - 1 characters as well.
  EXPECT_STREQ(num_long2str(buffer, 3, 12345, &errval), "12");
  EXPECT_STREQ(num_long2hex(buffer, sizeof buffer, 255, &errval), "0xff");
  // A negative precision acts like its absolute value, and 0 gives six digits. A precision of 1000
  // prints the exact decimal expansion of the double nearest 0.1.
  EXPECT_STREQ(double2s(buffer, 1.0 / 3.0, 3), "0.333");
  EXPECT_STREQ(double2s(buffer, 1.0 / 3.0, -3), "0.333");
  EXPECT_STREQ(double2s(buffer, 1.0 / 3.0, 0), "0.333333");
  EXPECT_STREQ(double2s(buffer, 0.1, 1000),
               "0.1000000000000000055511151231257827021181583404541015625");

  // Fractions are truncated. Ndigits is a minimum width, so wider values grow, and negative values
  // appear in two's complement at that width: -2 with 2 digits is 0xfe.
  const struct {
    double Value;
    int Ndigits;
    const char* Text;
  } hex[] = {
      {255.7, 0, "0xff"},  {255, 4, "0x00ff"},
      {0, 0, "0x0"},       {-1, 4, "0xffff"},
      {-2, 2, "0xfe"},     {-256, 4, "0xff00"},
      {4096, 2, "0x1000"}, {0x1p60, 0, "0x1000000000000000"},
  };
  for (const auto& h : hex) {
    EXPECT_STREQ(num_double2hex(buffer, sizeof buffer, h.Value, h.Ndigits, &errval), h.Text)
        << h.Value;
    EXPECT_EQ(errval, NumSuccess);
  }
  // With a size of 5, "0xab" is cut to fit, but a size of 3 cannot hold even one digit after 0x,
  // so the result is null.
  EXPECT_STREQ(num_double2hex(buffer, 5, 0xabcdef, 0, &errval), "0xab");
  EXPECT_EQ(num_double2hex(buffer, 3, 1, 0, &errval), nullptr);
  EXPECT_EQ(errval, NumWriteError);
  EXPECT_EQ(num_double2hex(buffer, sizeof buffer, HUGE_VAL, 0, &errval), nullptr);
  EXPECT_EQ(errval, NumWriteError);
}

TEST(NumErrval2Str, TextsAndCutting) {
  char buffer[64];
  // Codes outside the known range give "unknown error value". The text is cut to size - 1
  // characters, and a zero size or a null buffer gives null.
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, NumSuccess), "success");
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, NumDivByZero), "division by zero");
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, NumVariableError), "unknown error value");
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, NumNoAccumulator),
               "not enough program registers");
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, NumBadUnit), "bad unit");
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, 18), "unknown error value");
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, -1), "unknown error value");
  EXPECT_STREQ(num_errval2str(buffer, 5, NumDomainError), "doma");
  EXPECT_EQ(num_errval2str(buffer, 0, NumDomainError), nullptr);
  EXPECT_EQ(num_errval2str(nullptr, 10, NumDomainError), nullptr);
}

TEST(NumStrncasecmp, LikeStrncasecmp) {
  // At most n characters are compared, ignoring case, and a string that ends early compares less.
  EXPECT_EQ(num_strncasecmp("TRUE", "true", 4), 0);
  EXPECT_EQ(num_strncasecmp("TRUEX", "true", 4), 0);
  EXPECT_LT(num_strncasecmp("tr", "true", 4), 0);
  EXPECT_GT(num_strncasecmp("b", "A", 1), 0);
  EXPECT_EQ(num_strncasecmp("abc", "abd", 2), 0);
  EXPECT_EQ(num_strncasecmp("ab", "ab", 10), 0);
}

TEST(Gamma, RecurrenceAndLimits) {
  // At the poles, zero and the negative integers, gamma returns DBL_MAX. A large negative
  // half-integer gives 0, and NaN passes through.
  EXPECT_EQ(gamma(5), 24.0); // the recurrence ends exactly at 2
  EXPECT_EQ(gamma(2), 1.0);
  EXPECT_EQ(gamma(0), DBL_MAX);
  EXPECT_EQ(gamma(-3), DBL_MAX);
  EXPECT_NEAR(gamma(0.5), std::sqrt(3.141592653589793), 1e-7);
  EXPECT_NEAR(gamma(2.5), 1.329340388179137, 1e-7);
  EXPECT_NEAR(gamma(-0.5), -2 * std::sqrt(3.141592653589793), 1e-6);
  EXPECT_NEAR(gamma(25) / 6.204484017332394e23, 1.0, 1e-9); // Stirling above 20
  EXPECT_EQ(gamma(-1e300), DBL_MAX);                        // far below zero: ends, no endless loop
  EXPECT_EQ(gamma(-1000.5), 0.0);
  EXPECT_TRUE(std::isnan(gamma(std::nan(""))));

  EXPECT_NEAR(loggamma(5), std::log(24.0), 1e-12);
  EXPECT_NEAR(loggamma(30), std::lgamma(30.0), 1e-9);
  EXPECT_NEAR(loggamma(0.5), std::lgamma(0.5), 1e-7);
  // loggamma also returns DBL_MAX at zero and at the negative integers.
  EXPECT_EQ(loggamma(0), DBL_MAX);
  EXPECT_EQ(loggamma(-2), DBL_MAX);
}

TEST(NumioVersion, NamesModuleAndVersion) {
  EXPECT_NE(std::string(numio_version()).find("numio"), std::string::npos);
  EXPECT_NE(std::string(numio_version()).find("1.38"), std::string::npos);
}

} // namespace
