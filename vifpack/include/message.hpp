// message: the one sink of the libraries' messages. Errors, warnings and notes
// that a routine reports on its way (besides its status) go through
// message_printf; by default they are written to standard error as before, so
// a program prints them. A host that wants them elsewhere (the Python module
// turns them into warnings and exception details) installs its own sink.
#pragma once

#include <cstdarg>
#include <functional>
#include <string_view>

enum class MessageLevel { Error, Warning, Info };

// Receives one message: its whole text, line breaks included, as the default
// sink would print it. Called with a lock held: a sink must not print through
// message_printf itself.
using MessageSink = std::function<void(MessageLevel level, std::string_view text)>;

// Installs sink for every thread (an empty function: standard error again)
// and returns the one it replaces.
MessageSink message_set_sink(MessageSink sink);

// Installs sink for the messages reported on the calling thread, in front of
// the one of every thread (an empty function removes it), and returns the one
// it replaces: a caller collects the messages of its own calls apart from
// those of other threads. The parallel loops of workers.hpp hand it on to
// their threads, so it may be called from several threads at once, without
// a lock held.
MessageSink message_set_thread_sink(MessageSink sink);
// The calling thread's own sink (empty when it has none).
const MessageSink& message_thread_sink();

// Formats one message (printf format, no line break added) and hands it to the sink.
void message_printf(MessageLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void message_vprintf(MessageLevel level, const char* format, va_list args);
