// numio: the expression module of the vif library. Float expressions with
// physical constants, units and functions (evaluated in double precision),
// long-integer expressions, number-to-text routines, the table of constants
// and units, and compiled stack programs that evaluate an expression once
// per pixel with named variables.
//
// Typical use:
//   int err = 0; const char* tail = nullptr;
//   double v = num_str2double("30_deg", &tail, &err);      // 0.5235987755982988
//   long n = num_str2long("(round)2.5", &tail, &err);       // 3
//   NumProg* p = num_str2prog("i1val", "2*_x+1", nullptr, &err, 1, "x");
//   double y = num_runprog(p, &err, 4.0);                   // 9
//   num_rmprog(p, &err);
//
// Every routine reports failures through the error value *perrval (either
// pointer may be null); nothing throws. The module is single threaded.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Error values and constants
// ---------------------------------------------------------------------------

constexpr int NumSuccess = 0;
constexpr int NumMemoryAllocationError = 1;
constexpr int NumScanError = 2;
constexpr int NumCommaExpected = 3;
constexpr int NumBadParenthesis = 4;
constexpr int NumNoFloatNumber = 5;
constexpr int NumNoFloatFunction = 6;
constexpr int NumDomainError = 7;
constexpr int NumNoIntegerNumber = 8; // defined, produced by no routine
constexpr int NumIntegerOverflow = 9;
constexpr int NumDivByZero = 10;
constexpr int NumWriteError = 11;
constexpr int NumNoVariable = 12;
constexpr int NumVariableError = 13;
constexpr int NumProgramError = 14;
constexpr int NumNoInstruction = 15;
constexpr int NumNoAccumulator = 16;
constexpr int NumBadUnit = 17;

constexpr double NUM_PI = 3.1415926535897932384626;
constexpr int NumBUFLEN = 128; // size of internal number texts
constexpr int FORMAT_LEN = 20; // size of the printf format built by double2s

// Deepest nesting of parentheses (and function calls) an expression may have;
// deeper expressions fail with NumBadParenthesis instead of exhausting the stack.
constexpr int NumMaxLevel = 200;

// ---------------------------------------------------------------------------
// Evaluation and number-to-text routines
// ---------------------------------------------------------------------------

// Evaluates the float expression at the start of str (null counts as empty).
// *tail receives the position where evaluation stopped. Result 0 on error.
double num_str2double(const char* str, const char** tail, int* perrval);
// The same for a long-integer expression. Result 0 on error.
long num_str2long(const char* str, const char** tail, int* perrval);

// value expressed in unit ("mm", "deg", null or "" for none) with ndigits
// significant digits, e.g. 0.001 in "mm" gives "1_mm". Returns buffer or null.
char* num_double2str(char* buffer, size_t buflen, double value, const char* unit, int ndigits,
                     int* perrval);
// Plain number text ("%.<ndigits>lg", "%lg" for ndigits 0); buffer must hold
// NumBUFLEN bytes. Null when nothing could be printed.
char* double2s(char* buffer, double value, int ndigits);
char* num_long2str(char* buffer, size_t buflen, long value, int* perrval); // "%ld"
char* num_long2hex(char* buffer, size_t buflen, long value, int* perrval); // "0x%lx"
// "0x" and the hexadecimal digits of the integer part of value (sixteen's
// complement for negative values), at least |ndigits| digits when ndigits > 0
// or the value is negative.
char* num_double2hex(char* buffer, size_t buflen, double value, int ndigits, int* perrval);
// Text of an error value, cut to buflen-1 characters; null for a null buffer or buflen 0.
char* num_errval2str(char* buffer, size_t buflen, int errval);

const char* numio_version();
void numio_debug(int level); // sets the debug level (0 quiet, >2 program listings)
int numio_debug_level();     // the current debug level

// Case-insensitive comparison of at most n characters, like strncasecmp.
int num_strncasecmp(const char* s1, const char* s2, size_t n);

// ---------------------------------------------------------------------------
// Constants and units
// ---------------------------------------------------------------------------

// One entry of the constant table. Quantity and Unit are empty unless the
// debug level was above 0 when the entry was made.
struct DPConstant {
  std::string Key;
  double Value = 0.0;
  std::string Quantity;
  std::string Unit;
};
using Double_Constant = DPConstant;

// Number of entries of the complete table.
constexpr size_t DPConstantCount = 614;

int dpconstant_init(); // builds the table once; 0 or -1
int dpconstant_insert(const char* Quantity, const char* Unit, const char* Key, double Value,
                      const DPConstant** pdpconstant);
int dpconstant_insert_unit(const char* Quantity, const char* Unit, const char* Baseunit,
                           double Basevalue);
int dpconstant_insert_unit2(const char* Quantity, const char* Unit, const char* Baseunit,
                            double Basevalue);
int dpconstant_insert_unit3(const char* Quantity, const char* Unit, const char* Baseunit,
                            double Basevalue);
// mode 0: entry equal to Key; other modes: the longest entry that begins Key.
int dpconstant_search(const char* Key, const DPConstant** pdpconstant, int mode);
int dpconstant_print(FILE* out, int level, int verbose);
int dpconstant_free();
// The table in descending key order (built on first use).
const std::vector<DPConstant>& dpconstant_table();

// ---------------------------------------------------------------------------
// Compiled programs
// ---------------------------------------------------------------------------

// Instruction codes; their names are NumCommandStrings / numprog_cmd2str.
enum NumCommand : int {
  NUMPROG_INVALID = 0,
  NUMPROG_PUSHVAL,
  NUMPROG_PUSHADDR,
  NUMPROG_NEG,
  NUMPROG_MUL,
  NUMPROG_NOT,
  NUMPROG_EQU,
  NUMPROG_NEQ,
  NUMPROG_LE,
  NUMPROG_LT,
  NUMPROG_GE,
  NUMPROG_GT,
  NUMPROG_AND,
  NUMPROG_OR,
  NUMPROG_IF,
  NUMPROG_DIV,
  NUMPROG_FLOORDIV,
  NUMPROG_REST,
  NUMPROG_ADD,
  NUMPROG_SUB,
  NUMPROG_RAD,
  NUMPROG_DEG,
  NUMPROG_PI,
  NUMPROG_SIN,
  NUMPROG_COS,
  NUMPROG_TAN,
  NUMPROG_ASIN,
  NUMPROG_ACOS,
  NUMPROG_ATAN,
  NUMPROG_ATAN2,
  NUMPROG_SINH,
  NUMPROG_COSH,
  NUMPROG_TANH,
  NUMPROG_FLOOR,
  NUMPROG_CEIL,
  NUMPROG_FABS,
  NUMPROG_EXP,
  NUMPROG_LOG,
  NUMPROG_LOG10,
  NUMPROG_POW,
  NUMPROG_SQRT,
  NUMPROG_ROUND,
  NUMPROG_GAMMA,
  NUMPROG_FMIN,
  NUMPROG_FMAX,
  NUMPROG_DEGC2K,
  NUMPROG_K2DEGC,
  NUMPROG_DEGF2K,
  NUMPROG_K2DEGF,
  NUMPROG_DEGK2K,
  NUMPROG_K2DEGK,
  NUMPROG_DEGF2DEGC,
  NUMPROG_DEGC2DEGF,
  NUMPROG_LAST = NUMPROG_DEGC2DEGF
};
extern const char* const NumCommandStrings[NUMPROG_LAST + 1];

struct NumVar {
  std::string Key;
  double Value = 1.0;
  int Used = 0; // how often the parsed expression refers to the variable
};

// Accumulator n (1 = bottom of the stack) is AccumulatorList[n-1].
struct NumAccu {
  long Number = 0;
  double Value = 0.0;
};

struct NumInstr {
  int Command = NUMPROG_INVALID;
  int Nargs = 0;             // number of stack operands
  double Value = 0.0;        // constant of PUSHVAL
  double* Address = nullptr; // variable value read by PUSHADDR
};

// A program. Variables live in a deque so that the addresses held by
// PUSHADDR instructions stay valid; a program cannot be copied.
struct NumProg {
  std::string Name;
  std::deque<NumVar> VariableList;
  std::vector<NumAccu> AccumulatorList; // made once, reused by later runs
  long CurrentAccumulator = 0;          // number of the top accumulator, 0 when empty
  std::vector<NumInstr> InstructionList;
  std::vector<NumInstr> CompiledList; // only while compiling
  // Run form of InstructionList, made by the first run after a change: a
  // push directly followed by MUL, ADD, SUB or DIV becomes one instruction.
  // Invalid while StackDepth is -1; every change of InstructionList sets it so.
  long StackDepth = -1;
  std::vector<NumInstr> RunList;

  NumProg() = default;
  explicit NumProg(std::string name) : Name(std::move(name)) {}
  NumProg(const NumProg&) = delete;
  NumProg& operator=(const NumProg&) = delete;
};
using Num_Prog = NumProg;

// Compiles str into the program name with nvar variables whose names follow
// as const char* arguments (initial value 1.0). Null on error.
NumProg* num_str2prog(const char* name, const char* str, const char** tail, int* perrval, int nvar,
                      ...);
// Same, with the variable names in an array.
NumProg* num_str2prog_v(const char* name, const char* str, const char** tail, int* perrval,
                        int nvar, const char* const* names);
// Runs program with one double argument per variable in declaration order.
double num_runprog(NumProg* program, int* perrval, ...);
// Same, with the variable values in an array of nvalues (missing ones keep their value).
double num_runprog_v(NumProg* program, int* perrval, const double* values, size_t nvalues);
int num_rmprog(NumProg* program, int* perrval);
NumProg* num_searchprog(const char* name, int* perrval);
int num_chkvar(NumProg* program, int n, int* perrval); // Used count of variable n (1 = first)

long num_prog_variables(const NumProg* program);
long num_prog_accumulators(const NumProg* program);
long num_prog_instructions(const NumProg* program, int mode);
size_t num_prog_size(const NumProg* program);
size_t num_prog_size_all();
size_t num_prog_variable_size(const NumProg* program);
size_t num_prog_accumulator_size(const NumProg* program);
size_t num_prog_instruction_size(const NumProg* program, int mode);

int num_prog_print_list(FILE* out, const NumProg* program, int level, int verbose);
int num_prog_print_variable_list(FILE* out, const NumProg* program, int level, int verbose);
int num_prog_print_accumulator_list(FILE* out, const NumProg* program, int level, int verbose);
int num_prog_print_instruction_list(FILE* out, const NumProg* program, int mode, int level,
                                    int verbose);
char* numprog_ins2str(char* buffer, size_t buflen, const NumInstr* ins);
const char* numprog_cmd2str(int cmd);

// Building blocks of the parser and the compiler.
NumProg* numprog_new(const char* name);    // replaces a program of that name
NumProg* numprog_insert(const char* name); // existing program of that name, or a new one
int numprog_search(const char* name, NumProg** pprogram);
int numprog_free(NumProg* program);   // -1 for a program not in the list
int numprog_remove(const char* name); // null name: every program
int numprog_append_instruction(NumProg* program, int mode, int Command, int Nargs, double Value,
                               double* Address, NumInstr** pinstruction);
int numprog_append_variable(NumProg* program, const char* Key, double InitValue,
                            NumVar** pvariable);
int numprog_search_variable(NumProg* program, const char* Key, NumVar** pvariable, int mode);
int numprog_checkvar(const char* name);
NumAccu* numprog_up_accumulator(NumProg* program, double Value);
NumAccu* numprog_down_accumulator(NumProg* program);
int dpprogram_compile(NumProg* program, int* perrval);
// One folding pass from instruction first; returns the index after which the
// next pass starts (the index of the stopping instruction, or the list size).
size_t dpprogram_optimize(NumProg* program, size_t first, int* perrval);
double dpprogram_run(NumProg* program, int* perrval);
int dpprogram_step(NumProg* program, const NumInstr* instruction, int* perrval);
int numprog_is_empty(const char* s);

// Steps of the float grammar.
// Reads a constant or unit name at *ps and appends PUSHVAL of its value.
int dpconstant(NumProg* program, const char** ps, int* perrval);
// Parses a float condition at *ps into program (level = nesting depth).
int num_parse_condition(NumProg* program, const char** ps, int level, int* perrval);
