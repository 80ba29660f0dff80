// fatal: faults of the calling program, thrown as FatalError.
#include "fatal.hpp"

#include <cstdarg>
#include <vector>

// Writes the whole message to the stream given at construction; fflush(nullptr) then flushes every
// open output stream, not only that one.
void FatalError::report() const {
  std::fputs(what(), stream_);
  std::fflush(nullptr);
}

// Never returns: it always throws. The length pass consumes args, so the copy again feeds the
// second pass; a failed or empty format gives an empty message.
void fatal_exit(std::FILE* to, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message;
  if (length > 0) {
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    message.assign(text.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  throw FatalError(to, std::move(message));
}
