/*
 * Tests the per-user directory that holds the CUDA libraries: where it lies, when it counts as
 * installed, how it is removed and how it reaches LD_LIBRARY_PATH. The fixture points
 * XDG_CACHE_HOME into a temporary directory, so cache_dir() resolves there and a test starts with
 * nothing installed. Short text files stand in for the libraries, which is enough because
 * is_installed() accepts them by name and file type.
 */
#include "core/speech/gpu/gpu_runtime_cache.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/speech/gpu/cuda_library_path.h"
#include "test_support.h"

namespace talvix::gpu_runtime_cache {
namespace {

namespace fs = std::filesystem;

class GpuRuntimeCacheTest : public ::testing::Test {
 protected:
  void put(const std::string& name) {
    fs::create_directories(cache_dir());
    testing::write_text(cache_dir() / name, name == MARKER_FILENAME ? "ok" : "library");
  }

  testing::TempDir dir;
  // Must follow dir: members are built in declaration order, and this initializer needs the
  // directory's path.
  testing::ScopedEnv cache{"XDG_CACHE_HOME", dir.path().string()};
};

TEST_F(GpuRuntimeCacheTest, LivesInTheUserCacheAndCreatesNothing) {
  EXPECT_EQ(cache_dir(), dir.path() / "Talvix" / "cuda");
  EXPECT_FALSE(fs::exists(cache_dir()));
  EXPECT_FALSE(is_installed());
}

TEST_F(GpuRuntimeCacheTest, AnInstallationNeedsTheMarkerAndEveryCriticalLibrary) {
  put("libcublas.so.12");
  put("libcublasLt.so.12");
  put("libcudart.so.12");
  EXPECT_FALSE(is_installed(System::Linux)) << "libraries without the marker";

  put(MARKER_FILENAME);
  EXPECT_TRUE(is_installed(System::Linux));
  EXPECT_FALSE(is_installed(System::Other)) << "no CUDA on other systems, whatever the directory holds";
  EXPECT_FALSE(is_installed(System::Windows)) << "the Windows libraries are not there";

  // The marker and two libraries remain, so this shows that the marker alone does not vouch for
  // the rest.
  fs::remove(cache_dir() / "libcudart.so.12");
  EXPECT_FALSE(is_installed(System::Linux)) << "a library deleted by hand";

  // libcudart.so.12 is put back below, which leaves the directory in place of libcublas.so.12 as
  // the only thing wrong.
  fs::remove(cache_dir() / "libcublas.so.12");
  fs::create_directory(cache_dir() / "libcublas.so.12");
  put("libcudart.so.12");
  EXPECT_FALSE(is_installed(System::Linux)) << "a directory is no library";
}

TEST_F(GpuRuntimeCacheTest, UninstallRemovesEverythingAndToleratesAMissingDirectory) {
  put(MARKER_FILENAME);
  put("libcublas.so.12");
  uninstall();
  EXPECT_FALSE(fs::exists(cache_dir()));
  // The directory is already gone here; an exception from this second call would fail the test.
  uninstall();
}

TEST(CriticalLibrariesTest, FollowWhatTheCudaBackendLoads) {
  EXPECT_EQ(_critical_libs(System::Linux),
            (std::vector<std::string>{"libcublas.so.12", "libcublasLt.so.12", "libcudart.so.12"}));
  EXPECT_EQ(_critical_libs(System::Windows),
            (std::vector<std::string>{"cublas64_12.dll", "cublasLt64_12.dll", "cudart64_12.dll"}));
  EXPECT_TRUE(_critical_libs(System::Other).empty());
}

#if defined(__linux__)
TEST_F(GpuRuntimeCacheTest, TheCacheAndPackagedLibrariesGoInFrontOfTheLibraryPath) {
  testing::ScopedEnv path{"LD_LIBRARY_PATH", "/opt/previous"};
  testing::LogCapture captured("talvix.core.transcriber");
  log::setup_logging(true);
  const fs::path root = dir.path() / "program";
  fs::create_directories(root / "nvidia" / "cublas" / "lib");
  // Has no lib subdirectory, so it adds nothing: the two directories counted in the log are
  // cublas/lib and the cache.
  fs::create_directories(root / "nvidia" / "not-a-library-package");
  put(MARKER_FILENAME);
  put("libcudart.so.12");  // not a real library: loading it fails quietly

  _add_cuda_dll_dirs({root});
  log::setup_logging(false);

  // Packaged libraries come first, then the cache, and the value set before stays at the end.
  const std::string expected = (root / "nvidia" / "cublas" / "lib").string() + ":" + cache_dir().string() + ":/opt/previous";
  EXPECT_EQ(std::getenv("LD_LIBRARY_PATH"), expected);
  EXPECT_NE(captured.text().find("[debug] Added 2 CUDA lib dir(s) to LD_LIBRARY_PATH"), std::string::npos) << captured.text();
  EXPECT_NE(captured.text().find("[debug] Cannot preload"), std::string::npos) << captured.text();
}
#endif

}  // namespace
}  // namespace talvix::gpu_runtime_cache
