/*
 * Checks which environments make openmp_wait add settings of its own. Each case hands
 * missing_settings a lookup over a map in place of the real environment, so the result does not
 * depend on the machine that runs the test.
 */
#include "core/openmp_wait.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace talvix {
namespace {

TEST(OpenmpWait, ShortSpinUnlessTheUserChoseTheirOwn) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool adds_settings;
  };
  const Case cases[] = {
      {{}, true},
      {{{"OMP_NUM_THREADS", "4"}}, true},
      {{{"GOMP_SPINCOUNT", "300000"}}, false},
      {{{"OMP_WAIT_POLICY", "ACTIVE"}}, false},
      {{{"TALVIX_OPENMP_WAIT_SET", "1"}}, false},  // already started again: never a second time
  };
  for (const auto& c : cases) {
    // Follows getenv: null means the variable is not set. The pointer belongs to the case's map,
    // which outlives the call.
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    const auto settings = openmp_wait::missing_settings(lookup);
    EXPECT_EQ(!settings.empty(), c.adds_settings) << testing::PrintToString(c.environment);
    if (settings.empty()) continue;
    // Copied into a map so that the checks do not depend on the order of the settings.
    std::map<std::string, std::string> added(settings.begin(), settings.end());
    EXPECT_TRUE(added.contains("GOMP_SPINCOUNT"));
    EXPECT_TRUE(added.contains("TALVIX_OPENMP_WAIT_SET"));
  }
}

}  // namespace
}  // namespace talvix
