#pragma once
// Qt makes a Qt::Tool window an NSPanel, but one that still activates the program when clicked,
// which takes the focus from the application being dictated into. Marking the panel
// non-activating is one AppKit call with no Qt equivalent: nonactivating_panel.mm, built on
// macOS only.

class QWidget;

namespace talvix::platform::mac {

// Throws std::runtime_error when the window's native view has no panel behind it.
void make_panel_non_activating(QWidget* window);

}  // namespace talvix::platform::mac
