/*
 * Writes the sway configuration into the private runtime directory, then starts the compositor
 * from it without real outputs, input devices or a GPU.
 */
#include "sway_session.h"

#include <unistd.h>

#include <stdexcept>

namespace talvix::testing {

SwaySession::SwaySession(const std::string& config) {
  if (::geteuid() == 0) throw std::runtime_error("sway refuses to run as root (run the test through tests/wayland/unprivileged)");
  const std::string config_path = (runtime_.path() / "sway.config").string();
  // The caller's text comes last, so it can build on the fixed output size.
  write_text(config_path, "output HEADLESS-1 resolution 1024x768\n" + config);
  sway_.emplace(runtime_.path(), "sway", std::vector<std::string>{"sway", "-c", config_path},
                CompositorProcess::Environment{{"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}});
}

}  // namespace talvix::testing
