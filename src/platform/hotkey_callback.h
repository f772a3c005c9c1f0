#pragma once
// What a hotkey callback throws must not end the listener's thread (no later press would be
// heard): it is logged under the listener's logger and the listener goes on. No callback: nothing.

#include "platform/base.h"
#include "platform/hotkeys.h"

namespace talvix::platform {

void run_hotkey_callback(const HotkeyListener::Callback& callback, const char* logger_name);

// Runs what a change of the tracked combination calls for: the press callback when it becomes
// held, the release callback when a push-to-talk combination is let go.
void report_combo_change(ComboTracker::Change change, bool push_to_talk, const HotkeyListener::Callback& on_press,
                         const HotkeyListener::Callback& on_release, const char* logger_name);

}  // namespace talvix::platform
