/*
 * Forwards window requests to the shared Qt flag helpers and, on Apple builds, to the AppKit panel
 * call.
 */
#include <exception>

#include "core/base/log.h"
#include "platform/macos/platform.h"
#include "platform/window_flags.h"
#if defined(__APPLE__)
#include "platform/macos/nonactivating_panel.h"
#endif

namespace talvix::platform {

void MacOSWindowManager::apply_always_on_top(QWidget* window) { set_stays_on_top(window); }

void MacOSWindowManager::apply_no_focus_steal(QWidget* window) {
  try {
    make_non_activating_utility(window);
#if defined(__APPLE__)
    // Throws when no panel is behind the window; the catch logs that, and the flags set above stay
    // in place.
    mac::make_panel_non_activating(window);
#endif
  } catch (const std::exception& e) {
    log::get("talvix.platform.macos")->warn("apply_no_focus_steal failed: {}", e.what());
  }
}

void MacOSWindowManager::apply_rounded_corners(QWidget*, int) {}

}  // namespace talvix::platform
