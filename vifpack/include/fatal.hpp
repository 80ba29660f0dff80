// fatal: the one way library code ends the process. It is kept for faults of
// the calling program that no status can report sensibly (a null pointer
// where the contract forbids one, an option defined twice, a table too short
// for the options it must hold); anything the user's input or files can
// cause is reported as a status instead. Tests observe it as an exit with
// status 255 and the message on the chosen stream.
#pragma once

#include <cstdio>

// Prints the message (printf format, no newline added) to the stream,
// flushes every stream and ends the process with status -1.
[[noreturn]] void fatal_exit(std::FILE* to, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
