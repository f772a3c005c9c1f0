#include "core/cpu_threads.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

namespace talvix::cpu_threads {
namespace {

constexpr int MAX_THREADS = 8;
constexpr int LOOKS = 3;
constexpr auto BETWEEN_LOOKS = std::chrono::microseconds(500);

#if defined(__linux__)
// The kernel's count of runnable threads at this instant, the caller included; -1 if unknown.
int runnable_now() {
  std::ifstream stat("/proc/stat");
  std::string key;
  while (stat >> key) {
    if (key == "procs_running") {
      int count = -1;
      stat >> count;
      return count;
    }
    stat.ignore(1 << 20, '\n');
  }
  return -1;
}
#endif

}  // namespace

int usable_cores() {
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  // Cores rather than hardware threads: two of ggml's threads on one core slow each other down.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    std::set<std::pair<std::string, std::string>> distinct;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
      std::string package, core;
      std::ifstream(topology + "physical_package_id") >> package;
      std::ifstream(topology + "core_id") >> core;
      if (core.empty()) distinct.emplace("cpu", std::to_string(cpu));  // no topology: count the CPU
      else distinct.emplace(package, core);
    }
    if (!distinct.empty()) cores = static_cast<unsigned>(distinct.size());
  }
#endif
  return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(MAX_THREADS)));
}

int for_free_cores(int cores, int busy_elsewhere) {
  return std::clamp(cores - std::max(busy_elsewhere, 0), 1, std::max(cores, 1));
}

int busy_elsewhere() {
#if defined(__linux__)
  int fewest = -1;
  for (int look = 0; look < LOOKS; ++look) {
    if (look > 0) std::this_thread::sleep_for(BETWEEN_LOOKS);
    const int runnable = runnable_now();
    if (runnable < 0) return 0;
    fewest = fewest < 0 ? runnable : std::min(fewest, runnable);
  }
  return std::max(fewest - 1, 0);
#else
  return 0;
#endif
}

int for_transcription() { return for_free_cores(usable_cores(), busy_elsewhere()); }

}  // namespace talvix::cpu_threads
