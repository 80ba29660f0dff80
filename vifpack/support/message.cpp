// message: the sink of the libraries' messages (standard error unless a host
// installs another).
#include "message.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

MessageSink& installed_sink() {
  static MessageSink sink;
  return sink;
}

// A sink of this thread alone; when set, message_vprintf uses it ahead of the installed sink and
// without taking the mutex.
thread_local MessageSink thread_sink;

} // namespace

MessageSink message_set_sink(MessageSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  // Returns the sink it replaces, so a caller can put it back later.
  return std::exchange(installed_sink(), std::move(sink));
}

MessageSink message_set_thread_sink(MessageSink sink) {
  return std::exchange(thread_sink, std::move(sink));
}

const MessageSink& message_thread_sink() {
  return thread_sink;
}

void message_vprintf(MessageLevel level, const char* format, va_list args) {
  va_list counting;
  va_copy(counting, args);
  // The length is measured on a copy, because this pass consumes its va_list and args is still
  // needed for the real write.
  const int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  // A format error drops the message.
  if (length < 0) return;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  // Removes the terminator vsnprintf wrote, so text holds exactly length characters.
  text.pop_back();
  if (thread_sink) {
    thread_sink(level, text);
    return;
  }
  std::lock_guard<std::mutex> lock(sink_mutex());
  if (const MessageSink& sink = installed_sink()) {
    sink(level, text);
    return;
  }
  // With neither sink set, text goes to standard error, still under the mutex.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void message_printf(MessageLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  message_vprintf(level, format, args);
  va_end(args);
}
