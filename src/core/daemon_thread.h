#pragma once
// Background work that must never hold up the process's exit.

#include <functional>
#include <string>

namespace talvix {

// Starts `work` on a detached thread carrying `name` (cut to the 15 characters the system
// keeps). Exceptions escaping `work` are logged, never propagated.
void start_daemon_thread(const std::string& name, std::function<void()> work);

}  // namespace talvix
