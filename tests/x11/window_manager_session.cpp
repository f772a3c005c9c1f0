/*
 * Runs openbox as a child process and holds the constructor back until a window manager has
 * announced itself on the display. The child gets its own home and silent output before it becomes
 * openbox, while the parent polls the root window, watching for an early exit and a deadline. The
 * destructor ends the child and waits for it, before the temporary home is removed.
 */
#include "window_manager_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talvix::testing {
namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(20);

// EWMH: a running window manager names its check window on the root window.
bool window_manager_running() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display),
                                        XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                                        &type, &format, &count, &remaining, &data);
  // A missing property also returns Success, but with a count of 0.
  const bool running = status == Success && count == 1;
  if (data) XFree(data);
  XCloseDisplay(display);
  return running;
}

}  // namespace

WindowManagerSession::WindowManagerSession() {
  const std::string home = home_.path().string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Throwing keeps the destructor from running with -1, which kill() takes as every process it may
  // signal.
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (!window_manager_running()) {
    // Also catches a failed exec, where the child leaves with 127.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) throw std::runtime_error("openbox ended at start");
    // The destructor does not run when the constructor throws, so the child is ended and reaped
    // here.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("openbox did not start in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WindowManagerSession::~WindowManagerSession() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace talvix::testing
