#pragma once
// The Windows layer's log lines. The layer has no toolkit and no logging library of its own, so
// that it builds and runs alone under Wine; the program hands it a sink that writes to the
// program's log under the module name "talvix.platform.windows". Without one, lines go to
// standard error.

#include <cstdint>
#include <functional>
#include <string>

namespace talvix::platform::win32 {

enum class LogLevel { Debug, Info, Warning, Error };

using LogSink = std::function<void(LogLevel level, const std::string& message)>;

// Replaces the sink; an empty one restores standard error. Not for use while other threads log.
void set_log_sink(LogSink sink);

void log(LogLevel level, const std::string& message);

// "0x4006": lower-case hexadecimal, as the log lines show codes and handles.
std::string hex(std::uintptr_t value);

}  // namespace talvix::platform::win32
