#pragma once
// Installs the NVIDIA CUDA libraries that ggml's CUDA backend needs (cuBLAS and the CUDA
// runtime) into the GPU runtime cache, for builds that do not ship them. NVIDIA publishes them
// as wheels on the Python package index; each wheel is streamed to a file next to the cache,
// checked against the SHA-256 the index reports for it, and only then opened. The libraries
// are gathered in a staging directory that replaces the cache in one rename once everything is
// in hand, so a failure or a cancel at any point leaves an earlier installation as it was.
// One installation at a time: a second one started while another runs makes that one fail.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/speech/gpu/gpu_runtime_cache.h"

namespace talvix::cuda_installer {

// In the order they are installed.
inline constexpr std::array<const char*, 2> REQUIRED_PACKAGES = {"nvidia-cublas-cu12", "nvidia-cuda-runtime-cu12"};

// NVIDIA publishes these wheels for x86-64 only.
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr gpu_runtime_cache::System TARGET_SYSTEM = gpu_runtime_cache::THIS_SYSTEM;
#else
inline constexpr gpu_runtime_cache::System TARGET_SYSTEM = gpu_runtime_cache::System::Other;
#endif

// One wheel file of a package, as the package index lists it.
struct Wheel {
  std::string package;
  std::string filename;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};

// The first wheel for `system` among the files of the package's latest release, from the
// index's JSON answer about it. Throws std::runtime_error with a text for the user when the
// answer is unreadable, names no such wheel, or gives no checksum to verify it by.
Wheel _choose_wheel(const std::string& package, const std::string& metadata_body, gpu_runtime_cache::System system);

// (what is being done, in words for the user; bytes done; bytes in all, 0 while unknown).
// Called on the installing thread; it must not throw.
using Progress = std::function<void(const std::string& stage, std::uint64_t done, std::uint64_t total)>;

// Downloads the wheels of REQUIRED_PACKAGES for `system` from the package index
// (build_settings::package_index()) and installs their libraries into
// gpu_runtime_cache::cache_dir(), the completion marker last. Blocking; for a worker thread.
// Throws DownloadCancelled when `stop` was requested, std::runtime_error with a text for the
// user otherwise (no connection, an HTTP status, no matching wheel, a checksum mismatch, a
// refused archive, a full disk).
void install(const Progress& progress, std::stop_token stop,
             gpu_runtime_cache::System system = TARGET_SYSTEM);

// The names of the machine's NVIDIA GPUs, one a line, as nvidia-smi reports them; no value
// when nvidia-smi is missing, fails or does not answer within 5 s.
std::optional<std::string> probe_gpu_name();

}  // namespace talvix::cuda_installer
