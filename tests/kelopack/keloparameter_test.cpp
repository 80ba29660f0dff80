// Program-defined parameters: definition in the free slots of the command
// table, lookup, reading and updating of each type.
#include "fatal_expect.hpp"
#include "keloerror.hpp"
#include "keloparameter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Parameters : testing::Test {
  CmdBlk cb;
  ImgBlk ib[2];
  // The starting status is a value no test expects, so a call that never writes status cannot pass
  // as Success.
  int status = 12345;
  void SetUp() override { InitOptions("help", "version", nullptr, 1, &cb, ib, 2); }
};

// A parameter name made of a letter and a number.
std::string name(const char* letter, int n) {
  // For example, name("f", 3) gives "f3". The 16-byte buffer holds any letter and int used here.
  char text[16];
  std::snprintf(text, sizeof text, "%s%d", letter, n);
  return text;
}

} // namespace

// A flexp definition takes the first free flexp slot, 51, and stores its default text in Flexp[0].
TEST_F(Parameters, AlfaClaimsTheFirstFloatExpressionSlot) {
  option_define(IO_TypeFlexp, "alfa", "0.0_deg", &cb);
  EXPECT_STREQ(cb.co[51].code, "alfa");
  EXPECT_EQ(cb.co[51].ptyp, IO_TypeFlexp);
  EXPECT_EQ(cb.co[51].npar, 1);
  EXPECT_STREQ(cb.Flexp[0].V, "0.0_deg");
  EXPECT_EQ(cb.Flexp[0].I, 0);

  // Unlike CheckOptionDuplication, search_command_option compares case as given and returns 0 when
  // nothing matches.
  EXPECT_EQ(search_command_option(&cb, "alfa"), 51);
  EXPECT_EQ(search_command_option(&cb, "alfabet"), 51); // four characters compared
  EXPECT_EQ(search_command_option(&cb, "ALFA"), 0);     // case as given
  EXPECT_EQ(search_command_option(&cb, ""), 0);
  EXPECT_EQ(search_command_option(&cb, "#alfa"), 0);
  EXPECT_EQ(option_type("alfa", &cb), IO_TypeFlexp);
  EXPECT_EQ(option_type("alfa", nullptr), 0);

  EXPECT_EQ(option_parameter_search("alfa", &cb, &status), &cb.Flexp[0]);
  EXPECT_EQ(status, Success);

  // A null image-number array is accepted when the text holds no reference.
  const IO_float alfa = option_float("alfa", &cb, ib, nullptr, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(alfa.V, 0.0f);
  EXPECT_EQ(alfa.I, 0);

  // The text is evaluated when the value is read, with its unit.
  ASSERT_NE(option_parameter_update("30_deg", -1, "alfa", &cb, &status), nullptr);
  long num[2] = {1, 1};
  const IO_float updated = option_float("alfa", &cb, ib, num, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(updated.V, 0.5235988f);
  EXPECT_EQ(updated.I, -1);
}

// Long and float texts are converted when defined, while lvexp and flexp keep their text and
// evaluate it when read. "2*3" gives 6, "2+3" gives 5, and "0.25*2" gives 0.5.
TEST_F(Parameters, EveryTypeReadsBackItsDefault) {
  option_define(IO_TypeFlag, "fl", "yes", &cb);
  option_define(IO_TypeLine, "ln", "some text", &cb);
  option_define(IO_TypeLong, "lg", "2*3", &cb);
  option_define(IO_TypeLvexp, "lv", "2+3", &cb);
  option_define(IO_TypeFloat, "ft", "1.5", &cb);
  option_define(IO_TypeFlexp, "fx", "0.25*2", &cb);

  // Flag slots take no parameter, while line slots take one.
  EXPECT_EQ(cb.co[NFlgFirst].npar, 0);
  EXPECT_EQ(cb.co[NLinFirst].npar, 1);

  IO_long flag = option_flag("fl", &cb, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(flag.V, 1);
  IO_line line = option_line("ln", &cb, ib, nullptr, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(line.V, "some text");
  EXPECT_EQ(option_long("lg", &cb, ib, nullptr, 1, &status).V, 6);
  EXPECT_EQ(option_long("lv", &cb, ib, nullptr, 1, &status).V, 5);
  EXPECT_STREQ(cb.Lvexp[0].V, "2+3"); // kept as text
  EXPECT_EQ(option_float("ft", &cb, ib, nullptr, 1, &status).V, 1.5f);
  EXPECT_EQ(option_float("fx", &cb, ib, nullptr, 1, &status).V, 0.5f);
  EXPECT_EQ(status, Success);
}

// Reading a parameter through a reader of another type, or a built-in code such as "test", gives
// OutOfRange. An unknown name gives NoOption, and a null command block gives Failed with the value
// 0.
TEST_F(Parameters, ReadingErrors) {
  option_define(IO_TypeFlexp, "alfa", "0.0_deg", &cb);
  option_define(IO_TypeLvexp, "bad", "1", &cb);
  struct Case {
    const char* name;
    int status;
  } cases[] = {{"alfa", OutOfRange}, {"nope", NoOption}, {"test", OutOfRange}};
  for (const Case& c : cases) {
    option_long(c.name, &cb, ib, nullptr, 1, &status);
    EXPECT_EQ(status, c.status) << c.name;
  }
  option_float("nope", &cb, ib, nullptr, 1, &status);
  EXPECT_EQ(status, NoOption);
  option_flag("alfa", &cb, &status);
  EXPECT_EQ(status, OutOfRange);
  option_line("alfa", &cb, ib, nullptr, 1, &status);
  EXPECT_EQ(status, OutOfRange);
  const IO_float none = option_float("alfa", nullptr, ib, nullptr, 1, &status);
  EXPECT_EQ(status, Failed);
  EXPECT_EQ(none.V, 0.0f);
  EXPECT_EQ(option_parameter_search("test", &cb, &status), nullptr);
  EXPECT_EQ(status, OutOfRange);

  // A text that does not evaluate delivers its status and the record's I.
  ASSERT_NE(option_parameter_update("1+", 1, "bad", &cb, &status), nullptr);
  const IO_long bad = option_long("bad", &cb, ib, nullptr, 1, &status);
  EXPECT_NE(status, Success);
  EXPECT_EQ(bad.I, 1);
}

// Update functions return the updated record, or null when the name is unknown or has another
// type.
TEST_F(Parameters, Updates) {
  option_define(IO_TypeFlag, "fl", "0", &cb);
  option_define(IO_TypeFloat, "ft", "1", &cb);
  IO_long* flag = option_flag_update(1, -1, "fl", &cb, &status);
  ASSERT_EQ(flag, &cb.Flg[0]);
  EXPECT_EQ(flag->V, 1);
  EXPECT_EQ(flag->I, -1);
  EXPECT_EQ(option_flag_update(1, 1, "ft", &cb, &status), nullptr);
  EXPECT_EQ(status, OutOfRange);
  EXPECT_EQ(option_flag_update(1, 1, "zz", &cb, &status), nullptr);
  EXPECT_EQ(status, NoOption);

  // A float update converts at once, so "2.5x" is rejected and the stored value and marker stay as
  // they were.
  EXPECT_EQ(option_parameter_update("2.5", 1, "ft", &cb, &status), &cb.Arg[0]);
  EXPECT_EQ(cb.Arg[0].V, 2.5f);
  EXPECT_EQ(cb.Arg[0].I, 1);
  // A value that does not convert leaves the record as it was.
  EXPECT_EQ(option_parameter_update("2.5x", -1, "ft", &cb, &status), nullptr);
  EXPECT_NE(status, Success);
  EXPECT_EQ(cb.Arg[0].V, 2.5f);
  EXPECT_EQ(cb.Arg[0].I, 1);
}

// Line slots are handed out in order from NLinFirst. Once all IO_MaxLineOpt are taken, or for the
// mode type which has no slots, the result is 0.
TEST_F(Parameters, SlotsAndTypeNames) {
  for (int n = 0; n < IO_MaxLineOpt; ++n)
    EXPECT_EQ(new_command_option(&cb, IO_TypeLine, name("l", n).c_str()), NLinFirst + n);
  EXPECT_EQ(new_command_option(&cb, IO_TypeLine, "full"), 0);
  EXPECT_EQ(new_command_option(&cb, IO_TypeMode, "mode"), 0);
  // "LongName" is stored as "long", lower-cased and cut to four characters.
  EXPECT_EQ(new_command_option(&cb, IO_TypeFloat, "LongName"), NArgFirst);
  EXPECT_STREQ(cb.co[NArgFirst].code, "long");

  const char* names[] = {"none",  "flag", "line", "long", "lvexp", "float",
                         "flexp", "mode", "rsys", "none", "none"};
  for (int ptyp = 0; ptyp <= 10; ++ptyp)
    EXPECT_STREQ(option_type2string(ptyp), names[ptyp]);
}

// option_define faults on a duplicate name, on a reserved code, on a default that does not
// convert, on the mode type, and when its type's slots are full.
TEST_F(Parameters, DefinitionFailuresAreFaults) {
  option_define(IO_TypeFlexp, "alfa", "0.0_deg", &cb);
  EXPECT_TRUE(throws_fatal([&] { option_define(IO_TypeFlexp, "alfa", "1", &cb); }, stderr,
                           "^ERROR: Option duplicated or reserved: -alfa\n$"));
  EXPECT_TRUE(throws_fatal([&] { option_define(IO_TypeFloat, "ori", "1", &cb); }, stderr,
                           "^ERROR: Option duplicated or reserved: -ori\n$"));
  EXPECT_TRUE(throws_fatal([&] { option_define(IO_TypeFloat, "beta", "1x", &cb); }, stderr,
                           "^ERROR: Option definition failed: beta: 1x\n$"));
  EXPECT_TRUE(throws_fatal([&] { option_define(IO_TypeMode, "mode", "a", &cb); }, stderr,
                           "^ERROR: Option definition failed: mode\n$"));
  // These fill every flag slot, so the next flag definition has nowhere to go.
  for (int n = 0; n < IO_MaxFlagOpt; ++n)
    option_define(IO_TypeFlag, name("f", n).c_str(), "0", &cb);
  EXPECT_TRUE(throws_fatal([&] { option_define(IO_TypeFlag, "g10", "0", &cb); }, stderr,
                           "^ERROR: Option definition failed: g10\n$"));
}
