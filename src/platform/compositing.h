#pragma once
// Whether the desktop blends a window's see-through pixels with what lies behind it. On X11 that
// takes a running compositing manager; without one those pixels show black, so a window that
// wants round corners must be cut to shape instead.

namespace talvix::platform {

// Asked anew on every call: a compositing manager can start or stop at any time. Needs the
// application object.
bool translucent_windows_supported();

}  // namespace talvix::platform
