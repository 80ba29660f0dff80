// KeloExpression: evaluation of option and answer texts as expressions, and
// the mapping of expression error values to status codes.
#include "keloexpression.hpp"

#include <string>

#include "keloerror.hpp"
#include "keloinput.hpp"
#include "numio.hpp"

namespace {

// Flags for expression texts: cut the comment, remove all white space.
constexpr int ExpressionEdit = EditCutComment + EditRemoveSpace;

// Edits a copy of s and evaluates it with evaluate(text, &tail, &errval).
template <typename Value, typename Evaluate>
Value evaluate_text(const char* s, int* pstatus, Evaluate evaluate) {
  int status = Success;
  Value value = 0;
  try {
    std::string text(s ? s : "");
    EditLine(ExpressionEdit, text.data());
    int errval = NumSuccess;
    const char* tail = nullptr;
    value = evaluate(text.c_str(), &tail, &errval);
    status = errval2status(errval);
    if (status == Success && tail && *tail != '\0' && *tail != ',') status = Failed;
  } catch (...) {
    status = NotEnoughMemoryAvailable;
    value = 0;
  }
  if (pstatus) *pstatus = status;
  return value;
}

} // namespace

long longexpr(const char* s, int* pstatus) {
  return evaluate_text<long>(s, pstatus, num_str2long);
}

double doubleexpr(const char* s, int* pstatus) {
  return evaluate_text<double>(s, pstatus, num_str2double);
}

float floatexpr(const char* s, int* pstatus) {
  return static_cast<float>(doubleexpr(s, pstatus));
}

int errval2status(int errval) {
  switch (errval) {
  case NumSuccess:
    return Success;
  case NumMemoryAllocationError:
    return NotEnoughMemoryAvailable;
  case NumScanError:
    return ScanError;
  case NumCommaExpected:
    return CommaExpected;
  case NumBadParenthesis:
    return BadParenthesis;
  case NumNoFloatNumber:
    return NoFloatNumber;
  case NumNoFloatFunction:
    return UnknownFloatFunction;
  case NumDomainError:
    return DomainError;
  case NumNoIntegerNumber:
    return NoIntegerNumber;
  case NumIntegerOverflow:
    return IntegerOverflow;
  case NumDivByZero:
    return DivByZero;
  case NumWriteError:
    return ExpressionWriteError;
  case NumNoVariable:
    return NoVariable;
  case NumVariableError:
    return VariableError;
  case NumProgramError:
    return ProgramError;
  case NumNoInstruction:
    return NoInstruction;
  case NumNoAccumulator:
    return NoAccumulator;
  default:
    return Failed;
  }
}
