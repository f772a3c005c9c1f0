#pragma once
// libgomp, the OpenMP runtime ggml's CPU backend runs on, reads its settings once, while the
// program loads. By default a thread that reaches one of ggml's barriers first spins for some
// 300,000 rounds before it sleeps; on a machine where anything else runs, the thread it waits
// for is often not running, the spinning takes the processor from it, and a transcription of a
// second takes ten. A short spin costs an idle machine little (bench_transcriber measures both).
// And no more threads than the machine has cores: whisper.cpp gives the voice-activity detector
// it runs before a transcription four threads whatever it is told, and on two cores that pass
// took 0.4 s instead of 20 ms.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvix::openmp_wait {

// The settings to add to an environment that `lookup` reads, on a machine with `cores` usable
// cores: none that the user chose themselves.
std::vector<std::pair<std::string, std::string>> missing_settings(const std::function<const char*(const char*)>& lookup,
                                                                  int cores);

// First thing in main: when settings are missing, starts this program again with them (returns
// only when that cannot be done); in the program so started, takes them out of the environment
// again, so that the programs it starts do not inherit them.
void adopt(char** argv);

}  // namespace talvix::openmp_wait
