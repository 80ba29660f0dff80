// fatal: ending the process on a fault of the calling program.
#include "fatal.hpp"

#include <cstdarg>
#include <cstdlib>

void fatal_exit(std::FILE* to, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(to, format, args);
  va_end(args);
  std::fflush(nullptr);
  std::exit(-1);
}
