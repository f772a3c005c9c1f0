/*
 * Turns GetLastError() into an exception; call it right after the failing API call.
 */
#include "platform/windows/system_error.h"

#include <windows.h>

namespace talvix::platform::win32 {

std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

}  // namespace talvix::platform::win32
