// gamma: the gamma function and its natural logarithm, by recurrence into
// [2, 3) with a polynomial approximation there and Stirling's series above 20.
#pragma once

#include <cmath> // the C library may already declare gamma; ours has the same signature

// Gamma(x). Beware: this replaces the C library's legacy gamma(), which
// returned the logarithm; here gamma(5) is 24.
extern "C" double gamma(double x) noexcept;
// ln Gamma(x) for x > 0.
double loggamma(double x);
