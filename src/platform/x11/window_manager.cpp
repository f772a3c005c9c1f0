#include <exception>

#include "core/base/log.h"
#include "platform/window_flags.h"
#include "platform/x11/platform.h"

namespace talvix::platform {

void LinuxWindowManager::apply_always_on_top(QWidget* window) { set_stays_on_top(window); }

void LinuxWindowManager::apply_no_focus_steal(QWidget* window) {
  try {
    make_non_activating_utility(window);
  } catch (const std::exception& e) {
    log::get("talvix.platform.x11")->warn("apply_no_focus_steal failed: {}", e.what());
  }
}

void LinuxWindowManager::apply_rounded_corners(QWidget*, int) {}

}  // namespace talvix::platform
