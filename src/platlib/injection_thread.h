#pragma once
// Text injections run one at a time on a single background thread, whichever thread asks for
// them: the clipboard belongs to the whole desktop, so two injections must never interleave
// their save and restore.

#include <functional>

namespace talvix::platlib {

// Runs `job` on the injection thread after the jobs before it and waits for it; rethrows what
// it throws. A caller on the UI thread keeps serving that thread's events (user input excepted)
// while it waits: the job needs the UI thread for the clipboard, and the clipboard's owner must
// answer the paste requests of other applications.
void run_injection(const std::function<void()>& job);

}  // namespace talvix::platlib
