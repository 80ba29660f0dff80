// The debug level of the expression module (0 quiet, above 2 program
// listings), set by numio_debug. The program machine reads it directly: it
// looks at it once per evaluation, for every pixel of an image.
#pragma once

#include <atomic>

inline std::atomic<int> NUMIO_debug{0};
