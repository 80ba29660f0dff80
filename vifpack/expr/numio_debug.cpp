// numio debug: the debug level of the expression module (0 quiet, above 2
// program listings), read by the constants table and the program machine.
#include "numio.hpp"

namespace {

int NUMIO_debug = 0;

}  // namespace

void numio_debug(int level) { NUMIO_debug = level; }

int numio_debug_level() { return NUMIO_debug; }
