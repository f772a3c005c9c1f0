#pragma once
// Without the Accessibility permission macOS shows a program no keys of other applications.
// When the hotkey cannot be watched, a native dialog (through osascript) tells the user where to
// grant it.

#include <chrono>
#include <string>

namespace talvix::platform {

// How long the dialog may wait for the user's "OK" before it is closed and the program goes on.
inline constexpr std::chrono::milliseconds ACCESSIBILITY_DIALOG_BOUND{30000};

// The AppleScript statement osascript runs: display dialog with the message, one "OK" button,
// the title and the caution icon. The message's line breaks are written as \n, which
// AppleScript turns into line breaks.
std::string accessibility_dialog_script();

// Shows the dialog and waits for it, at most `bound`. Never throws: when osascript cannot run or
// runs out of time (it is then ended), logs the warning "Could not show accessibility dialog: %s".
void _request_accessibility_permission(std::chrono::milliseconds bound = ACCESSIBILITY_DIALOG_BOUND);

}  // namespace talvix::platform
