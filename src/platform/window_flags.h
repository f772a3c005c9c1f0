#pragma once
// The floating widget's window hints that Qt itself carries out on X11 and macOS alike.

class QWidget;

namespace talvix::platform {

// Above all ordinary windows (Qt::WindowStaysOnTopHint). Throws std::invalid_argument for no
// window.
void set_stays_on_top(QWidget* window);

// A utility window (Qt::Tool) that showing or clicking never activates. Throws
// std::invalid_argument for no window.
void make_non_activating_utility(QWidget* window);

}  // namespace talvix::platform
