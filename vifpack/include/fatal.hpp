// fatal: the way library code gives up on a fault of the calling program that
// no status can report sensibly (a null pointer where the contract forbids
// one, an option defined twice, a table too short for the options it must
// hold); anything the user's input or files can cause is reported as a status
// instead. The fault is thrown as a FatalError, so that a library call never
// ends the process that made it: the program turns it into its exit status
// and message, the Python module into an exception of its own.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

class FatalError : public std::runtime_error {
public:
  // Exit status of a program that ends on the fault (-1 as an exit status).
  static constexpr int ExitStatus = 255;

  FatalError(std::FILE* stream, std::string message)
      : std::runtime_error(message), stream_(stream) {}

  // The stream the message belongs on (stdout or stderr): what() holds the
  // message as printed, newline included.
  std::FILE* stream() const noexcept { return stream_; }
  int status() const noexcept { return ExitStatus; }

  // Prints the message to its stream and flushes every stream: what a
  // program does before it exits with status().
  void report() const;

private:
  std::FILE* stream_;
};

// Formats the message (printf format, no newline added) and throws it as a
// FatalError bound for the stream.
[[noreturn]] void fatal_exit(std::FILE* to, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
