#pragma once
// Which device a transcriber runs on and with which precision. The speech runtime's GPU
// backends (CUDA, Vulkan, ...) are counted through ggml; CUDA is preferred, any other GPU
// backend serves an automatic choice, and the CPU is the fallback. Packaged builds use CUDA
// only once the GPU runtime cache holds a verified installation.

#include <functional>
#include <string>
#include <vector>

#include "core/records/config.h"

namespace talvix::compute_device {

// A load choice: device "cpu" with compute type "int8" (8-bit weights), or a GPU backend in
// lower case ("cuda", "vulkan", ...) with "float16".
struct LoadChoice {
  std::string device;
  std::string compute_type;
  bool operator==(const LoadChoice&) const = default;
};

inline const LoadChoice CPU_INT8{"cpu", "int8"};

// What the choice depends on; tests replace the probes.
struct Environment {
  bool packaged_build = false;
  std::function<bool()> gpu_runtime_installed;          // may throw
  std::function<std::vector<std::string>()> gpu_backends;  // backend name of every GPU device; may throw
};

// The real machine: this build's packaging, the GPU runtime cache and ggml's backends.
Environment system_environment();

// The device request a new transcriber may make: in a packaged build, "auto" and "cuda" become
// "cpu" unless GPU acceleration was switched on; otherwise the configured device.
std::string resolve_device(const Config& config, bool packaged_build);
std::string resolve_device(const Config& config);

// The load choice for a device request ("auto", "cuda", anything else meaning the CPU). "cuda"
// without a CUDA device is the CPU too.
LoadChoice choose(const std::string& device_request, const Environment& environment);

}  // namespace talvix::compute_device
