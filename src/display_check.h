#pragma once
// Qt ends the process with abort() when its platform plugin cannot reach the display server.
// The start-up asks the display server itself first, so that it can fail like any other
// start-up: with a reason and exit status 1.

#include <optional>
#include <string>

namespace talvix {

// Why none of the platforms Qt will try (QT_QPA_PLATFORM, or its default) can reach a display
// server; nothing when one can, or when one of them needs none or is not one this check knows.
std::optional<std::string> display_problem();

// In a Wayland session the widget stays an X11 window through XWayland, where it stays on top
// and never takes the focus; a native Wayland window can promise neither. Sets Qt's platform
// to xcb there unless the user chose one (QT_QPA_PLATFORM); without XWayland, logs what works.
// Call before the application object exists.
void prefer_xwayland();

}  // namespace talvix
