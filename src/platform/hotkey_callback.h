#pragma once
// What a hotkey callback throws must not end the listener's thread (no later press would be
// heard): it is logged under the listener's logger and the listener goes on. No callback: nothing.

#include "platform/base.h"

namespace talvix::platform {

void run_hotkey_callback(const HotkeyListener::Callback& callback, const char* logger_name);

}  // namespace talvix::platform
