// keloaffine_general: the general area average of one output pixel, which
// the scalar routines and the vector kernels of both instruction sets call
// for the pixels their lanes do not take; below all of them, so that no file
// of the transformation calls back into the one that called it.
#include "keloaffine_kernel.hpp"
#include "keloaffine_scalar.hpp"

namespace kelo_affine {

// The general area average of one output pixel over the unit square centred
// on (f1, f2), with its variance.
void variance_general(const Warp& w, float f1, float f2, float& pixel, float& varpixel) {
  float sum, weight, varsum, varweight;
  int count = 0;
  if (w.weighting == IPOL_EQUAL)
    count =
        ipol_kernel::isum2ldw_ee(w.data, w.vardat, w.dim_1, w.dim_2, w.in, f1 - 0.5f, f2 - 0.5f,
                                 f1 + 0.5f, f2 + 0.5f, sum, weight, varsum, varweight, w.settings);
  else if (w.weighting == IPOL_WEIGHTED)
    count =
        ipol_kernel::isum2ldw_ew(w.data, w.vardat, w.dim_1, w.dim_2, w.in, f1 - 0.5f, f2 - 0.5f,
                                 f1 + 0.5f, f2 + 0.5f, sum, weight, varsum, varweight, w.settings);
  if (!count) return;
  update(pixel, sum / weight, w.outd);
  if (varsum >= 0.0f) update_variance(varpixel, varsum / (varweight * varweight));
}

} // namespace kelo_affine
