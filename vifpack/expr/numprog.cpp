// numprog: compiled expression programs. A float expression is translated by
// the parser into instructions for a small stack machine; compilation folds
// every part that does not depend on a variable into a single PUSHVAL, so that
// a per-pixel program runs only the instructions that involve its variables.
// Named programs live in a list in descending order of name. Here are the
// machine and the program list; translating a text into a program
// (num_str2prog, numio_compile.cpp) sits above the parser.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "ascii.hpp"
#include "gamma.hpp"
#include "numio.hpp"
#include "numio_debug.hpp"
#include "numprog_internal.hpp"

// Evaluates float expressions stored as instruction lists for a small stack machine, and keeps
// named programs in a map shared by all threads. A program is built by appending instructions and
// variables. dpprogram_compile then steps every constant stretch on the accumulator stack and
// replaces it with one PUSHVAL of its result, keeping each PUSHADDR and the instructions that
// consume it. On the first run after the list changes, run_program checks the stack heights once,
// sizes the accumulators and builds a fused run list, so each later run executes with no checks.
// num_runprog and num_runprog_v set the variables in list order before running, and print the
// listing after a structural error.
const char* const NumCommandStrings[NUMPROG_LAST + 1] = {
    "Invalid", "PUSHVAL", "PUSHADDR", "NEG",    "MUL",    "NOT",    "EQU",       "NEQ",      "LE",
    "LT",      "GE",      "GT",       "AND",    "OR",     "IF",     "DIV",       "FLOORDIV", "REST",
    "ADD",     "SUB",     "RAD",      "DEG",    "PI",     "SIN",    "COS",       "TAN",      "ASIN",
    "ACOS",    "ATAN",    "ATAN2",    "SINH",   "COSH",   "TANH",   "FLOOR",     "CEIL",     "FABS",
    "EXP",     "LOG",     "LOG10",    "POW",    "SQRT",   "ROUND",  "GAMMA",     "FMIN",     "FMAX",
    "DEGC2K",  "K2DEGC",  "DEGF2K",   "K2DEGF", "DEGK2K", "K2DEGK", "DEGF2DEGC", "DEGC2DEGF"};

namespace {

// The program list, in descending order of name. The list is shared by all
// threads and changes under program_mutex; a program belongs to the caller
// that named it.
std::recursive_mutex program_mutex;
// The std::greater<> comparator gives the descending order, and because it is transparent,
// numprog_search can look up a string_view without building a std::string. Each entry owns its
// program, so erasing an entry destroys the program and leaves any pointer to it dangling.
std::map<std::string, std::unique_ptr<NumProg>, std::greater<>> NumProgRoot;

// Every error output in this file is optional; a null pointer means the caller ignores the code.
void set_errval(int* perrval, int errval) {
  if (perrval) *perrval = errval;
}

// Stack operands each instruction takes (PUSHVAL, PUSHADDR and PI take none).
constexpr int command_operands(int cmd) {
  // analyse_stack and dpprogram_step both take their operand counts from here. Any command not
  // listed counts as one operand, so a new two- or three-operand command must be added here, or
  // the stack checks will be wrong.
  switch (cmd) {
  case NUMPROG_PUSHVAL:
  case NUMPROG_PUSHADDR:
  case NUMPROG_PI:
    return 0;
  case NUMPROG_MUL:
  case NUMPROG_EQU:
  case NUMPROG_NEQ:
  case NUMPROG_LE:
  case NUMPROG_LT:
  case NUMPROG_GE:
  case NUMPROG_GT:
  case NUMPROG_AND:
  case NUMPROG_OR:
  case NUMPROG_DIV:
  case NUMPROG_FLOORDIV:
  case NUMPROG_REST:
  case NUMPROG_ADD:
  case NUMPROG_SUB:
  case NUMPROG_ATAN2:
  case NUMPROG_POW:
  case NUMPROG_FMIN:
  case NUMPROG_FMAX:
    return 2;
  case NUMPROG_IF:
    return 3;
  default:
    return 1;
  }
}

// The same range check bounds the index into NumCommandStrings in numprog_cmd2str.
bool valid_command(int cmd) {
  return cmd > NUMPROG_INVALID && cmd <= NUMPROG_LAST;
}

// a to the power b with the domain rules of the expression language.
inline int power(double a, double b, double& result) {
  // b == 0 is tested first, so 0^0 and (-3)^0 both give 1. For a positive base a negative exponent
  // becomes a reciprocal, for example 2^-3 = 1/2^3 = 0.125. For a zero base the exponent must be
  // positive, so 0^-1 is a domain error.
  if (b == 0.0) {
    result = 1.0;
  } else if (a > 0.0) {
    result = b < 0.0 ? 1.0 / std::pow(a, -b) : std::pow(a, b);
  } else if (a == 0.0) {
    if (!(b > 0.0)) return NumDomainError;
    result = 0.0;
  } else { // a < 0 or not a number: whole exponents only
    // floor(b + 0.5) equals b only for a whole b. For b = 2.5, floor(3.0) = 3 ≠ 2.5 gives a domain
    // error, while (-2)^3 = -8 passes. A NaN b also fails, because NaN never compares equal.
    if (std::floor(b + 0.5) != b) return NumDomainError;
    result = b < 0.0 ? 1.0 / std::pow(a, -b) : std::pow(a, b);
  }
  return NumSuccess;
}

// Instructions of the run form only: MUL, ADD, SUB and DIV whose right
// operand is the instruction's Value (IMM) or the variable at Address (ADDR)
// instead of the top of the stack. They replace a push and the operation.
enum FusedCommand : int {
  // These values exist only in RunList, where fuse_instructions creates them; they are never
  // appended through numprog_append_instruction, and execute is the only place that handles them.
  FUSED_MUL_IMM = 64,
  FUSED_MUL_ADDR,
  FUSED_ADD_IMM,
  FUSED_ADD_ADDR,
  FUSED_SUB_IMM,
  FUSED_SUB_ADDR,
  FUSED_DIV_IMM,
  FUSED_DIV_ADDR
};

// Two-operand instructions: the top is the right operand b, the one below
// the left operand a, which receives the result.
template <typename Operation> inline int binary(NumAccu* acc, long& h, Operation operation) {
  // The operand b is read before the pop. a keeps its slot and becomes the result. Example: for
  // stack [5, 3] and SUB, a = 5 and b = 3, giving [2], and h goes from 2 to 1.
  const double b = acc[h - 1].Value;
  h--;
  double& a = acc[h - 1].Value;
  a = operation(a, b);
  return NumSuccess;
}

// The divisor is checked before binary pops it, so on NumDivByZero the height is unchanged.
template <typename Operation>
inline int binary_nonzero(NumAccu* acc, long& h, Operation operation) {
  if (acc[h - 1].Value == 0.0) return NumDivByZero;
  return binary(acc, h, operation);
}

// Executes one instruction on the stack acc[0 .. h-1]. The caller guarantees
// a valid command, enough operands and room for a push. Returns an error value.
// One flat switch: this runs once per instruction and pixel.
inline int execute(const NumInstr& ins, NumAccu* acc, long& h) {
  // The reference is bound before the switch. With an empty stack (h = 0) the index is clamped to
  // 0 so acc[-1] is never formed; the push cases never use x. For POW, x is the exponent b. For
  // the fused cases x is the left operand, which stays on top because nothing is pushed.
  double& x = acc[h > 0 ? h - 1 : 0].Value; // operand of one-operand instructions
  switch (ins.Command) {
  case NUMPROG_PUSHVAL:
    acc[h++].Value = ins.Value;
    return NumSuccess;
  case NUMPROG_PUSHADDR:
    acc[h++].Value = *ins.Address;
    return NumSuccess;
  case NUMPROG_PI:
    acc[h++].Value = NUM_PI;
    return NumSuccess;
  case NUMPROG_NEG:
    x = -x;
    return NumSuccess;
  case NUMPROG_NOT:
    x = x == 0.0 ? 1.0 : 0.0;
    return NumSuccess;
  case NUMPROG_RAD:
    x = x * 0.017453292519943295;
    return NumSuccess;
  case NUMPROG_DEG:
    x = x * 57.29577951308232;
    return NumSuccess;
  case NUMPROG_SIN:
    x = std::sin(x);
    return NumSuccess;
  case NUMPROG_COS:
    x = std::cos(x);
    return NumSuccess;
  case NUMPROG_TAN:
    x = std::tan(x);
    return NumSuccess;
  case NUMPROG_ASIN:
    // The negated range test also rejects NaN, because every comparison with NaN is false.
    if (!(x >= -1.0 && x <= 1.0)) return NumDomainError;
    x = std::asin(x);
    return NumSuccess;
  case NUMPROG_ACOS:
    if (!(x >= -1.0 && x <= 1.0)) return NumDomainError;
    x = std::acos(x);
    return NumSuccess;
  case NUMPROG_ATAN:
    x = std::atan(x);
    return NumSuccess;
  case NUMPROG_SINH:
    x = std::sinh(x);
    return NumSuccess;
  case NUMPROG_COSH:
    x = std::cosh(x);
    return NumSuccess;
  case NUMPROG_TANH:
    x = std::tanh(x);
    return NumSuccess;
  case NUMPROG_FLOOR:
    x = std::floor(x);
    return NumSuccess;
  case NUMPROG_CEIL:
    x = std::ceil(x);
    return NumSuccess;
  case NUMPROG_FABS:
    x = std::fabs(x);
    return NumSuccess;
  case NUMPROG_EXP:
    x = std::exp(x);
    return NumSuccess;
  case NUMPROG_LOG:
    if (x <= 0.0) return NumDomainError;
    x = std::log(x);
    return NumSuccess;
  case NUMPROG_LOG10:
    if (x <= 0.0) return NumDomainError;
    x = std::log10(x);
    return NumSuccess;
  case NUMPROG_SQRT:
    // As with ASIN and ACOS, !(x >= 0) rejects a NaN operand as well as negative ones.
    if (!(x >= 0.0)) return NumDomainError;
    x = std::sqrt(x);
    return NumSuccess;
  case NUMPROG_ROUND:
    // Halves round upward: 2.5 gives floor(3.0) = 3, and -2.5 gives floor(-2.0) = -2.
    x = std::floor(x + 0.5);
    return NumSuccess;
  case NUMPROG_GAMMA:
    x = gamma(x);
    return NumSuccess;
  case NUMPROG_DEGC2K:
    x = x + 273.15;
    return NumSuccess;
  case NUMPROG_K2DEGC:
    x = x - 273.15;
    return NumSuccess;
  case NUMPROG_DEGF2K:
    x = (x - 32.0) * 0.5555555555555556 + 273.15;
    return NumSuccess;
  case NUMPROG_K2DEGF:
    x = (x - 273.15) * 1.8 + 32.0;
    return NumSuccess;
  // Both commands leave the value as it is.
  case NUMPROG_DEGK2K:
  case NUMPROG_K2DEGK:
    return NumSuccess;
  case NUMPROG_DEGF2DEGC:
    x = (x - 32.0) * 0.5555555555555556;
    return NumSuccess;
  case NUMPROG_DEGC2DEGF:
    x = 1.8 * x + 32.0;
    return NumSuccess;
  case NUMPROG_MUL:
    return binary(acc, h, [](double a, double b) { return a * b; });
  case NUMPROG_ADD:
    return binary(acc, h, [](double a, double b) { return a + b; });
  case NUMPROG_SUB:
    return binary(acc, h, [](double a, double b) { return a - b; });
  case NUMPROG_DIV:
    return binary_nonzero(acc, h, [](double a, double b) { return a / b; });
  case NUMPROG_FLOORDIV:
    // Floor division rounds toward minus infinity: -7 FLOORDIV 3 = floor(-2.333) = -3.
    return binary_nonzero(acc, h, [](double a, double b) { return std::floor(a / b); });
  case NUMPROG_REST:
    // The rest takes the sign of the divisor: with a = -7 and b = 3, floor(-2.333) = -3, so the
    // result is -7 - (-3 * 3) = 2.
    return binary_nonzero(acc, h, [](double a, double b) { return a - std::floor(a / b) * b; });
  case NUMPROG_EQU:
    return binary(acc, h, [](double a, double b) { return a == b ? 1.0 : 0.0; });
  case NUMPROG_NEQ:
    return binary(acc, h, [](double a, double b) { return a == b ? 0.0 : 1.0; });
  case NUMPROG_LE:
    return binary(acc, h, [](double a, double b) { return a <= b ? 1.0 : 0.0; });
  case NUMPROG_LT:
    return binary(acc, h, [](double a, double b) { return a < b ? 1.0 : 0.0; });
  case NUMPROG_GE:
    return binary(acc, h, [](double a, double b) { return a >= b ? 1.0 : 0.0; });
  case NUMPROG_GT:
    return binary(acc, h, [](double a, double b) { return a > b ? 1.0 : 0.0; });
  case NUMPROG_AND:
    // Both operands are already on the stack, so AND and OR never skip evaluating the right side.
    // Any nonzero value counts as true, and the result is exactly 1 or 0.
    return binary(acc, h, [](double a, double b) { return (a != 0.0 && b != 0.0) ? 1.0 : 0.0; });
  case NUMPROG_OR:
    return binary(acc, h, [](double a, double b) { return (a != 0.0 || b != 0.0) ? 1.0 : 0.0; });
  case NUMPROG_ATAN2:
    return binary(acc, h, [](double a, double b) { return std::atan2(a, b); });
  case NUMPROG_FMIN:
    return binary(acc, h, [](double a, double b) { return a < b ? a : b; });
  case NUMPROG_FMAX:
    return binary(acc, h, [](double a, double b) { return b < a ? a : b; });
  // Example: x * 2 + 1 runs as PUSHADDR x, MUL_IMM 2, ADD_IMM 1. Each fused step changes the top
  // in place, in the same order as the original push and operation.
  case FUSED_MUL_IMM:
    x = x * ins.Value;
    return NumSuccess;
  case FUSED_MUL_ADDR:
    x = x * *ins.Address;
    return NumSuccess;
  case FUSED_ADD_IMM:
    x = x + ins.Value;
    return NumSuccess;
  case FUSED_ADD_ADDR:
    x = x + *ins.Address;
    return NumSuccess;
  case FUSED_SUB_IMM:
    x = x - ins.Value;
    return NumSuccess;
  case FUSED_SUB_ADDR:
    x = x - *ins.Address;
    return NumSuccess;
  case FUSED_DIV_IMM:
    // The constant is checked on every run, so the fused form fails with the same NumDivByZero
    // that the unfused DIV would give.
    if (ins.Value == 0.0) return NumDivByZero;
    x = x / ins.Value;
    return NumSuccess;
  case FUSED_DIV_ADDR: {
    const double b = *ins.Address;
    if (b == 0.0) return NumDivByZero;
    x = x / b;
    return NumSuccess;
  }
  case NUMPROG_POW: {
    // The exponent is the top of the stack and is read before the pop. power writes the base's
    // slot only on success.
    const double b = x;
    h--;
    double& a = acc[h - 1].Value;
    return power(a, b, a);
  }
  case NUMPROG_IF: { // condition, value if true, value if false
    // The stack holds condition, true value and false value, with the condition deepest. Example:
    // [1, 10, 20] drops h from 3 to 1 and leaves 10. Both branches are computed before IF, so an
    // error in the branch that is not chosen still stops the run.
    h -= 2;
    double& c = acc[h - 1].Value;
    c = c != 0.0 ? acc[h].Value : acc[h + 1].Value;
    return NumSuccess;
  }
  default:
    return NumNoInstruction;
  }
}

// Walks the stack heights of the instruction list once: the deepest stack and
// the index of the first instruction that is invalid or lacks operands (or the
// list size when there is none).
struct StackAnalysis {
  // The greatest height reached before FirstBad; run_program makes this many accumulators.
  long Depth = 0;
  // Index of the first bad instruction, or the list size when every instruction is valid.
  size_t FirstBad = 0;
};

// A push raises the height by 1, and an n-operand command replaces n values with one, lowering the
// height by n - 1. Example: PUSHADDR x, PUSHVAL 2, MUL, PUSHVAL 1, ADD gives heights 1, 2, 1, 2,
// 1, so Depth is 2. A list that ends with more than one value is not rejected.
StackAnalysis analyse_stack(const std::vector<NumInstr>& list) {
  StackAnalysis result;
  long h = 0;
  size_t i = 0;
  for (; i < list.size(); i++) {
    const int cmd = list[i].Command;
    if (!valid_command(cmd) || (cmd == NUMPROG_PUSHADDR && !list[i].Address)) break;
    const int nargs = command_operands(cmd);
    if (nargs == 0) {
      h++;
    } else {
      if (h < nargs) break;
      h -= nargs - 1;
    }
    result.Depth = std::max(result.Depth, h);
  }
  result.FirstBad = i;
  return result;
}

// Uses the same tests as the break in analyse_stack, so a valid command here must have stopped for
// lack of operands.
int error_of_bad_instruction(const NumInstr& ins) {
  if (!valid_command(ins.Command)) return NumNoInstruction;
  if (ins.Command == NUMPROG_PUSHADDR && !ins.Address) return NumNoInstruction;
  return NumNoAccumulator;
}

// The run form of a valid instruction list: a push directly followed by MUL,
// ADD, SUB or DIV pops the pushed value at once, so the pair becomes one
// instruction that takes its right operand from the constant or variable.
// The arithmetic and its order stay exactly those of the pair.
// The run list keeps its capacity from run to run.
void fuse_instructions(const std::vector<NumInstr>& list, std::vector<NumInstr>& run) {
  // clear keeps the vector's capacity, so rebuilding the run list usually allocates nothing.
  run.clear();
  run.reserve(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    const NumInstr& ins = list[i];
    const bool push = ins.Command == NUMPROG_PUSHVAL || ins.Command == NUMPROG_PUSHADDR;
    // The example list of five instructions in analyse_stack becomes PUSHADDR x, MUL_IMM 2,
    // ADD_IMM 1. The first PUSHADDR stays, because it is followed by a push, not an operation.
    if (push && i + 1 < list.size()) {
      const bool imm = ins.Command == NUMPROG_PUSHVAL;
      int fused = 0;
      switch (list[i + 1].Command) {
      case NUMPROG_MUL:
        fused = imm ? FUSED_MUL_IMM : FUSED_MUL_ADDR;
        break;
      case NUMPROG_ADD:
        fused = imm ? FUSED_ADD_IMM : FUSED_ADD_ADDR;
        break;
      case NUMPROG_SUB:
        fused = imm ? FUSED_SUB_IMM : FUSED_SUB_ADDR;
        break;
      case NUMPROG_DIV:
        fused = imm ? FUSED_DIV_IMM : FUSED_DIV_ADDR;
        break;
      default:
        break;
      }
      // The operation needs a left operand below the push: true for a valid
      // list unless the push is the first instruction.
      if (fused && i > 0) {
        // The push's Value and Address are both copied: IMM forms use Value, and ADDR forms read
        // the variable through Address on each run. Nargs is set to 1 because only the left
        // operand is taken from the stack.
        run.push_back(NumInstr{fused, 1, ins.Value, ins.Address});
        i++;
        continue;
      }
    }
    run.push_back(ins);
  }
}

// Analyses the stack heights of a program and makes its accumulators. When
// an instruction is invalid or lacks operands, runs the program up to it (so
// that errors occur in program order) and gives the error.
bool prepare_stack(NumProg* program, int& errval) {
  // Called only while StackDepth is negative, so a program is analysed once per change to its
  // instruction list.
  const std::vector<NumInstr>& list = program->InstructionList;
  const StackAnalysis analysis = analyse_stack(list);
  // Steps the good prefix with dpprogram_step, so an earlier value error, such as SQRT of a
  // negative constant, is reported before the structural error. StackDepth stays negative, so the
  // next run analyses the list again.
  if (analysis.FirstBad < list.size()) {
    program->CurrentAccumulator = 0;
    errval = NumSuccess;
    for (size_t i = 0; i < analysis.FirstBad && !errval; i++)
      dpprogram_step(program, &list[i], &errval);
    if (!errval) errval = error_of_bad_instruction(list[analysis.FirstBad]);
    return false;
  }
  try {
    // Accumulators only ever grow. Number is the 1-based position, which the accumulator listing
    // compares with CurrentAccumulator.
    while (static_cast<long>(program->AccumulatorList.size()) < analysis.Depth) {
      const long n = static_cast<long>(program->AccumulatorList.size());
      program->AccumulatorList.push_back(NumAccu{n + 1, 0.0});
    }
  } catch (...) {
    errval = NumNoAccumulator;
    return false;
  }
  try {
    fuse_instructions(list, program->RunList);
  } catch (...) {
    errval = NumMemoryAllocationError;
    return false;
  }
  // StackDepth is set only after both steps succeed, so a failed allocation is retried on the next
  // run.
  program->StackDepth = analysis.Depth;
  return true;
}

// Runs the instruction list; the result is the top accumulator (0 on error).
inline double run_program(NumProg* program, int& errval) {
  errval = NumSuccess;
  if (!program) {
    errval = NumProgramError;
    return 0.0;
  }
  const std::vector<NumInstr>& list = program->InstructionList;
  if (list.empty()) {
    errval = NumNoInstruction;
    return 0.0;
  }
  // The stack heights do not depend on values: analyse them once per program,
  // so that the loop below needs no checks of its own.
  if (program->StackDepth < 0 && !prepare_stack(program, errval)) return 0.0;
  // The pointer is taken after prepare_stack, because growing AccumulatorList may move its
  // storage.
  NumAccu* acc = program->AccumulatorList.data();
  long h = 0;
  // The loop executes the fused RunList, not InstructionList. execute's preconditions hold because
  // analyse_stack has already passed the whole list.
  for (const NumInstr& ins : program->RunList) {
    errval = execute(ins, acc, h);
    if (errval) break;
  }
  // Storing the final height lets the accumulator listing mark the top. After an error it is the
  // height at which execution stopped.
  program->CurrentAccumulator = h;
  if (!errval && h == 0) errval = NumNoAccumulator;
  return errval ? 0.0 : acc[h - 1].Value;
}

// Mode 0 is the source list, mode 1 the compiled list, and mode 2 the compiled list unless it is
// empty. After a successful dpprogram_compile the compiled list is empty, so mode 2 shows the
// program itself.
size_t instruction_count(const NumProg* program, int mode) {
  switch (mode) {
  case 0:
    return program->InstructionList.size();
  case 1:
    return program->CompiledList.size();
  case 2:
    return program->CompiledList.empty() ? program->InstructionList.size()
                                         : program->CompiledList.size();
  default:
    return 0;
  }
}

const std::vector<NumInstr>* instruction_list(const NumProg* program, int mode) {
  switch (mode) {
  case 0:
    return &program->InstructionList;
  case 1:
    return &program->CompiledList;
  case 2:
    return program->CompiledList.empty() ? &program->InstructionList : &program->CompiledList;
  default:
    return nullptr;
  }
}

using ascii::is_digit;
using ascii::is_letter;

// Looks the program up by address only: a pointer to a program that was
// already freed must not be followed.
auto find_in_list(const NumProg* program) {
  // A linear scan that compares stored pointers and never dereferences program, so a freed or
  // unknown pointer just yields end().
  auto it = NumProgRoot.begin();
  while (it != NumProgRoot.end() && it->second.get() != program)
    ++it;
  return it;
}

} // namespace

// --------------------------------------------------------------------------
// Program list
// --------------------------------------------------------------------------

NumProg* numprog_insert(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(program_mutex);
  try {
    // try_emplace leaves an existing entry alone, so inserting a name that is already present
    // returns the same program.
    auto [it, inserted] = NumProgRoot.try_emplace(name);
    if (inserted) it->second = std::make_unique<NumProg>(name);
    return it->second.get();
  } catch (...) {
    // If make_unique throws after a new empty slot was made, the erase removes that slot so the
    // map never keeps an entry without a program.
    NumProgRoot.erase(name);
    return nullptr;
  }
}

// Returns 0 whether or not the name is found; a missing program shows only as a null *pprogram. -1
// means a null name. So num_searchprog reports success with a null result for an unknown name.
int numprog_search(const char* name, NumProg** pprogram) {
  if (pprogram) *pprogram = nullptr;
  if (!name) return -1;
  std::lock_guard<std::recursive_mutex> lock(program_mutex);
  auto it = NumProgRoot.find(std::string_view(name));
  if (it != NumProgRoot.end() && pprogram) *pprogram = it->second.get();
  return 0;
}

// Erasing the entry destroys the program. A pointer that is not in the list, including one already
// freed, gives -1 and nothing else happens.
int numprog_free(NumProg* program) {
  if (!program) return -1;
  std::lock_guard<std::recursive_mutex> lock(program_mutex);
  auto it = find_in_list(program);
  if (it == NumProgRoot.end()) return -1;
  NumProgRoot.erase(it);
  return 0;
}

int numprog_remove(const char* name) {
  // The mutex is recursive because numprog_search and numprog_free lock it again while this lock
  // is held. A null name removes every program.
  std::lock_guard<std::recursive_mutex> lock(program_mutex);
  if (!name) {
    NumProgRoot.clear();
    return 0;
  }
  NumProg* program = nullptr;
  numprog_search(name, &program);
  return program ? numprog_free(program) : 0;
}

NumProg* numprog_new(const char* name) {
  if (!name) return nullptr;
  // Any program with this name is destroyed first, so pointers to the old program must not be used
  // afterwards.
  numprog_remove(name);
  return numprog_insert(name);
}

// --------------------------------------------------------------------------
// Instructions, variables and the accumulator stack
// --------------------------------------------------------------------------

int numprog_append_instruction(NumProg* program, int mode, int Command, int Nargs, double Value,
                               double* Address, NumInstr** pinstruction) {
  if (pinstruction) *pinstruction = nullptr;
  if (!program) return -1;
  // A nonzero mode appends to CompiledList, which is how dpprogram_optimize builds its output.
  // Mode 0 appends to the source list and marks it for a new stack analysis.
  std::vector<NumInstr>& list = mode ? program->CompiledList : program->InstructionList;
  try {
    list.push_back(NumInstr{Command, Nargs, Value, Address});
  } catch (...) {
    return -1;
  }
  if (!mode) program->StackDepth = -1;
  // The pointer points into the vector, so a later append to the same list may move it.
  if (pinstruction) *pinstruction = &list.back();
  return 0;
}

int numprog_checkvar(const char* name) {
  if (!name) return -1;
  // An empty name is accepted. Otherwise the name must start with a letter, followed only by
  // letters or digits: "x1" passes, "1x" fails.
  if (!*name) return 0;
  if (!is_letter(name[0])) return -1;
  for (const char* p = name + 1; *p; p++)
    if (!is_letter(*p) && !is_digit(*p)) return -1;
  return 0;
}

int numprog_search_variable(NumProg* program, const char* Key, NumVar** pvariable, int mode) {
  if (pvariable) *pvariable = nullptr;
  if (!program || !Key) return -1;
  for (NumVar& var : program->VariableList) {
    const bool match =
        mode == 0 ? var.Key == Key : std::strncmp(Key, var.Key.c_str(), var.Key.size()) == 0;
    if (match) {
      if (pvariable) *pvariable = &var;
      return 0;
    }
  }
  return -1;
}

int numprog_append_variable(NumProg* program, const char* Key, double InitValue,
                            NumVar** pvariable) {
  if (pvariable) *pvariable = nullptr;
  if (numprog_checkvar(Key)) return -1;
  // With no program, only the name is checked and 0 is returned with nothing appended.
  if (!program) return 0;
  // On a duplicate name the search has already set *pvariable to the existing variable, so the
  // caller gets -1 together with a pointer to it.
  if (numprog_search_variable(program, Key, pvariable, 0) == 0) return -1;
  try {
    // List order is the order in which num_runprog and num_runprog_v assign their values. Used
    // starts at 0 and is reported by num_chkvar.
    program->VariableList.push_back(NumVar{Key, InitValue, 0});
  } catch (...) {
    return -1;
  }
  if (pvariable) *pvariable = &program->VariableList.back();
  return 0;
}

// Pushes Value onto the interpreted stack. A new accumulator numbered n + 1 is made only when the
// height has reached the list size; otherwise slot n is reused. The returned pointer may move on
// later growth.
NumAccu* numprog_up_accumulator(NumProg* program, double Value) {
  if (!program) return nullptr;
  const long n = program->CurrentAccumulator;
  try {
    if (n >= static_cast<long>(program->AccumulatorList.size()))
      program->AccumulatorList.push_back(NumAccu{n + 1, 0.0});
  } catch (...) {
    return nullptr;
  }
  NumAccu* accu = &program->AccumulatorList[n];
  accu->Value = Value;
  program->CurrentAccumulator = n + 1;
  return accu;
}

NumAccu* numprog_down_accumulator(NumProg* program) {
  // Pops one value and returns the new top. A null result means either no program, an empty stack
  // or a stack that is now empty, so callers that need to tell these apart must check
  // CurrentAccumulator.
  if (!program || program->CurrentAccumulator <= 0) return nullptr;
  program->CurrentAccumulator--;
  if (program->CurrentAccumulator == 0) return nullptr;
  return &program->AccumulatorList[program->CurrentAccumulator - 1];
}

// --------------------------------------------------------------------------
// Execution
// --------------------------------------------------------------------------

int dpprogram_step(NumProg* program, const NumInstr* instruction, int* perrval) {
  if (!program) {
    set_errval(perrval, NumProgramError);
    return -1;
  }
  // Makes the same checks as analyse_stack, but against the current height, so one instruction can
  // be run on its own.
  if (!instruction || !valid_command(instruction->Command) ||
      (instruction->Command == NUMPROG_PUSHADDR && !instruction->Address)) {
    set_errval(perrval, NumNoInstruction);
    return -1;
  }
  const int nargs = command_operands(instruction->Command);
  long h = program->CurrentAccumulator;
  // For a push, up_accumulator is used only to make sure the slot exists; the height is put back
  // so that execute does the push itself. Example: at height 2, PUSHVAL 7 ensures slot 2 exists,
  // then execute writes 7 there and the height becomes 3.
  if (nargs == 0) {
    // Make room for the push (accumulators once made are kept).
    if (!numprog_up_accumulator(program, 0.0)) {
      set_errval(perrval, NumNoAccumulator);
      return -1;
    }
    program->CurrentAccumulator = h;
  } else if (h < nargs) {
    set_errval(perrval, NumNoAccumulator);
    return -1;
  }
  // data() is read after the possible growth above, so the pointer is current.
  const int errval = execute(*instruction, program->AccumulatorList.data(), h);
  program->CurrentAccumulator = h;
  set_errval(perrval, errval);
  return errval ? -1 : 0;
}

// Prints the listing after a structural error (on standard error) or, at a
// debug level above 2, after every evaluation (on standard output).
void numprog_report(const NumProg* program, int errval) {
  // Error values above NumVariableError are treated as structural. Level 2 prints each program's
  // name and its three lists.
  if (errval > NumVariableError)
    num_prog_print_list(stderr, program, 2, 0);
  else if (NUMIO_debug > 2)
    num_prog_print_list(stdout, program, 2, 0);
}

// Unlike num_runprog, this sets no variables and prints no listing.
double dpprogram_run(NumProg* program, int* perrval) {
  int errval = NumSuccess;
  const double value = run_program(program, errval);
  set_errval(perrval, errval);
  return value;
}

// --------------------------------------------------------------------------
// Compilation
// --------------------------------------------------------------------------

size_t dpprogram_optimize(NumProg* program, size_t first, int* perrval) {
  // Folds one constant stretch starting at first. It steps instructions on the stack above base,
  // emits their results as PUSHVALs into CompiledList, then copies the instruction where it
  // stopped and moves the height as that instruction would, without computing it. Returns the stop
  // index, or the list size.
  set_errval(perrval, NumSuccess);
  if (!program) {
    set_errval(perrval, NumProgramError);
    return 0;
  }
  const std::vector<NumInstr>& list = program->InstructionList;
  const long base = program->CurrentAccumulator;
  long h = base;
  size_t i = first;
  for (; i < list.size(); i++) {
    const NumInstr& ins = list[i];
    // Stops at a variable push, or at an instruction that would consume the value at or below
    // base. Example: with base 1 and ADD (Nargs 2) at height 2, 2 - 2 + 1 = 1 ≤ 1, so it stops; at
    // height 3 the result is 2 > 1, so ADD is folded. A push never stops here, since h ≥ base.
    if (ins.Command == NUMPROG_PUSHADDR || h - ins.Nargs + 1 <= base) break;
    int errval = NumSuccess;
    // Constant errors such as LOG of 0 are found here, so compilation fails instead of every run.
    if (dpprogram_step(program, &ins, &errval)) {
      set_errval(perrval, errval);
      return i;
    }
    h = program->CurrentAccumulator;
  }
  // The values computed above base are constants now.
  for (long n = base + 1; n <= h; n++)
    if (numprog_append_instruction(program, 1, NUMPROG_PUSHVAL, 0,
                                   program->AccumulatorList[n - 1].Value, nullptr, nullptr)) {
      set_errval(perrval, NumProgramError);
      return i;
    }
  // The list is exhausted, so there is no stopping instruction to copy.
  if (i >= list.size()) return i;

  const NumInstr& stop = list[i];
  if (numprog_append_instruction(program, 1, stop.Command, stop.Nargs, stop.Value, stop.Address,
                                 nullptr)) {
    set_errval(perrval, NumProgramError);
    return i;
  }
  // Bring the stack to the height it has after the stopping instruction.
  if (stop.Command == NUMPROG_PUSHADDR) {
    // The variable's current value is only a placeholder. The next call takes the new height as
    // its base and stops before any instruction consumes it.
    if (!numprog_up_accumulator(program, stop.Address ? *stop.Address : 0.0)) {
      set_errval(perrval, NumNoAccumulator);
      return i;
    }
  } else if (stop.Nargs == 0) {
    if (!numprog_up_accumulator(program, stop.Value)) {
      set_errval(perrval, NumNoAccumulator);
      return i;
    }
  } else {
    // n operands become one value, so the height drops by n - 1; for example, IF at height 3
    // leaves height 1.
    for (int k = 0; k < stop.Nargs - 1; k++) {
      if (program->CurrentAccumulator <= 0) {
        set_errval(perrval, NumNoAccumulator);
        return i;
      }
      numprog_down_accumulator(program);
    }
  }
  return i;
}

int dpprogram_compile(NumProg* program, int* perrval) {
  if (!program) {
    set_errval(perrval, NumProgramError);
    return -1;
  }
  if (program->InstructionList.empty()) {
    set_errval(perrval, NumNoInstruction);
    return -1;
  }
  program->CurrentAccumulator = 0;
  program->CompiledList.clear();
  int errval = NumSuccess;
  // Example: PUSHVAL 2, PUSHVAL 3, MUL, PUSHADDR x, ADD. The first call folds 2 * 3 and emits
  // PUSHVAL 6, copies PUSHADDR and returns 3. The second call, with base 2, stops at ADD at once,
  // copies it and returns 4. The result is PUSHVAL 6, PUSHADDR x, ADD. next = stop + 1 skips the
  // instruction that was already copied.
  for (size_t next = 0; next < program->InstructionList.size();) {
    const size_t stop = dpprogram_optimize(program, next, &errval);
    if (errval) {
      // On failure InstructionList is left as it was; only the partial output is dropped.
      program->CompiledList.clear();
      set_errval(perrval, errval);
      return -1;
    }
    next = stop + 1;
  }
  // The compiled list becomes the program. Clearing the other list leaves CompiledList empty, and
  // StackDepth = -1 forces the next run to analyse and fuse again.
  program->InstructionList.swap(program->CompiledList);
  program->CompiledList.clear();
  program->StackDepth = -1;
  set_errval(perrval, NumSuccess);
  return 0;
}

// --------------------------------------------------------------------------
// Public interface
// --------------------------------------------------------------------------

double num_runprog_v(NumProg* program, int* perrval, const double* values, size_t nvalues) {
  // Values go to the variables in list order. Missing values leave the rest as they were, and
  // extra values are ignored. A null values array sets nothing.
  if (program && values) {
    size_t i = 0;
    for (NumVar& var : program->VariableList) {
      if (i >= nvalues) break;
      var.Value = values[i++];
    }
  }
  int errval = NumSuccess;
  const double value = run_program(program, errval);
  // The listing is printed after a structural error or at a debug level above 2.
  if (program && (errval > NumVariableError || NUMIO_debug > 2)) numprog_report(program, errval);
  set_errval(perrval, errval);
  return value;
}

// Reads one variadic double for each variable. The caller must pass exactly that many arguments,
// each of type double (1.0, not 1), since va_arg reads them as double.
double num_runprog(NumProg* program, int* perrval, ...) {
  if (program) {
    va_list args;
    va_start(args, perrval);
    for (NumVar& var : program->VariableList)
      var.Value = va_arg(args, double);
    va_end(args);
  }
  int errval = NumSuccess;
  const double value = run_program(program, errval);
  if (program && (errval > NumVariableError || NUMIO_debug > 2)) numprog_report(program, errval);
  set_errval(perrval, errval);
  return value;
}

int num_rmprog(NumProg* program, int* perrval) {
  // Fails for a null pointer or for a program that is not in the list.
  if (numprog_free(program)) {
    set_errval(perrval, NumProgramError);
    return -1;
  }
  set_errval(perrval, NumSuccess);
  return 0;
}

NumProg* num_searchprog(const char* name, int* perrval) {
  NumProg* program = nullptr;
  if (numprog_search(name, &program)) {
    set_errval(perrval, NumProgramError);
    return nullptr;
  }
  set_errval(perrval, NumSuccess);
  return program;
}

int num_chkvar(NumProg* program, int n, int* perrval) {
  if (!program) {
    set_errval(perrval, NumProgramError);
    return -1;
  }
  // n counts from 1 in list order; the result is the variable's Used count.
  if (n < 1 || static_cast<size_t>(n) > program->VariableList.size()) {
    set_errval(perrval, NumNoVariable);
    return -1;
  }
  set_errval(perrval, NumSuccess);
  return program->VariableList[static_cast<size_t>(n) - 1].Used;
}

int numprog_is_empty(const char* s) {
  // A null pointer, or a string of only whitespace, counts as empty.
  if (!s) return 1;
  for (; *s; s++)
    if (!ascii::is_space(*s)) return 0;
  return 1;
}

const char* numprog_cmd2str(int cmd) {
  return valid_command(cmd) ? NumCommandStrings[cmd] : NumCommandStrings[NUMPROG_INVALID];
}

// --------------------------------------------------------------------------
// Counts and sizes
// --------------------------------------------------------------------------

long num_prog_variables(const NumProg* program) {
  return program ? static_cast<long>(program->VariableList.size()) : 0;
}

long num_prog_accumulators(const NumProg* program) {
  return program ? static_cast<long>(program->AccumulatorList.size()) : 0;
}

long num_prog_instructions(const NumProg* program, int mode) {
  return program ? static_cast<long>(instruction_count(program, mode)) : 0;
}

// Counts each key's characters plus a terminator, not the string's reserved capacity, so the total
// is an estimate.
size_t num_prog_variable_size(const NumProg* program) {
  if (!program) return 0;
  size_t size = 0;
  for (const NumVar& var : program->VariableList)
    size += sizeof(NumVar) + var.Key.size() + 1;
  return size;
}

size_t num_prog_accumulator_size(const NumProg* program) {
  return program ? program->AccumulatorList.size() * sizeof(NumAccu) : 0;
}

size_t num_prog_instruction_size(const NumProg* program, int mode) {
  return program ? instruction_count(program, mode) * sizeof(NumInstr) : 0;
}

// Counts the source and compiled lists but not RunList.
size_t num_prog_size(const NumProg* program) {
  if (!program) return 0;
  return sizeof(NumProg) + program->Name.size() + 1 + num_prog_variable_size(program) +
         num_prog_accumulator_size(program) + num_prog_instruction_size(program, 0) +
         num_prog_instruction_size(program, 1);
}

size_t num_prog_size_all() {
  size_t size = 0;
  std::lock_guard<std::recursive_mutex> lock(program_mutex);
  for (const auto& entry : NumProgRoot)
    size += num_prog_size(entry.second.get());
  return size;
}

// --------------------------------------------------------------------------
// Listings
// --------------------------------------------------------------------------

char* numprog_ins2str(char* buffer, size_t buflen, const NumInstr* ins) {
  // A zero-length buffer is left untouched. Buffers shorter than 50 bytes, or a null instruction,
  // get an empty string. Longer text is cut off by snprintf.
  if (!buffer || buflen == 0) return buffer;
  buffer[0] = '\0';
  if (buflen < 50 || !ins) return buffer;
  const char* name = numprog_cmd2str(ins->Command);
  if (ins->Command == NUMPROG_PUSHVAL)
    std::snprintf(buffer, buflen, "%10s  %10g", name, ins->Value);
  else if (ins->Command == NUMPROG_PUSHADDR)
    std::snprintf(buffer, buflen, "%10s *%10p", name, static_cast<void*>(ins->Address));
  else
    std::snprintf(buffer, buflen, "%10s  %10s (%d args)", name, "", ins->Nargs);
  return buffer;
}

int num_prog_print_variable_list(FILE* out, const NumProg* program, int level, int verbose) {
  if (!out || !program || level <= 0) return 0;
  for (size_t i = 0; i < program->VariableList.size(); i++) {
    const NumVar& var = program->VariableList[i];
    if (verbose) {
      std::fprintf(out, "   ----------------------\n");
      std::fprintf(out, "   Key        = '%s'\n", var.Key.c_str());
      std::fprintf(out, "   Value      = %g\n", var.Value);
      std::fprintf(out, "   Used       = %d\n", var.Used);
      std::fprintf(out, "   Address    = %p\n", static_cast<const void*>(&var.Value));
      std::fprintf(out, "   Previous   = '%s'\n",
                   i > 0 ? program->VariableList[i - 1].Key.c_str() : "");
      std::fprintf(out, "   Next       = '%s'\n",
                   i + 1 < program->VariableList.size() ? program->VariableList[i + 1].Key.c_str()
                                                        : "");
    } else {
      std::fprintf(out, "   Variable '%s' = %g (used %d times, at %p)\n", var.Key.c_str(),
                   var.Value, var.Used, static_cast<const void*>(&var.Value));
    }
  }
  if (verbose && !program->VariableList.empty()) std::fprintf(out, "   ----------------------\n");
  return 0;
}

int num_prog_print_accumulator_list(FILE* out, const NumProg* program, int level, int verbose) {
  if (!out || !program || level <= 0) return 0;
  for (const NumAccu& accu : program->AccumulatorList) {
    // Numbers count from 1, so the accumulator whose Number equals the height is the top. At
    // height 0 no accumulator is marked.
    const char* mark = accu.Number == program->CurrentAccumulator ? " <- top" : "";
    if (verbose) {
      std::fprintf(out, "   ----------------------\n");
      std::fprintf(out, "   Number     = %ld%s\n", accu.Number, mark);
      std::fprintf(out, "   Value      = %g\n", accu.Value);
    } else {
      std::fprintf(out, "   Accumulator %ld = %g%s\n", accu.Number, accu.Value, mark);
    }
  }
  if (verbose && !program->AccumulatorList.empty())
    std::fprintf(out, "   ----------------------\n");
  return 0;
}

int num_prog_print_instruction_list(FILE* out, const NumProg* program, int mode, int level,
                                    int verbose) {
  if (!out || !program || level <= 0) return 0;
  // An unknown mode gives a null list, and nothing is printed.
  const std::vector<NumInstr>* list = instruction_list(program, mode);
  if (!list) return 0;
  char text[NumBUFLEN];
  for (size_t i = 0; i < list->size(); i++) {
    const NumInstr& ins = (*list)[i];
    if (verbose) {
      std::fprintf(out, "   ----------------------\n");
      std::fprintf(out, "   Instruction %zu\n", i + 1);
      std::fprintf(out, "   Command    = %d (%s)\n", ins.Command, numprog_cmd2str(ins.Command));
      std::fprintf(out, "   Nargs      = %d\n", ins.Nargs);
      std::fprintf(out, "   Value      = %g\n", ins.Value);
      std::fprintf(out, "   Address    = %p\n", static_cast<void*>(ins.Address));
    } else {
      std::fprintf(out, "   %4zu %s\n", i + 1, numprog_ins2str(text, sizeof text, &ins));
    }
  }
  if (verbose && !list->empty()) std::fprintf(out, "   ----------------------\n");
  return 0;
}

int num_prog_print_list(FILE* out, const NumProg* program, int level, int verbose) {
  // Each sublist is printed at level - 1, so level 1 prints only program names. A null program
  // prints every program while holding the list lock.
  if (!out || level <= 0) return 0;
  auto print_one = [&](const NumProg* p) {
    std::fprintf(out, " Program             = '%s'\n", p->Name.c_str());
    num_prog_print_variable_list(out, p, level - 1, verbose);
    num_prog_print_instruction_list(out, p, 2, level - 1, verbose);
    num_prog_print_accumulator_list(out, p, level - 1, verbose);
  };
  if (program) {
    print_one(program);
  } else {
    std::lock_guard<std::recursive_mutex> lock(program_mutex);
    for (const auto& entry : NumProgRoot)
      print_one(entry.second.get());
  }
  return 0;
}
