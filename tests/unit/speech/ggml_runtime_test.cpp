#include "core/speech/ggml_runtime.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace talvix::ggml_runtime {
namespace {

TEST(GgmlRuntimeTest, ABackendLibraryIsFoundByItsNameInAnyDirectory) {
  testing::TempDir first;
  testing::TempDir second;
#if defined(_WIN32)
  const std::string prefix = "ggml-", suffix = ".dll";
#else
  const std::string prefix = "libggml-", suffix = ".so";
#endif
  testing::write_text(first.path() / (prefix + "cpu-haswell" + suffix), "");
  testing::write_text(first.path() / (prefix + "cudart-notes.txt"), "");
  testing::write_text(second.path() / (prefix + "vulkan" + suffix), "");

  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"cpu", true},      // a variant of the backend
      {"vulkan", true},   // in the second directory
      {"cuda", false},    // only a longer name and a file of another kind begin with it
      {"cudart", false},  // not a library
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_backend_library_in(c.name, {first.path(), second.path()}), c.found) << c.name;
  }
  EXPECT_FALSE(_backend_library_in("vulkan", {first.path(), first.path() / "missing"}));
}

TEST(GgmlRuntimeTest, TheCpuBackendIsFoundWhereGgmlLoadedItFrom) {
  // Wherever this ggml keeps its backends, the CPU one is among them and has loaded.
  EXPECT_TRUE(backend_library_installed("cpu"));
}

}  // namespace
}  // namespace talvix::ggml_runtime
