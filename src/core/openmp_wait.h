#pragma once
// libgomp, the OpenMP runtime ggml's CPU backend runs on, reads its settings once, while the
// program loads. By default a thread that reaches one of ggml's barriers first spins for some
// 300,000 rounds before it sleeps; on a machine where anything else runs, the thread it waits
// for is often not running, the spinning takes the processor from it, and a transcription of a
// second takes ten. A short spin costs an idle machine little (bench_transcriber measures both).

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvix::openmp_wait {

// The settings to add to an environment that `lookup` reads: none when the user chose OpenMP's
// waiting themselves.
std::vector<std::pair<std::string, std::string>> missing_settings(const std::function<const char*(const char*)>& lookup);

// First thing in main: when settings are missing, starts this program again with them (returns
// only when that cannot be done); in the program so started, takes them out of the environment
// again, so that the programs it starts do not inherit them.
void adopt(char** argv);

}  // namespace talvix::openmp_wait
