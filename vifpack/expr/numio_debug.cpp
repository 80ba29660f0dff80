// numio debug: setting and reading the debug level of the expression module
// (numio_debug.hpp), for the constants table, the parser and the callers.
#include "numio_debug.hpp"
#include "numio.hpp"

void numio_debug(int level) {
  NUMIO_debug = level;
}

int numio_debug_level() {
  return NUMIO_debug;
}
