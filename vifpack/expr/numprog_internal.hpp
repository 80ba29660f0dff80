// Program machine internals shared by the files of the expression module.
#pragma once

#include "numio.hpp"

// Prints the listing of program after a structural error (errval above
// NumVariableError, on standard error) or, at a debug level above 2, after
// every evaluation (on standard output).
void numprog_report(const NumProg* program, int errval);
