// numio evaluation: the float and long-integer expression grammars (with the
// step that reads a constant or unit name, dpconstant), error texts and
// number-to-text routines.
//
// A float expression is parsed by recursive descent into instructions of a
// stack program (numprog.cpp), which is then run; the long grammar computes
// its integer value while parsing and evaluates its float parts (casts,
// function calls, constants) in small temporary programs. Every rule reads
// only up to the terminating NUL; nesting is limited to NumMaxLevel.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ascii.hpp"
#include "numio.hpp"

namespace {

// The text numio_version returns.
constexpr const char* NumioVersion = "numio : V1.38 2011-07-01";

using ascii::is_digit;
using ascii::is_letter;
using ascii::is_space;
using ascii::to_lower;

// Writes only when the pointer is non-null, so every public routine accepts a null error pointer.
void set_errval(int* perrval, int errval) {
  if (perrval) *perrval = errval;
}

// Functions of the float grammar: name, instruction and number of arguments.
struct FunctionEntry {
  const char* Name;
  int Command;
  int Nargs;
};

// Searched linearly, with the name length required to match, so "log10(" finds "log10" and not
// "log".
constexpr FunctionEntry Functions[] = {{"rad", NUMPROG_RAD, 1},
                                       {"deg", NUMPROG_DEG, 1},
                                       {"pi", NUMPROG_PI, 0},
                                       {"sin", NUMPROG_SIN, 1},
                                       {"cos", NUMPROG_COS, 1},
                                       {"tan", NUMPROG_TAN, 1},
                                       {"asin", NUMPROG_ASIN, 1},
                                       {"acos", NUMPROG_ACOS, 1},
                                       {"atan", NUMPROG_ATAN, 1},
                                       {"atan2", NUMPROG_ATAN2, 2},
                                       {"sinh", NUMPROG_SINH, 1},
                                       {"cosh", NUMPROG_COSH, 1},
                                       {"tanh", NUMPROG_TANH, 1},
                                       {"floor", NUMPROG_FLOOR, 1},
                                       {"ceil", NUMPROG_CEIL, 1},
                                       {"abs", NUMPROG_FABS, 1},
                                       {"exp", NUMPROG_EXP, 1},
                                       {"log", NUMPROG_LOG, 1},
                                       {"log10", NUMPROG_LOG10, 1},
                                       {"pow", NUMPROG_POW, 2},
                                       {"sqrt", NUMPROG_SQRT, 1},
                                       {"round", NUMPROG_ROUND, 1},
                                       {"gamma", NUMPROG_GAMMA, 1},
                                       {"min", NUMPROG_FMIN, 2},
                                       {"max", NUMPROG_FMAX, 2},
                                       {"degC2K", NUMPROG_DEGC2K, 1},
                                       {"K2degC", NUMPROG_K2DEGC, 1},
                                       {"degF2K", NUMPROG_DEGF2K, 1},
                                       {"K2degF", NUMPROG_K2DEGF, 1},
                                       {"degK2K", NUMPROG_DEGK2K, 1},
                                       {"K2degK", NUMPROG_K2DEGK, 1},
                                       {"degF2degC", NUMPROG_DEGF2DEGC, 1},
                                       {"degC2degF", NUMPROG_DEGC2DEGF, 1}};

// Length of a function name at s (a letter, then letters and digits, directly
// followed by '('), or 0 when s does not begin a function call.
size_t function_name_length(const char* s) {
  // Requiring '(' right after the name sends a bare name such as "pi" on to the constant lookup in
  // factor2, while "pi(" is a call. Examples: "atan2(1,2)" gives 5, and "sin x" gives 0.
  if (!is_letter(*s)) return 0;
  size_t n = 1;
  while (is_letter(s[n]) || is_digit(s[n]))
    n++;
  return s[n] == '(' ? n : 0;
}

// Both the length and the characters must match, so a longer name never matches a shorter entry's
// prefix.
const FunctionEntry* find_function(const char* name, size_t length) {
  for (const FunctionEntry& f : Functions)
    if (std::strlen(f.Name) == length && std::strncmp(f.Name, name, length) == 0) return &f;
  return nullptr;
}

// Compares only the bytes of prefix, and strncmp stops at the first NUL in s, so a text shorter
// than prefix never matches.
bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Maps any failure of numprog_append_instruction to NumProgramError, so each grammar rule can
// return it directly.
int append(NumProg* program, int command, int nargs, double value = 0.0,
           double* address = nullptr) {
  return numprog_append_instruction(program, 0, command, nargs, value, address, nullptr)
             ? NumProgramError
             : NumSuccess;
}

// ---------------------------------------------------------------------------
// Float grammar: each rule appends the instructions of what it read.
// ---------------------------------------------------------------------------

int condition(NumProg* p, const char*& s, int level);
int factor1(NumProg* p, const char*& s, int level);
int function_call(NumProg* p, const char*& s, int level);
int lvfactor(const char*& s, int level, long& value);

// The cases are tried in order: parenthesis, number, function call, variable, then constant or
// unit. Past NumMaxLevel of nesting, the error is NumBadParenthesis.
int factor2(NumProg* p, const char*& s, int level) {
  if (level > NumMaxLevel) return NumBadParenthesis;
  const char c = *s;
  if (c == '(') {
    // "(double)" is followed by an integer factor, whose value is pushed as a constant;
    // "(double)7/2" pushes 7, and term then divides it, giving 3.5.
    if (starts_with(s, "(double)")) {
      // Skips the eight characters of "(double)".
      s += 8;
      long value = 0;
      if (int e = lvfactor(s, level + 1, value)) return e;
      return append(p, NUMPROG_PUSHVAL, 0, static_cast<double>(value));
    }
    s++;
    if (int e = condition(p, s, level + 1)) return e;
    if (*s != ')') return NumBadParenthesis;
    s++;
    return NumSuccess;
  }
  // strtod also reads an exponent, so "1.5e3" is taken whole as 1500.
  if (is_digit(c) || c == '.') {
    char* end = nullptr;
    const double value = std::strtod(s, &end);
    // A lone "." gives no number.
    if (end == s) return NumNoFloatNumber;
    s = end;
    return append(p, NUMPROG_PUSHVAL, 0, value);
  }
  if (function_name_length(s)) return function_call(p, s, level);
  // '_' introduces a variable: its name is found in the program's variable list by prefix search.
  // The address is pushed rather than the value, so a rerun of the program sees the variable's
  // current value.
  if (c == '_') {
    NumVar* var = nullptr;
    if (numprog_search_variable(p, s + 1, &var, 1)) return NumNoVariable;
    // The variable's key length decides how far to advance, so "_abc" stops after the matched key.
    s += 1 + var->Key.size();
    var->Used++;
    return append(p, NUMPROG_PUSHADDR, 0, 0.0, &var->Value);
  }
  int e = NumSuccess;
  // Anything else must begin with a table key; otherwise dpconstant sets NumNoFloatNumber.
  dpconstant(p, &s, &e);
  return e;
}

// Only called after function_name_length found a name followed by '('. An unknown name returns
// NumNoFloatFunction before any text is used.
int function_call(NumProg* p, const char*& s, int level) {
  const size_t length = function_name_length(s);
  const FunctionEntry* f = find_function(s, length);
  if (!f) return NumNoFloatFunction;
  s += length + 1; // name and '('
  // pi is the only entry without arguments; it pushes the constant and appends no instruction of
  // its own.
  if (f->Nargs == 0) {
    if (*s != ')') return NumBadParenthesis;
    s++;
    return append(p, NUMPROG_PUSHVAL, 0, NUM_PI);
  }
  if (int e = condition(p, s, level + 1)) return e;
  // Each argument is a full condition, and a two-argument function requires a comma between them.
  if (f->Nargs == 2) {
    if (*s != ',') return NumCommaExpected;
    s++;
    if (int e = condition(p, s, level + 1)) return e;
  }
  if (*s != ')') return NumBadParenthesis;
  s++;
  // The function's instruction is appended after its arguments' instructions.
  return append(p, f->Command, f->Nargs);
}

// factor2 { '_' factor2 }: the unit suffix.
int factor1(NumProg* p, const char*& s, int level) {
  if (int e = factor2(p, s, level)) return e;
  while (*s == '_') {
    s++;
    if (int e = factor2(p, s, level)) return e;
    if (int e = append(p, NUMPROG_MUL, 2)) return e;
  }
  return NumSuccess;
}

// One '!' is allowed in front of a factor; it applies to the whole factor, unit suffix included.
int factor0(NumProg* p, const char*& s, int level) {
  const bool negate = *s == '!';
  if (negate) s++;
  if (int e = factor1(p, s, level)) return e;
  return negate ? append(p, NUMPROG_NOT, 1) : NumSuccess;
}

// Left-associative: "8/2/2" is (8/2)/2 = 2. "//" is checked before '/', so "7//2" is one floor
// division and not two divisions.
int term(NumProg* p, const char*& s, int level) {
  if (int e = factor0(p, s, level)) return e;
  for (;;) {
    int command;
    if (s[0] == '/' && s[1] == '/') {
      command = NUMPROG_FLOORDIV;
      s += 2;
    } else if (*s == '*' || *s == '/' || *s == '%') {
      command = *s == '*' ? NUMPROG_MUL : *s == '/' ? NUMPROG_DIV : NUMPROG_REST;
      s++;
    } else {
      return NumSuccess;
    }
    if (int e = factor0(p, s, level)) return e;
    if (int e = append(p, command, 2)) return e;
  }
}

// A leading sign applies to the first term only: "-2*3" is -(2*3), and "-2+3" is 1.
int expression(NumProg* p, const char*& s, int level) {
  bool negate = false;
  if (*s == '+' || *s == '-') negate = *s++ == '-';
  if (int e = term(p, s, level)) return e;
  if (negate)
    if (int e = append(p, NUMPROG_NEG, 1)) return e;
  while (*s == '+' || *s == '-') {
    const int command = *s++ == '+' ? NUMPROG_ADD : NUMPROG_SUB;
    if (int e = term(p, s, level)) return e;
    if (int e = append(p, command, 2)) return e;
  }
  // At the outermost level, a ')' has no opening parenthesis.
  if (*s == ')' && level == 0) return NumBadParenthesis;
  return NumSuccess;
}

// Only one comparison is read, so in "1<2<3" the second '<' is left for the caller.
int comparison(NumProg* p, const char*& s, int level) {
  if (int e = expression(p, s, level)) return e;
  int command;
  // Two-character operators are tested first, so "<=" is not taken as '<' followed by an '='
  // factor.
  if (s[0] == '<' && s[1] == '=') {
    command = NUMPROG_LE;
    s += 2;
  } else if (s[0] == '>' && s[1] == '=') {
    command = NUMPROG_GE;
    s += 2;
  } else if (*s == '<' || *s == '>') {
    command = *s == '<' ? NUMPROG_LT : NUMPROG_GT;
    s++;
  } else {
    return NumSuccess;
  }
  if (int e = expression(p, s, level)) return e;
  return append(p, command, 2);
}

// '!' counts only when '=' follows it, so a '!' not followed by '=' is not read as "!=".
int equality(NumProg* p, const char*& s, int level) {
  if (int e = comparison(p, s, level)) return e;
  if ((s[0] != '=' && s[0] != '!') || s[1] != '=') return NumSuccess;
  const int command = s[0] == '=' ? NUMPROG_EQU : NUMPROG_NEQ;
  s += 2;
  if (int e = comparison(p, s, level)) return e;
  return append(p, command, 2);
}

// "&&" binds tighter than "||" because logicsum calls this rule for each operand.
int logicproduct(NumProg* p, const char*& s, int level) {
  if (int e = equality(p, s, level)) return e;
  while (s[0] == '&' && s[1] == '&') {
    s += 2;
    if (int e = equality(p, s, level)) return e;
    if (int e = append(p, NUMPROG_AND, 2)) return e;
  }
  return NumSuccess;
}

int logicsum(NumProg* p, const char*& s, int level) {
  if (int e = logicproduct(p, s, level)) return e;
  while (s[0] == '|' && s[1] == '|') {
    s += 2;
    if (int e = logicproduct(p, s, level)) return e;
    if (int e = append(p, NUMPROG_OR, 2)) return e;
  }
  return NumSuccess;
}

// "c ? a : b" appends all three parts and then one IF instruction with three arguments. Each
// branch is a logicsum, so a nested '?' inside a branch needs parentheses.
int condition(NumProg* p, const char*& s, int level) {
  if (int e = logicsum(p, s, level)) return e;
  if (*s != '?') return NumSuccess;
  s++;
  if (int e = logicsum(p, s, level)) return e;
  // A '?' without its ':' is a scan error.
  if (*s != ':') return NumScanError;
  s++;
  if (int e = logicsum(p, s, level)) return e;
  return append(p, NUMPROG_IF, 3);
}

// ---------------------------------------------------------------------------
// Long grammar: values are computed while parsing.
// ---------------------------------------------------------------------------

// Converts an integral double to long: values outside [-2^63, 2^63) and NaN
// cannot be represented and are an overflow.
int double_to_long(double value, long& result) {
  // For example, 1e19 is above 2^63 and gives NumIntegerOverflow instead of an undefined
  // conversion.
  if (!(value >= -0x1p63 && value < 0x1p63)) return NumIntegerOverflow;
  result = static_cast<long>(value);
  return NumSuccess;
}

// Evaluates one float part (read by parse) in a temporary program.
template <typename Parse> int float_part(const char*& s, int level, double& value, Parse parse) {
  NumProg program("lvfactor");
  if (int e = parse(&program, s, level)) return e;
  int e = NumSuccess;
  value = dpprogram_run(&program, &e);
  return e;
}

int lvexpression(const char*& s, int level, long& value);

// Reads an integer factor: a cast, a parenthesised expression, a decimal number, a function call,
// a yes/no word or a constant. Float results are converted through double_to_long.
int lvfactor(const char*& s, int level, long& value) {
  if (level > NumMaxLevel) return NumBadParenthesis;
  double x = 0.0;
  // The cast is accepted with and without its blank, because callers remove
  // every white-space character before evaluating.
  if (starts_with(s, "(long int)") || starts_with(s, "(longint)")) {
    // In "(long int)" the character at index 5 is the blank, so ten characters are skipped;
    // "(longint)" has nine.
    s += s[5] == ' ' ? 10 : 9;
    // The float part is a factor with an optional unit suffix, so "(long int)2.5_km" gives 2500.
    // The value is cut toward zero: "(long int)(-2.7)" gives -2.
    if (int e = float_part(s, level + 1, x, factor1)) return e;
    return double_to_long(std::trunc(x), value);
  }
  if (starts_with(s, "(round)")) {
    s += 7;
    if (int e = float_part(s, level + 1, x, factor1)) return e;
    // Rounds half up: 2.5 gives 3 and -2.5 gives -2.
    return double_to_long(std::floor(x + 0.5), value);
  }
  if (*s == '(') {
    s++;
    if (int e = lvexpression(s, level + 1, value)) return e;
    if (*s != ')') return NumBadParenthesis;
    s++;
    return NumSuccess;
  }
  // Decimal only: in "2.5" the number 2 is read, and lvexpression then meets '.' and reports a
  // scan error.
  if (is_digit(*s)) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(s, &end, 10);
    // errno was cleared just before, so only this call's ERANGE counts.
    if (errno == ERANGE) return NumIntegerOverflow;
    s = end;
    return NumSuccess;
  }
  // A function result is rounded half up, like "(round)".
  if (function_name_length(s)) {
    if (int e = float_part(s, level + 1, x, function_call)) return e;
    return double_to_long(std::floor(x + 0.5), value);
  }
  static constexpr struct {
    const char* Word;
    long Value;
  } Words[] = {{"true", 1}, {"false", 0}, {"yes", 1}, {"no", 0}};
  for (const auto& w : Words) {
    const size_t n = std::strlen(w.Word);
    if (num_strncasecmp(s, w.Word, n) == 0) {
      s += n;
      value = w.Value;
      return NumSuccess;
    }
  }
  dpconstant_table(); // built on first use
  const DPConstant* entry = nullptr;
  // The longest key that begins the text is used, e.g. "km" gives 1000.
  if (dpconstant_search(s, &entry, 1)) return NumNoFloatNumber;
  s += entry->Key.size();
  return double_to_long(std::floor(entry->Value + 0.5), value);
}

// Left to right: "7/2*2" is 6. Division and remainder truncate toward zero: -7/2 is -3, and -7%2
// is -1.
int lvterm(const char*& s, int level, long& value) {
  if (int e = lvfactor(s, level, value)) return e;
  while (*s == '*' || *s == '/' || *s == '%') {
    const char op = *s++;
    long b = 0;
    if (int e = lvfactor(s, level, b)) return e;
    if (op == '*') {
      // The builtin stores the wrapped product and reports whether the true product fit.
      if (__builtin_mul_overflow(value, b, &value)) return NumIntegerOverflow;
      continue;
    }
    if (b == 0) return NumDivByZero;
    if (b == -1) { // LONG_MIN / -1 does not fit; LONG_MIN % -1 is 0
      if (op == '/' && value == LONG_MIN) return NumIntegerOverflow;
      value = op == '/' ? -value : 0;
      continue;
    }
    value = op == '/' ? value / b : value % b;
  }
  return NumSuccess;
}

// After the terms, only NUL, ',', ';' or white space end the expression successfully, and tail
// lets the caller resume there. A ')' is accepted only inside parentheses.
int lvexpression(const char*& s, int level, long& value) {
  bool negate = false;
  if (*s == '+' || *s == '-') negate = *s++ == '-';
  if (int e = lvterm(s, level, value)) return e;
  if (negate) {
    // Negating LONG_MIN does not fit in a long.
    if (value == LONG_MIN) return NumIntegerOverflow;
    value = -value;
  }
  while (*s == '+' || *s == '-') {
    const char op = *s++;
    long b = 0;
    if (int e = lvterm(s, level, b)) return e;
    const bool overflow = op == '+' ? __builtin_add_overflow(value, b, &value)
                                    : __builtin_sub_overflow(value, b, &value);
    if (overflow) return NumIntegerOverflow;
  }
  const char c = *s;
  if (c == '\0' || c == ',' || c == ';' || is_space(c)) return NumSuccess;
  if (c == ')') return level > 0 ? NumSuccess : NumBadParenthesis;
  return NumScanError;
}

// The temporary program of num_str2double, kept between calls so that an
// evaluation does not allocate once its lists have grown; one per thread.
NumProg& str2double_program() {
  // thread_local gives each thread its own program, so concurrent calls do not share instruction
  // lists.
  thread_local NumProg program("str2double");
  return program;
}

// num_errval2str indexes this array directly by the error value, so entry i must be the text for
// value i.
constexpr const char* ErrorTexts[] = {"success",
                                      "memory allocation failed",
                                      "error scanning expression",
                                      "missing comma in expression",
                                      "bad parenthesis in expression",
                                      "expression is not a float number",
                                      "unknown float function in expression",
                                      "domain error",
                                      "expression is not an integer number",
                                      "integer overflow",
                                      "division by zero",
                                      "error writing value",
                                      "undefined variable",
                                      "unknown error value",
                                      "error creating program",
                                      "unknown program instruction",
                                      "not enough program registers",
                                      "bad unit"};

// Copies at most buflen-1 characters of text into buffer.
char* copy_text(char* buffer, size_t buflen, const char* text) {
  // Expects buflen of at least 1; the public callers reject 0 before calling. Longer text is cut
  // without any error.
  const size_t n = std::min(std::strlen(text), buflen - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

} // namespace

// Reads the longest table key at *ps, moves *ps past it and appends a push of its value. On a
// miss, *ps is unchanged and NumNoFloatNumber is reported. Returns -1 on any error, and *perrval
// is set when given.
int dpconstant(NumProg* program, const char** ps, int* perrval) {
  int errval = NumSuccess;
  const DPConstant* entry = nullptr;
  dpconstant_init(); // a partial table still serves; retried next time
  if (!ps || !*ps || dpconstant_search(*ps, &entry, 1)) {
    errval = NumNoFloatNumber;
  } else {
    *ps += entry->Key.size();
    if (numprog_append_instruction(program, 0, NUMPROG_PUSHVAL, 0, entry->Value, nullptr, nullptr))
      errval = NumProgramError;
  }
  if (perrval) *perrval = errval;
  return errval ? -1 : 0;
}

// Lets a caller parse a condition into its own program; level carries the nesting depth already
// used.
int num_parse_condition(NumProg* program, const char** ps, int level, int* perrval) {
  if (!ps || !*ps) {
    set_errval(perrval, NumScanError);
    return -1;
  }
  const int e = condition(program, *ps, level);
  set_errval(perrval, e);
  return e ? -1 : 0;
}

// Parses the whole text into the thread's reused program and runs it only if parsing succeeded. On
// any error it returns 0.0.
double num_str2double(const char* str, const char** tail, int* perrval) {
  if (!str) str = "";
  while (is_space(*str))
    str++;
  NumProg& program = str2double_program();
  // The reused program is emptied, so that only this expression's instructions are run.
  program.InstructionList.clear();
  program.CompiledList.clear();
  program.StackDepth = -1;
  program.CurrentAccumulator = 0;

  const char* s = str;
  int e = condition(&program, s, 0);
  // The stop position is reported even after an error, so callers can check for trailing text, as
  // num_double2str does.
  if (tail) *tail = s;
  double value = 0.0;
  if (!e) value = dpprogram_run(&program, &e);
  // Errors above NumVariableError print the program listing to stderr; otherwise it is printed
  // only at debug level above 2.
  if (e > NumVariableError)
    num_prog_print_list(stderr, &program, 2, 0);
  else if (numio_debug_level() > 2)
    num_prog_print_list(stdout, &program, 2, 0);
  // Cleared again after the run; the lists keep their capacity for the next call.
  program.InstructionList.clear();
  set_errval(perrval, e);
  return e ? 0.0 : value;
}

// Computes the value while parsing, with no program. Leading white space is skipped, and 0 is
// returned on error with tail at the stop position.
long num_str2long(const char* str, const char** tail, int* perrval) {
  if (!str) str = "";
  while (is_space(*str))
    str++;
  const char* s = str;
  long value = 0;
  const int e = lvexpression(s, 0, value);
  if (tail) *tail = s;
  set_errval(perrval, e);
  return e ? 0 : value;
}

// With ndigits 0, "%lg" is used, which means 6 significant digits. Otherwise the magnitude of
// ndigits, capped at 80, is the precision: -3 gives "%.3lg". The buffer must hold NumBUFLEN bytes.
char* double2s(char* buffer, double value, int ndigits) {
  if (!buffer) return nullptr;
  char format[FORMAT_LEN];
  if (ndigits == 0) {
    std::snprintf(format, sizeof format, "%%lg");
  } else {
    const long digits = std::min(std::labs(static_cast<long>(ndigits)), 80L);
    std::snprintf(format, sizeof format, "%%.%ldlg", digits);
  }
  if (std::snprintf(buffer, NumBUFLEN, format, value) <= 0) return nullptr;
  return buffer;
}

// Divides value by the unit's value and writes "number_unit". For example, 2500 with unit "km"
// gives unitvalue 1000 and the text "2.5_km".
char* num_double2str(char* buffer, size_t buflen, double value, const char* unit, int ndigits,
                     int* perrval) {
  if (!buffer || buflen == 0) {
    set_errval(perrval, NumWriteError);
    return nullptr;
  }
  char number[NumBUFLEN];
  if (!unit || !*unit) {
    if (!double2s(number, value, ndigits)) {
      set_errval(perrval, NumWriteError);
      return nullptr;
    }
    set_errval(perrval, NumSuccess);
    return copy_text(buffer, buflen, number);
  }

  int e = NumSuccess;
  const char* tail = nullptr;
  const double unitvalue = num_str2double(unit, &tail, &e);
  // Text left after the unit makes it a bad unit.
  if (!e && !numprog_is_empty(tail)) e = NumBadUnit;
  // A unit worth zero cannot be divided by.
  if (!e && unitvalue == 0.0) e = NumDivByZero;
  double zero = 0.0;
  if (!e) {
    std::string zerotext;
    try {
      zerotext = std::string("0_") + unit;
    } catch (...) {
      e = NumMemoryAllocationError;
    }
    // If "0_" + unit is not zero, the unit text is more than a factor, e.g. "m+1" gives 0*1+1 = 1.
    // The unit is then written in parentheses, so that reading the text back applies the whole
    // unit to the number.
    if (!e) zero = num_str2double(zerotext.c_str(), nullptr, &e);
  }
  if (!e && !double2s(number, value / unitvalue, ndigits)) e = NumWriteError;
  if (e) {
    set_errval(perrval, e);
    return nullptr;
  }
  const bool plain = zero == 0.0;
  // Adds '_' and the terminating NUL, plus the two parentheses when needed: "2.5", "km" and 2 make
  // 7 bytes.
  const size_t needed = std::strlen(number) + std::strlen(unit) + (plain ? 2 : 4);
  if (needed > buflen) {
    set_errval(perrval, NumWriteError);
    return nullptr;
  }
  // The length check above guarantees that snprintf does not cut the text.
  std::snprintf(buffer, buflen, plain ? "%s_%s" : "%s_(%s)", number, unit);
  set_errval(perrval, NumSuccess);
  return buffer;
}

// A buffer that is too short receives the cut text, and NumSuccess is still reported.
char* num_long2str(char* buffer, size_t buflen, long value, int* perrval) {
  char text[NumBUFLEN];
  if (!buffer || buflen == 0 || std::snprintf(text, sizeof text, "%ld", value) <= 0) {
    set_errval(perrval, NumWriteError);
    return nullptr;
  }
  set_errval(perrval, NumSuccess);
  return copy_text(buffer, buflen, text);
}

// The value is written as its unsigned bit pattern, so a negative number shows all its high bits
// set, e.g. -1 gives only 'f' digits.
char* num_long2hex(char* buffer, size_t buflen, long value, int* perrval) {
  char text[NumBUFLEN];
  if (!buffer || buflen == 0 ||
      std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value)) <= 0) {
    set_errval(perrval, NumWriteError);
    return nullptr;
  }
  set_errval(perrval, NumSuccess);
  return copy_text(buffer, buflen, text);
}

// Writes only the integer part: 255.9 gives "0xff". Buffers under 4 bytes and values that are not
// finite yield NumWriteError.
char* num_double2hex(char* buffer, size_t buflen, double value, int ndigits, int* perrval) {
  // Infinite and undefined values have no integer part to write.
  if (!buffer || buflen < 4 || !std::isfinite(value)) {
    set_errval(perrval, NumWriteError);
    return nullptr;
  }
  const bool negative = value < 0.0;
  // The digits of the integer part, least significant first; a negative value
  // is written as the sixteen's complement of -(value+1).
  double rest = std::trunc(negative ? -(value + 1.0) : value);
  if (rest < 0.0) rest = 0.0;
  char digits[1100]; // a double's integer part has at most 257 hexadecimal digits
  size_t count = 0;
  do {
    const double quotient = std::floor(rest / 16.0);
    // Dividing by 16 is exact in binary floating point, so each digit is exact even for integer
    // parts far beyond 2^53.
    int digit = static_cast<int>(rest - quotient * 16.0);
    if (negative) digit = 15 - digit;
    digits[count++] = "0123456789abcdef"[digit];
    rest = quotient;
  } while (rest > 0.0 && count < sizeof digits);
  // The sign of ndigits is ignored. A negative value pads with 'f' up to that width: -1 with 4
  // digits gives "0xffff".
  const size_t wanted = (ndigits > 0 || negative)
                            ? std::min<size_t>(std::labs(static_cast<long>(ndigits)), sizeof digits)
                            : 0;
  while (count < wanted)
    digits[count++] = negative ? 'f' : '0';

  buffer[0] = '0';
  buffer[1] = 'x';
  size_t n = 2;
  // The most significant digit is copied first; when buflen is reached, the low digits are the
  // ones left out.
  for (size_t i = count; i > 0 && n < buflen - 1; i--)
    buffer[n++] = digits[i - 1];
  buffer[n] = '\0';
  set_errval(perrval, NumSuccess);
  return buffer;
}

// A value outside the known range gets the text for an unknown error value.
char* num_errval2str(char* buffer, size_t buflen, int errval) {
  if (!buffer || buflen == 0) return nullptr;
  const bool known = errval >= NumSuccess && errval <= NumBadUnit;
  return copy_text(buffer, buflen, known ? ErrorTexts[errval] : "unknown error value");
}

const char* numio_version() {
  return NumioVersion;
}

// Both null compare equal, and a single null sorts first. Otherwise it compares up to n bytes in
// lower case and returns -1, 0 or 1.
int num_strncasecmp(const char* s1, const char* s2, size_t n) {
  if (!s1 || !s2) return s1 == s2 ? 0 : (s1 ? 1 : -1);
  for (size_t i = 0; i < n; i++) {
    const unsigned char c1 = static_cast<unsigned char>(to_lower(s1[i]));
    const unsigned char c2 = static_cast<unsigned char>(to_lower(s2[i]));
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    // The bytes are equal here, so both texts have ended and nothing past them is read.
    if (c1 == '\0') break;
  }
  return 0;
}
