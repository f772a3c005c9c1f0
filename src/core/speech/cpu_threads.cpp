#include "core/speech/cpu_threads.h"

#include <algorithm>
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

}  // namespace talvix::cpu_threads
