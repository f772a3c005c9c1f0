/*
 * Locates the per-user CUDA directory, decides from the files in it whether an installation is
 * complete, and deletes it.
 */
#include "core/speech/gpu/gpu_runtime_cache.h"

#include "core/base/paths.h"

namespace talvix::gpu_runtime_cache {

std::filesystem::path cache_dir() { return paths::user_cache_dir() / CACHE_SUBDIR; }

std::vector<std::string> _critical_libs(System system) {
  switch (system) {
    // cuBLAS loads cuBLASLt, so an installation without it cannot run.
    case System::Windows: return {"cublas64_12.dll", "cublasLt64_12.dll", "cudart64_12.dll"};
    case System::Linux: return {"libcublas.so.12", "libcublasLt.so.12", "libcudart.so.12"};
    case System::Other: return {};
  }
  return {};
}

bool is_installed(System system) {
  const auto libraries = _critical_libs(system);
  // An empty list must be refused here: the loop below would find nothing missing and the marker
  // alone would count as an installation.
  if (libraries.empty()) return false;
  const auto dir = cache_dir();
  std::error_code error;
  // With the error_code overload, a missing directory reads as not installed instead of throwing.
  if (!std::filesystem::is_regular_file(dir / MARKER_FILENAME, error)) return false;
  for (const auto& library : libraries) {
    if (!std::filesystem::is_regular_file(dir / library, error)) return false;
  }
  return true;
}

void uninstall() {
  std::error_code ignored;
  std::filesystem::remove_all(cache_dir(), ignored);
}

}  // namespace talvix::gpu_runtime_cache
