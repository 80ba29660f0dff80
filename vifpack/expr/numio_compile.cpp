// numio compile: a float expression text becomes a named, compiled program
// with its variables: the text is parsed into instructions (numio_eval.cpp)
// and the parts that do not depend on a variable are folded (numprog.cpp).
#include <cstdarg>
#include <vector>

#include "ascii.hpp"
#include "numio.hpp"
#include "numprog_internal.hpp"

namespace {

void set_errval(int* perrval, int errval) {
  if (perrval) *perrval = errval;
}

} // namespace

NumProg* num_str2prog_v(const char* name, const char* str, const char** tail, int* perrval,
                        int nvar, const char* const* names) {
  if (!str) str = "";
  while (ascii::is_space(*str))
    str++;
  if (tail) *tail = str;
  NumProg* program = numprog_new(name);
  if (!program) {
    set_errval(perrval, NumProgramError);
    return nullptr;
  }
  int errval = NumSuccess;
  for (int i = 0; i < nvar && !errval; i++)
    if (!names || numprog_append_variable(program, names[i], 1.0, nullptr))
      errval = NumVariableError;

  const char* s = str;
  if (!errval) num_parse_condition(program, &s, 0, &errval);
  if (tail) *tail = s;
  if (!errval) dpprogram_compile(program, &errval);
  numprog_report(program, errval);
  if (errval) {
    if (numprog_free(program)) errval = NumProgramError;
    set_errval(perrval, errval);
    return nullptr;
  }
  set_errval(perrval, NumSuccess);
  return program;
}

NumProg* num_str2prog(const char* name, const char* str, const char** tail, int* perrval, int nvar,
                      ...) {
  std::vector<const char*> names;
  try {
    names.reserve(nvar > 0 ? static_cast<size_t>(nvar) : 0);
  } catch (...) {
    set_errval(perrval, NumMemoryAllocationError);
    return nullptr;
  }
  va_list args;
  va_start(args, nvar);
  for (int i = 0; i < nvar; i++)
    names.push_back(va_arg(args, const char*));
  va_end(args);
  return num_str2prog_v(name, str, tail, perrval, nvar, names.data());
}
