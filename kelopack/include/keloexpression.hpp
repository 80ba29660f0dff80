// KeloExpression: the one way in which a kelo routine turns a text into a
// number. The text is cut at '#', stripped of all white space and evaluated
// as a long or float expression of the vif library (units, constants and
// functions included); the expression error becomes a kelo status code.
#pragma once

// Value of the long expression s; *pstatus 0 on success, else the status of
// the expression error, or Failed when text other than "," follows the
// expression. A null s counts as empty.
long longexpr(const char* s, int* pstatus);
// The same for a float expression evaluated in double precision.
double doubleexpr(const char* s, int* pstatus);
// doubleexpr rounded to float.
float floatexpr(const char* s, int* pstatus);
// Status code (keloerror.hpp) of an expression error value (numio.hpp).
int errval2status(int errval);
