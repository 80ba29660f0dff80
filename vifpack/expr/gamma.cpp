// gamma: Gamma(x) and ln Gamma(x). Arguments are moved into [2, 3) by the
// recurrence Gamma(x+1) = x Gamma(x); there a polynomial approximation holds,
// and from 20 on Stirling's series is used instead.
#include "gamma.hpp"
#include "numio.hpp"

#include <cfloat>

namespace {

constexpr double LargestDouble = DBL_MAX;

// Polynomial approximation of Gamma(2 + f) for 0 <= f < 1.
double gamma_polynomial(double f) {
  return 0.9999999758 +
         f * (0.4227874605 +
              f * (0.4117741955 +
                   f * (0.0821117404 +
                        f * (0.0721101567 +
                             f * (0.00445114 + f * (0.0051589951 + f * 0.0016063118))))));
}

// Stirling's series for ln Gamma(x) = ln Gamma(y + 1), y = x - 1; 1 for y <= 1.
double _loggamma(double x) {
  const double y = x - 1.0;
  if (y <= 1.0) return 1.0;
  const double y2 = y * y;
  const double y3 = y2 * y;
  const double y5 = y3 * y2;
  const double y7 = y5 * y2;
  return (y + 0.5) * std::log(y) - y + 0.5 * std::log(2.0 * NUM_PI) + 1.0 / (12.0 * y) -
         1.0 / (360.0 * y3) + 1.0 / (1260.0 * y5) - 1.0 / (1680.0 * y7);
}

} // namespace

extern "C" double gamma(double X) noexcept {
  if (std::isnan(X)) return X;
  // Far below zero the recurrence would take |X| steps (forever once X + 1 == X)
  // and its product underflows to zero long before; poles stay the largest double.
  if (X < -200.0) return X == std::floor(X) ? LargestDouble : 0.0;
  double H = 1.0;
  while (std::fabs(X - 2.0) >= 1e-6) {
    if (std::fabs(X) < 1e-30) return LargestDouble;
    if (X >= 20.0) return std::exp(_loggamma(X));
    if (X >= 3.0) {
      X = X - 1.0;
      H = H * X;
    } else if (X >= 2.0) {
      return H * gamma_polynomial(X - 2.0);
    } else {
      H = H / X;
      X = X + 1.0;
    }
  }
  return H;
}

double loggamma(double X) {
  if (std::isnan(X)) return X;
  double L = 0.0;
  while (std::fabs(X - 2.0) >= 1e-6) {
    if (X < 1e-30) return LargestDouble;
    if (X >= 20.0) return _loggamma(X);
    if (X >= 3.0) {
      X = X - 1.0;
      L = L + std::log(X);
    } else if (X >= 2.0) {
      return std::log(gamma_polynomial(X - 2.0)) + L;
    } else {
      L = L - std::log(X);
      X = X + 1.0;
    }
  }
  return L;
}
