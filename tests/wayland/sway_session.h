#pragma once
// A private headless sway (a wlroots compositor) for tests and benchmarks, with a runtime
// directory of its own. The constructor points this process at it (XDG_RUNTIME_DIR,
// WAYLAND_DISPLAY; DISPLAY unset), so that Wayland clients started afterwards land there. It
// ends with this object, and with the process should that crash.

#include <filesystem>
#include <optional>
#include <string>

#include "compositor_process.h"
#include "test_support.h"

namespace talvix::testing {

class SwaySession {
 public:
  // Starts sway with `config` (sway configuration text) and waits until it accepts clients.
  // Throws std::runtime_error when it does not start (no sway, running as root, ...).
  explicit SwaySession(const std::string& config = "");

  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }

 private:
  TempDir runtime_;
  std::optional<CompositorProcess> sway_;
};

}  // namespace talvix::testing
