/*
 * Runs missing_settings over a table of environments and compares the variables it would add with
 * the expected ones. The second argument, 2, comes back as the value of OMP_THREAD_LIMIT.
 */
#include "core/speech/openmp_wait.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace talvix {
namespace {

using Environment = std::map<std::string, std::string>;

TEST(OpenmpWait, ShortSpinAndAThreadPerCoreUnlessTheUserChoseTheirOwn) {
  struct Case {
    Environment environment;
    // The exact result: a variable the user has set must not appear, and TALVIX_OPENMP_WAIT_SET
    // lists the names that were added, joined by commas.
    Environment added;
  };
  const Case cases[] = {
      {{},
       {{"GOMP_SPINCOUNT", "10000"},
        {"OMP_THREAD_LIMIT", "2"},
        {"TALVIX_OPENMP_WAIT_SET", "GOMP_SPINCOUNT,OMP_THREAD_LIMIT"}}},
      {{{"OMP_NUM_THREADS", "4"}},
       {{"GOMP_SPINCOUNT", "10000"},
        {"OMP_THREAD_LIMIT", "2"},
        {"TALVIX_OPENMP_WAIT_SET", "GOMP_SPINCOUNT,OMP_THREAD_LIMIT"}}},
      {{{"GOMP_SPINCOUNT", "300000"}}, {{"OMP_THREAD_LIMIT", "2"}, {"TALVIX_OPENMP_WAIT_SET", "OMP_THREAD_LIMIT"}}},
      {{{"OMP_WAIT_POLICY", "ACTIVE"}}, {{"OMP_THREAD_LIMIT", "2"}, {"TALVIX_OPENMP_WAIT_SET", "OMP_THREAD_LIMIT"}}},
      {{{"OMP_THREAD_LIMIT", "8"}}, {{"GOMP_SPINCOUNT", "10000"}, {"TALVIX_OPENMP_WAIT_SET", "GOMP_SPINCOUNT"}}},
      {{{"OMP_WAIT_POLICY", "PASSIVE"}, {"OMP_THREAD_LIMIT", "8"}}, {}},
      {{{"TALVIX_OPENMP_WAIT_SET", "GOMP_SPINCOUNT"}}, {}},  // already started again: never a second time
  };
  for (const auto& c : cases) {
    // Gives nullptr for a name that is not set, as getenv does.
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    const auto settings = openmp_wait::missing_settings(lookup, 2);
    // Copying into a map makes the comparison independent of the order in which the settings come
    // back.
    EXPECT_EQ(Environment(settings.begin(), settings.end()), c.added) << ::testing::PrintToString(c.environment);
  }
}

}  // namespace
}  // namespace talvix
