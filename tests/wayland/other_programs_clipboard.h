#pragma once
// The Wayland clipboard as other programs use it, through wl-clipboard's wl-copy and wl-paste.

#include <optional>
#include <string>

namespace talvix::testing {

// What another program pastes: wl-paste's output for `type`, or nothing when it fails.
std::optional<std::string> paste_elsewhere(const char* type = "text/plain;charset=utf-8");

// Another program copying `data` (wl-copy stays behind to serve it until the clipboard changes).
// Throws std::runtime_error when wl-copy fails.
void copy_elsewhere(const std::string& data, const char* type = "text/plain;charset=utf-8");

}  // namespace talvix::testing
