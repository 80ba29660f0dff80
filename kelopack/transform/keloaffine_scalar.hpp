// keloaffine_scalar: how one output pixel and its variance are updated, for
// the files of the transformation compiled without a special instruction set
// (the vector kernels have their own, lane by lane). Internal linkage: no
// copy of these can be taken for another file's.
#pragma once

#include "ipol.hpp"

#include <cmath>

namespace kelo_affine {
namespace {

// UPDATE with the dummy test of the output decided once.
inline void update(float& pixel, float value, const ipol_kernel::Dummies& outd) {
  if (outd.defined && std::fabs(pixel - outd.dummy) <= outd.ddummy)
    pixel = value;
  else
    pixel += value;
}

// Stores a variance: replaces an unknown variance (within 0.1 of -1), adds to any other.
inline void update_variance(float& pixel, float varval) {
  if (DUMMY(pixel, VarDummy, 0.1f))
    pixel = varval;
  else
    pixel += varval;
}

} // namespace
} // namespace kelo_affine
