#include "core/openmp_wait.h"

#include <cstdlib>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace talvix::openmp_wait {
namespace {

constexpr const char* SPIN_COUNT = "GOMP_SPINCOUNT";
constexpr const char* SHORT_SPIN = "10000";
// Marks the program started again, which must not start itself once more.
constexpr const char* RESTARTED = "TALVIX_OPENMP_WAIT_SET";

}  // namespace

std::vector<std::pair<std::string, std::string>> missing_settings(const std::function<const char*(const char*)>& lookup) {
  for (const char* chosen : {SPIN_COUNT, "OMP_WAIT_POLICY", RESTARTED}) {
    if (lookup(chosen)) return {};
  }
  return {{SPIN_COUNT, SHORT_SPIN}, {RESTARTED, "1"}};
}

void adopt(char** argv) {
#if defined(__linux__)
  if (std::getenv(RESTARTED)) {
    ::unsetenv(RESTARTED);
    ::unsetenv(SPIN_COUNT);
    return;
  }
  const auto settings = missing_settings([](const char* name) { return std::getenv(name); });
  if (settings.empty()) return;
  for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 1);
  ::execv("/proc/self/exe", argv);
  for (const auto& [name, value] : settings) ::unsetenv(name.c_str());  // could not start again: go on as we are
#else
  (void)argv;  // ggml's CPU backend uses OpenMP only in Linux builds
#endif
}

}  // namespace talvix::openmp_wait
