/*
 * Collects the directories that hold CUDA libraries and prepares the process to load from them.
 * The overload without arguments finds the program's own directory and hands it to the other one,
 * which gathers the package directories, then the runtime cache, extends the search variable and
 * finally preloads from each directory on Linux. The order of collection is the order of search,
 * so packages come before the cache. The shared state changed here is the process environment and
 * the loader's set of libraries.
 */
#include "core/speech/gpu/cuda_library_path.h"

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <dlfcn.h>
#endif

#include "core/base/log.h"
#include "core/speech/gpu/gpu_runtime_cache.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;

auto cuda_library_path_logger() { return log::get("talvix.core.transcriber"); }

#if defined(_WIN32)
constexpr const char* LIBRARY_SUBDIR = "bin";
constexpr const char* SEARCH_VARIABLE = "PATH";
constexpr char PATH_SEPARATOR = ';';
#else
constexpr const char* LIBRARY_SUBDIR = "lib";
constexpr const char* SEARCH_VARIABLE = "LD_LIBRARY_PATH";
constexpr char PATH_SEPARATOR = ':';
#endif

void make_searchable(const fs::path& dir) {
#if defined(_WIN32)
  AddDllDirectory(dir.c_str());  // a failure for one directory is of no consequence
#else
  (void)dir;
#endif
}

// What ggml's CUDA backend links against, dependencies first.
void preload(const fs::path& dir) {
#if defined(__linux__)
  for (const char* name : {"libcudart.so.12", "libcublasLt.so.12", "libcublas.so.12"}) {
    const fs::path library = dir / name;
    std::error_code error;
    if (!fs::is_regular_file(library, error)) continue;
    // The handle is not kept and nothing closes it, so a loaded library stays in the process.
    // RTLD_NOW resolves functions at once, so an unmet dependency shows up here, and RTLD_GLOBAL
    // offers the symbols to libraries loaded later.
    if (!dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL)) cuda_library_path_logger()->debug("Cannot preload {}: {}", library.string(), dlerror());
  }
#else
  (void)dir;
#endif
}

fs::path program_dir() {
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return fs::path(std::wstring(buffer, length)).parent_path();
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

void set_search_variable(const std::string& value) {
#if defined(_WIN32)
  _putenv_s(SEARCH_VARIABLE, value.c_str());
#else
  ::setenv(SEARCH_VARIABLE, value.c_str(), 1);
#endif
}

}  // namespace

void _add_cuda_dll_dirs() {
#if defined(_WIN32) || defined(__linux__)
  std::vector<fs::path> roots;
  try {
    roots.push_back(program_dir());
  } catch (const std::exception& e) {
    cuda_library_path_logger()->debug("_add_cuda_dll_dirs skipped: {}", e.what());
    return;
  }
  _add_cuda_dll_dirs(roots);
#endif
}

void _add_cuda_dll_dirs(const std::vector<fs::path>& library_roots) {
#if defined(_WIN32) || defined(__linux__)
  try {
    std::vector<fs::path> collected;
    for (const auto& root : library_roots) {
      std::error_code error;
      // A root without an nvidia directory sets error and is passed over; the next root starts
      // with a fresh error.
      for (fs::directory_iterator it(root / "nvidia", error), end; !error && it != end; it.increment(error)) {
        const fs::path dir = it->path() / LIBRARY_SUBDIR;
        // Kept apart from error, which the loop condition reads, so a failed probe of one package
        // does not end the walk.
        std::error_code ignored;
        if (!fs::is_directory(dir, ignored)) continue;
        collected.push_back(dir);
        make_searchable(dir);
      }
    }
    // Has its own handler so that a failing cache probe does not lose the package directories
    // collected above.
    try {
      const fs::path cache = gpu_runtime_cache::cache_dir();
      if (fs::is_directory(cache)) {
        collected.push_back(cache);
        make_searchable(cache);
      }
    } catch (const std::exception& e) {
      cuda_library_path_logger()->debug("cuda_installer cache dir probe skipped: {}", e.what());
    }
    if (collected.empty()) return;

    std::string value;
    // On Linux, directories A and B with a previous value of C give "A:B:C".
    for (const auto& dir : collected) value += dir.string() + PATH_SEPARATOR;
    const char* previous = std::getenv(SEARCH_VARIABLE);
    set_search_variable(value + (previous ? previous : ""));
    cuda_library_path_logger()->debug("Added {} CUDA lib dir(s) to {}", collected.size(), SEARCH_VARIABLE);
    for (const auto& dir : collected) preload(dir);
  } catch (const std::exception& e) {
    cuda_library_path_logger()->debug("_add_cuda_dll_dirs skipped: {}", e.what());
  }
#else
  (void)library_roots;
#endif
}

}  // namespace talvix
