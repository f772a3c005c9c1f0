#pragma once
// A Wayland compositor started by a test in a runtime directory of the test's. Once it accepts
// clients, this process is pointed at it (XDG_RUNTIME_DIR, WAYLAND_DISPLAY; DISPLAY unset), so
// that Wayland clients started afterwards land there. It ends with this object, and with the
// process should that crash.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace talvix::testing {

class CompositorProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Runs `command` (the program first) with `environment` set or, for an entry without a value,
  // unset, and waits until a Wayland socket appears in `runtime_dir`, which only its owner may
  // enter. The output goes to NAME.log there. Throws std::runtime_error, with the end of that
  // log, when it does not start.
  CompositorProcess(const std::filesystem::path& runtime_dir, const std::string& name,
                    const std::vector<std::string>& command, const Environment& environment);
  ~CompositorProcess();
  CompositorProcess(const CompositorProcess&) = delete;
  CompositorProcess& operator=(const CompositorProcess&) = delete;

  const std::string& socket() const { return socket_; }

 private:
  pid_t pid_ = -1;
  std::string socket_;
  std::optional<ScopedEnv> runtime_env_;
  std::optional<ScopedEnv> display_env_;
  std::optional<ScopedEnv> x11_env_;
};

}  // namespace talvix::testing
