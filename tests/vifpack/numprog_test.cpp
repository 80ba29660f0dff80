// Tests of compiled expression programs: compilation with constant folding,
// variables, running, the program list, sizes and listings.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "numio.hpp"

namespace {

// Each test ends with numprog_remove(nullptr); ProgramListReplacesByNameAndSums equates
// num_prog_size_all with the sizes of its own two programs, so it counts on no program from
// another test staying listed.
class NumProgTest : public testing::Test {
protected:
  void TearDown() override { numprog_remove(nullptr); }
};

// Joins the command names in list order with single spaces; an empty list gives an empty string.
std::string commands(const NumProg* program) {
  std::string text;
  for (const NumInstr& ins : program->InstructionList) {
    if (!text.empty()) text += ' ';
    text += numprog_cmd2str(ins.Command);
  }
  return text;
}

TEST_F(NumProgTest, FoldsConstantPartsAndRuns) {
  int errval = -1;
  // Variables are written with a leading underscore and declared after their count. 2*3 folds into
  // one PUSHVAL of 6, so running with x = 4 gives 6 + 4 = 10.
  NumProg* p = num_str2prog("fold", "2*3+_x", nullptr, &errval, 1, "x");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_EQ(commands(p), "PUSHVAL PUSHADDR ADD");
  EXPECT_EQ(p->InstructionList[0].Value, 6.0);
  EXPECT_EQ(num_prog_instructions(p, 0), 3);
  EXPECT_EQ(num_prog_instructions(p, 1), 0);
  EXPECT_EQ(num_prog_instructions(p, 2), 3);
  EXPECT_EQ(num_runprog(p, &errval, 4.0), 10.0);
  EXPECT_EQ(errval, NumSuccess);

  // Parts without _x collapse to one PUSHVAL: "1+2*sin(0)-3" is just -2, 1_mm+2_mm becomes one
  // value so x = 1000 gives 3, and 3/2 folds even behind the subtraction, so x = 1 gives 1 - 1.5 =
  // -0.5. REST of -7 and 2 gives 1.
  const struct {
    const char* Text;
    const char* Commands;
    double X, Value;
  } cases[] = {
      {"1+2*sin(0)-3", "PUSHVAL", 0, -2},
      {"2*_x+1", "PUSHVAL PUSHADDR MUL PUSHVAL ADD", 4, 9},
      {"_x*(1_mm+2_mm)", "PUSHADDR PUSHVAL MUL", 1000, 3},
      {"sqrt(_x)+pow(2,3)", "PUSHADDR SQRT PUSHVAL ADD", 16, 12},
      {"_x>0?_x:0-_x", "PUSHADDR PUSHVAL GT PUSHADDR PUSHVAL PUSHADDR SUB IF", -3, 3},
      {"-_x", "PUSHADDR NEG", 5, -5},
      {"10-_x", "PUSHVAL PUSHADDR SUB", 4, 6},
      {"_x-3/2", "PUSHADDR PUSHVAL SUB", 1, -0.5},
      {"(_x+_x)/4*_x", "PUSHADDR PUSHADDR ADD PUSHVAL DIV PUSHADDR MUL", 2, 2},
      {"_x%2", "PUSHADDR PUSHVAL REST", -7, 1},
      {"_x_mm", "PUSHADDR PUSHVAL MUL", 2, 0.002}, // a unit after a variable
  };
  for (const auto& c : cases) {
    p = num_str2prog("fold", c.Text, nullptr, &errval, 1, "x");
    ASSERT_NE(p, nullptr) << c.Text;
    EXPECT_EQ(commands(p), c.Commands) << c.Text;
    EXPECT_EQ(num_runprog(p, &errval, c.X), c.Value) << c.Text;
    EXPECT_EQ(errval, NumSuccess) << c.Text;
    // The compiled program gives what the expression gives with the value in place.
    const std::string direct = "(" + std::to_string(c.X) + ")";
    std::string text = c.Text;
    // Replaces every "_x" with the parenthesised literal, e.g. x = -3 in "0-_x" gives
    // "0-(-3.000000)"; each search restarts at the front and ends because the literal holds no
    // "_x".
    for (size_t pos; (pos = text.find("_x")) != std::string::npos;)
      text.replace(pos, 2, direct);
    // Exact equality: folding must not change the result against direct evaluation.
    EXPECT_EQ(num_str2double(text.c_str(), nullptr, &errval), c.Value) << text;
  }
}

TEST_F(NumProgTest, VariablesAndUseCounts) {
  int errval = -1;
  // Variable 1 is used once and variable 2 twice, which num_chkvar reports; index 3 exceeds the
  // two declared. Run arguments follow declaration order: 3 * 0.5 + 0.5 = 2.
  NumProg* p = num_str2prog("i1err", "_i1val*_v+_v", nullptr, &errval, 2, "i1val", "v");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(num_prog_variables(p), 2);
  EXPECT_EQ(num_chkvar(p, 1, &errval), 1);
  EXPECT_EQ(num_chkvar(p, 2, &errval), 2);
  EXPECT_EQ(num_chkvar(p, 3, &errval), -1);
  EXPECT_EQ(errval, NumNoVariable);
  EXPECT_EQ(num_runprog(p, &errval, 3.0, 0.5), 2.0);
  // Runs reuse the accumulators and take new values each time.
  EXPECT_EQ(num_runprog(p, &errval, 2.0, 4.0), 12.0);

  // A declared but unused variable has a use count of 0 and leaves no PUSHADDR.
  p = num_str2prog("unused", "7", nullptr, &errval, 1, "x");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(num_chkvar(p, 1, &errval), 0);
  EXPECT_EQ(commands(p), "PUSHVAL");

  // The first declared variable whose name begins the text is taken.
  p = num_str2prog("prefix", "_ab", nullptr, &errval, 2, "a", "ab");
  ASSERT_NE(p, nullptr);
  // "_ab" counts as a use of "a" and none of "ab", though "ab" matches the whole name.
  EXPECT_EQ(num_chkvar(p, 1, &errval), 1);
  EXPECT_EQ(num_chkvar(p, 2, &errval), 0);
}

TEST_F(NumProgTest, CompileErrorsLeaveNoProgram) {
  // Each failure must return nullptr, set its error and leave nothing listed under "bad";
  // searching for an absent name still reports NumSuccess. 1/0 folds at compile time and fails
  // here, while "_x/0" in RunErrors compiles.
  const struct {
    const char* Text;
    int Errval;
    int Nvar;
    const char* Var1;
    const char* Var2;
  } cases[] = {
      {"_y+1", NumNoVariable, 1, "x", nullptr},
      {"_x+1/0", NumDivByZero, 1, "x", nullptr},
      {"_x+", NumNoFloatNumber, 1, "x", nullptr},
      {"1", NumVariableError, 2, "x", "x"},      // duplicate
      {"1", NumVariableError, 1, "1x", nullptr}, // not a name
      {"1", NumVariableError, 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    int errval = -1;
    NumProg* p = num_str2prog("bad", c.Text, nullptr, &errval, c.Nvar, c.Var1, c.Var2);
    EXPECT_EQ(p, nullptr) << c.Text;
    EXPECT_EQ(errval, c.Errval) << c.Text;
    EXPECT_EQ(num_searchprog("bad", &errval), nullptr);
    EXPECT_EQ(errval, NumSuccess);
  }
}

TEST_F(NumProgTest, RunErrors) {
  int errval = -1;
  // At x = 0 the division fails and at x = -4 sqrt does, each run returning 0; at x = 4 the result
  // is 1/4 + 2 = 2.25.
  NumProg* p = num_str2prog("run", "1/_x+sqrt(_x)", nullptr, &errval, 1, "x");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(num_runprog(p, &errval, 0.0), 0.0);
  EXPECT_EQ(errval, NumDivByZero);
  EXPECT_EQ(num_runprog(p, &errval, -4.0), 0.0);
  EXPECT_EQ(errval, NumDomainError);
  EXPECT_EQ(num_runprog(p, &errval, 4.0), 2.25);
  EXPECT_EQ(errval, NumSuccess);
  // The left side is a variable, so nothing folds and the zero divisor is only met at run time.
  NumProg* zero = num_str2prog("zero", "_x/0", nullptr, &errval, 1, "x");
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(num_runprog(zero, &errval, 1.0), 0.0);
  EXPECT_EQ(errval, NumDivByZero);
  EXPECT_EQ(num_runprog(nullptr, &errval, 1.0), 0.0);
  EXPECT_EQ(errval, NumProgramError);

  // A broken program reports its structural error and prints its listing on stderr.
  NumProg* q = numprog_new("broken");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(dpprogram_run(q, &errval), 0.0);
  EXPECT_EQ(errval, NumNoInstruction);
  // ADD asks for two arguments after a single push, so the run stops with NumNoAccumulator and
  // prints the listing headed by the program name.
  numprog_append_instruction(q, 0, NUMPROG_PUSHVAL, 0, 1.0, nullptr, nullptr);
  numprog_append_instruction(q, 0, NUMPROG_ADD, 2, 0.0, nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(num_runprog(q, &errval), 0.0);
  const std::string listing = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errval, NumNoAccumulator);
  EXPECT_NE(listing.find(" Program             = 'broken'\n"), std::string::npos);
  // Command 99 has no name, so stepping that last instruction returns -1.
  numprog_append_instruction(q, 0, 99, 0, 0.0, nullptr, nullptr);
  EXPECT_EQ(dpprogram_step(q, &q->InstructionList.back(), &errval), -1);
  EXPECT_EQ(errval, NumNoInstruction);
}

TEST_F(NumProgTest, ProgramListReplacesByNameAndSums) {
  int errval = -1;
  // Run once before the sizes are compared, a then reports two accumulators. The 6 in its size
  // equals the bytes of "i1val" with a terminating null.
  NumProg* a = num_str2prog("i1val", "_i1val*2", nullptr, &errval, 1, "i1val");
  NumProg* b = num_str2prog("i1err", "_i1val+_i1err", nullptr, &errval, 2, "i1val", "i1err");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(num_searchprog("i1val", &errval), a);
  EXPECT_EQ(num_searchprog("i1err", &errval), b);
  EXPECT_EQ(num_searchprog(nullptr, &errval), nullptr);
  EXPECT_EQ(errval, NumProgramError);
  num_runprog(a, &errval, 1.0);
  EXPECT_EQ(num_prog_size_all(), num_prog_size(a) + num_prog_size(b));
  EXPECT_EQ(num_prog_size(a), sizeof(NumProg) + 6 + num_prog_variable_size(a) +
                                  num_prog_accumulator_size(a) + num_prog_instruction_size(a, 0));
  EXPECT_EQ(num_prog_accumulators(a), 2);

  // Compiling under a taken name replaces the listed program; 1 + 3 = 4.
  NumProg* c = num_str2prog("i1val", "_i1val+3", nullptr, &errval, 1, "i1val");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(num_searchprog("i1val", &errval), c);
  EXPECT_EQ(num_runprog(c, &errval, 1.0), 4.0);

  // After removal a second removal fails and only b's size is left in the total.
  EXPECT_EQ(num_rmprog(c, &errval), 0);
  EXPECT_EQ(num_searchprog("i1val", &errval), nullptr);
  EXPECT_EQ(num_rmprog(c, &errval), -1); // no longer in the list
  EXPECT_EQ(errval, NumProgramError);
  EXPECT_EQ(num_prog_size_all(), num_prog_size(b));
}

TEST_F(NumProgTest, AccumulatorStack) {
  // Accumulators are numbered from 1. Moving down from the second returns the first, moving down
  // from the bottom returns nullptr, and the next move up reuses number 1 while both created
  // accumulators stay allocated.
  NumProg* p = numprog_new("stack");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(numprog_down_accumulator(p), nullptr);
  NumAccu* first = numprog_up_accumulator(p, 1.0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Number, 1);
  NumAccu* second = numprog_up_accumulator(p, 2.0);
  EXPECT_EQ(second->Number, 2);
  EXPECT_EQ(numprog_down_accumulator(p)->Value, 1.0);
  EXPECT_EQ(numprog_down_accumulator(p), nullptr); // the bottom yields none
  EXPECT_EQ(numprog_up_accumulator(p, 3.0)->Number, 1);
  EXPECT_EQ(num_prog_accumulators(p), 2); // accumulators are kept
}

TEST_F(NumProgTest, SmallHelpers) {
  // checkvar accepts "x1" and the empty string but refuses a leading digit, an underscore and
  // null; is_empty treats null and whitespace-only text as empty.
  EXPECT_EQ(numprog_checkvar("x1"), 0);
  EXPECT_EQ(numprog_checkvar(""), 0);
  EXPECT_EQ(numprog_checkvar("1x"), -1);
  EXPECT_EQ(numprog_checkvar("a_b"), -1);
  EXPECT_EQ(numprog_checkvar(nullptr), -1);
  EXPECT_EQ(numprog_is_empty(nullptr), 1);
  EXPECT_EQ(numprog_is_empty(" \t\n"), 1);
  EXPECT_EQ(numprog_is_empty(" x"), 0);
  EXPECT_STREQ(numprog_cmd2str(NUMPROG_DEGC2DEGF), "DEGC2DEGF");
  EXPECT_STREQ(numprog_cmd2str(53), "Invalid");
  EXPECT_STREQ(numprog_cmd2str(-1), "Invalid");

  char buffer[64];
  const NumInstr push{NUMPROG_PUSHVAL, 0, 2.5, nullptr};
  // The command name is right-aligned, followed by the value for PUSHVAL or the argument count for
  // ADD; with a 49-byte buffer the ADD line comes back as the empty string, while 64 bytes
  // suffice.
  EXPECT_STREQ(numprog_ins2str(buffer, sizeof buffer, &push), "   PUSHVAL         2.5");
  const NumInstr add{NUMPROG_ADD, 2, 0.0, nullptr};
  EXPECT_STREQ(numprog_ins2str(buffer, sizeof buffer, &add), "       ADD             (2 args)");
  EXPECT_STREQ(numprog_ins2str(buffer, 49, &add), "");
}

} // namespace
