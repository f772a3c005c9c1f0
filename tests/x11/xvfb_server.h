#pragma once
// A private X server (Xvfb) on a display number of its own, for tests and benchmarks that need
// a real X server. It ends with this object, and with the process should that crash.

#include <sys/types.h>

#include <string>

namespace talvix::testing {

class XvfbServer {
 public:
  // Starts Xvfb and waits until it accepts connections; throws std::runtime_error on failure.
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace talvix::testing
