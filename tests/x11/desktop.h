#pragma once
// A private X desktop as a user's session has one: Xvfb with a window manager (openbox). It is
// made this process's display, so every window and every child process started afterwards
// lands there. Both servers end with this object.

#include <optional>

#include "window_manager_session.h"
#include "xvfb_server.h"

namespace talvix::testing {

class Desktop {
 public:
  // Throws std::runtime_error when either server does not start.
  Desktop();

 private:
  XvfbServer xvfb_;
  std::optional<WindowManagerSession> window_manager_;  // started once DISPLAY names the server
};

}  // namespace talvix::testing
