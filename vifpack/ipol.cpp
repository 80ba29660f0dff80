// ipol settings: interpolation mode, variance weighting and minimum weight fraction.
#include "ipol.hpp"

namespace {
// Plain variables: a value set here holds for the rest of the process and every later caller sees
// it.
int IPolMode = IPOL_NORMAL;
int IPolWeight = IPOL_EQUAL;
float IPolMin = 0.5f;
} // namespace

int Ipolmode(int mode) {
  // Any other mode only queries the one in force.
  if (mode == IPOL_NORMAL || mode == IPOL_ANTIALIASED) IPolMode = mode;
  return IPolMode;
}

const char* Ipolmode2str(int mode) {
  switch (mode) {
  case IPOL_NORMAL: return "normal";
  case IPOL_ANTIALIASED: return "antialiased";
  default: return "undefined";
  }
}

int Ipolweight(int method) {
  if (method == IPOL_EQUAL || method == IPOL_WEIGHTED) IPolWeight = method;
  return IPolWeight;
}

const char* Ipolweight2str(int method) {
  switch (method) {
  case IPOL_EQUAL: return "equal";
  case IPOL_WEIGHTED: return "weighted";
  default: return "undefined";
  }
}

float Ipolmin(float minimum) {
  // A NaN fails the comparison, so, like a negative value, it only queries.
  if (minimum >= 0.0f) IPolMin = minimum;
  return IPolMin;
}
