#pragma once
// The application's main thread owns the toolkit's objects (the clipboard among them); work on
// them from another thread is handed over and waited for.

#include <functional>

namespace talvix::platform {

// True on the thread of the application object.
bool on_ui_thread();

// Runs `work` on the application's thread and waits for it; runs it directly when called there.
// Rethrows what `work` throws. Throws std::runtime_error when there is no application object,
// or when its thread does not take the work within two seconds (its event loop has ended);
// `work` then never runs.
void run_on_ui_thread(const std::function<void()>& work);

}  // namespace talvix::platform
