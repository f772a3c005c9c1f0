#pragma once
// The per-user directory that holds the NVIDIA CUDA libraries ggml's CUDA backend loads, for
// builds that do not ship them. The GPU runtime installer fills it; an installation counts
// only when its completion marker and every critical library are present.

#include <filesystem>
#include <string>
#include <vector>

namespace talvix::gpu_runtime_cache {

inline constexpr const char* CACHE_SUBDIR = "cuda";
inline constexpr const char* MARKER_FILENAME = ".install_complete";

enum class System { Windows, Linux, Other };
#if defined(_WIN32)
inline constexpr System THIS_SYSTEM = System::Windows;
#elif defined(__linux__)
inline constexpr System THIS_SYSTEM = System::Linux;
#else
inline constexpr System THIS_SYSTEM = System::Other;
#endif

// <per-user cache directory>/cuda; creates nothing.
std::filesystem::path cache_dir();

// The libraries that decide whether an installation is usable (none where CUDA is not offered).
std::vector<std::string> _critical_libs(System system = THIS_SYSTEM);

// True only when the system has critical libraries, the marker is a regular file in
// cache_dir() and every critical library is a regular file there.
bool is_installed(System system = THIS_SYSTEM);

// Deletes cache_dir() with everything in it; errors, a missing directory included, are ignored.
void uninstall();

}  // namespace talvix::gpu_runtime_cache
