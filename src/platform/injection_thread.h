#pragma once
// Text injections run one at a time on a single background thread, whichever thread asks for
// them: the clipboard belongs to the whole desktop, so two injections must never interleave
// their save and restore.

#include <functional>

namespace talvix::platform {

// Runs `job` on the injection thread after the jobs before it. A caller on any other thread
// than the UI thread waits for it, and what it throws is rethrown there. On the UI thread the
// call returns at once and a failure is logged: the UI never waits, and the job itself needs
// the UI thread to serve the clipboard meanwhile.
void run_injection(std::function<void()> job);

// True when no injection is waiting or running.
bool injection_idle();

}  // namespace talvix::platform
