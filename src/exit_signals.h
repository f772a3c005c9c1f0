#pragma once
// Turns Ctrl+C (SIGINT) and termination requests (SIGTERM, as at logout) into calls on the UI
// thread, where it is safe to end the event loop and log.

#include <functional>

namespace talvix {

// `on_signal(interrupted)` runs on the UI thread: true for SIGINT, false for SIGTERM. Needs the
// QApplication; call once.
void watch_exit_signals(std::function<void(bool interrupted)> on_signal);

}  // namespace talvix
