#pragma once

#include <stdexcept>
#include <string>

namespace talvix::platform::win32 {

// `what` with the calling thread's last Win32 error code: "cannot open the clipboard (error 5)".
std::runtime_error system_error(const std::string& what);

}  // namespace talvix::platform::win32
