#pragma once
// The floating widget's window behaviour on Windows, on the native handle alone: it is never
// activated (a click leaves the keyboard focus where the user dictates), stays out of the
// taskbar and Alt+Tab, stays above ordinary windows, and has rounded corners.

#include <windows.h>

namespace talvix::platform::win32 {

// The top-level frame of a toolkit's native window: its parent, or itself when it has none.
HWND frame_window(HWND native);

// Adds WS_EX_NOACTIVATE and WS_EX_TOOLWINDOW. Throws std::runtime_error when the style cannot
// be set.
void apply_no_activate(HWND window);

// Puts the window at the top of the topmost band again, without activating, moving or sizing
// it: other topmost windows (the taskbar, a video player) may have covered it since.
void reassert_topmost(HWND window);

// Clips the window to a rectangle inset by 2 pixels with corners of `radius` pixels; replaces
// the previous region. Throws std::runtime_error on failure.
void apply_round_region(HWND window, int radius);

// Gives the keyboard focus back to `window`, the one that had it before a dialog of ours took
// it; nothing when it is gone. Allowed while this program is in the foreground, as it is while
// its dialog closes; a refusal is logged.
void give_focus_back(HWND window);

}  // namespace talvix::platform::win32
