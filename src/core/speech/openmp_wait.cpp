#include "core/speech/openmp_wait.h"

#include <cstdlib>
#include <sstream>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "core/speech/cpu_threads.h"

namespace talvix::openmp_wait {
namespace {

constexpr const char* SPIN_COUNT = "GOMP_SPINCOUNT";
constexpr const char* SHORT_SPIN = "10000";
constexpr const char* THREAD_LIMIT = "OMP_THREAD_LIMIT";
// Marks the program started again, which must not start itself once more; its value names the
// settings it added, which the program so started takes out again.
constexpr const char* RESTARTED = "TALVIX_OPENMP_WAIT_SET";

}  // namespace

std::vector<std::pair<std::string, std::string>> missing_settings(const std::function<const char*(const char*)>& lookup,
                                                                  int cores) {
  if (lookup(RESTARTED)) return {};
  std::vector<std::pair<std::string, std::string>> settings;
  if (!lookup(SPIN_COUNT) && !lookup("OMP_WAIT_POLICY")) settings.emplace_back(SPIN_COUNT, SHORT_SPIN);
  if (!lookup(THREAD_LIMIT)) settings.emplace_back(THREAD_LIMIT, std::to_string(cores));
  if (settings.empty()) return {};
  std::string added;
  for (const auto& [name, value] : settings) added += (added.empty() ? "" : ",") + name;
  settings.emplace_back(RESTARTED, added);
  return settings;
}

void adopt(char** argv) {
#if defined(__linux__)
  if (const char* added = std::getenv(RESTARTED)) {
    std::istringstream names{std::string(added)};
    for (std::string name; std::getline(names, name, ',');) ::unsetenv(name.c_str());
    ::unsetenv(RESTARTED);
    return;
  }
  const auto settings =
      missing_settings([](const char* name) { return std::getenv(name); }, cpu_threads::usable_cores());
  if (settings.empty()) return;
  for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 1);
  ::execv("/proc/self/exe", argv);
  for (const auto& [name, value] : settings) ::unsetenv(name.c_str());  // could not start again: go on as we are
#else
  (void)argv;  // ggml's CPU backend uses OpenMP only in Linux builds
#endif
}

}  // namespace talvix::openmp_wait
