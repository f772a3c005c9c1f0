#pragma once
// The platform layer on macOS: Quartz event taps for the hotkey, the clipboard and a posted
// Cmd+V for the text, Qt's window flags for the widget.

#include "platform/base.h"
#include "platform/macos/hotkey_listener.h"
#include "platform/macos/text_injector.h"

namespace talvix::platform {

// Topmost, and a non-activating utility panel that never takes the focus.
class MacOSWindowManager final : public WindowManager {
 public:
  void apply_always_on_top(QWidget* window) override;
  void apply_no_focus_steal(QWidget* window) override;
  void apply_rounded_corners(QWidget* window, int radius) override;
};

}  // namespace talvix::platform
