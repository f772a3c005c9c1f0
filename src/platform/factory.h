#pragma once
// The platform layer's entry points: each call makes a new object for the system the program
// was built for (Windows, macOS, or the Linux implementation on every other system).

#include <memory>
#include <string>

#include "platform/base.h"

namespace talvix::platform {

std::unique_ptr<WindowManager> get_window_manager();
std::unique_ptr<TextInjector> get_text_injector();
// `mode` "toggle" gives a toggle listener; any other value gives push-to-talk.
std::unique_ptr<HotkeyListener> get_hotkey_listener(const std::string& mode = "toggle");

}  // namespace talvix::platform
