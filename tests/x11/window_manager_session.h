#pragma once
// A window manager (openbox) on the current DISPLAY, for tests whose subject behaves
// differently once a window manager decides about focus and stacking. It ends with this object,
// and with the process should that crash.

#include <sys/types.h>

#include "test_support.h"

namespace talvix::testing {

class WindowManagerSession {
 public:
  // Starts openbox and waits until it manages the screen; throws std::runtime_error on failure.
  WindowManagerSession();
  ~WindowManagerSession();
  WindowManagerSession(const WindowManagerSession&) = delete;
  WindowManagerSession& operator=(const WindowManagerSession&) = delete;

 private:
  TempDir home_;  // openbox keeps its session files and log here, not in the user's home
  pid_t pid_ = -1;
};

}  // namespace talvix::testing
