/*
 * Passes each log line to the installed sink or, while there is none, prints it to standard error
 * under a mutex. The sink runs outside that mutex.
 */
#include "platform/windows/log_sink.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace talvix::platform::win32 {
namespace {

LogSink& sink() {
  static LogSink instance;
  return instance;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
  }
  return "?";
}

}  // namespace

void set_log_sink(LogSink new_sink) { sink() = std::move(new_sink); }

void log(LogLevel level, const std::string& message) {
  if (sink()) {
    sink()(level, message);
    return;
  }
  // Lines of several threads must not interleave.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "[%s] talvix.platform.windows: %s\n", level_name(level), message.c_str());
}

std::string hex(std::uintptr_t value) {
  // Room for "0x", two digits per byte and the terminating null: with an 8-byte value, 2 + 16 + 1
  // = 19 characters.
  char text[2 + 2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace talvix::platform::win32
