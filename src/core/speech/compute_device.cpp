/*
 * Turns a device setting and what the machine offers into the device and precision to load with.
 * resolve_device applies the packaged-build switch to the configured device, and choose turns a
 * request into a LoadChoice by asking the Environment's two probes. Both probes are wrapped so
 * that an exception counts as "not there", which makes the CPU the answer when detection fails.
 * Nothing is cached, so a probe runs again each time it is needed.
 */
#include "core/speech/compute_device.h"

#include <algorithm>

#include "core/base/build_settings.h"
#include "core/base/log.h"
#include "core/speech/ggml_runtime.h"
#include "core/speech/gpu/gpu_runtime_cache.h"

namespace talvix::compute_device {
namespace {

auto compute_device_logger() { return log::get("talvix.core.transcriber"); }

const LoadChoice CUDA_FLOAT16{"cuda", "float16"};

// Whether a packaged build has the CUDA libraries it needs; a failing check counts as no.
bool packaged_gpu_runtime_ready(const Environment& environment) {
  try {
    return environment.gpu_runtime_installed();
  } catch (const std::exception& e) {
    compute_device_logger()->debug("GPU runtime check failed: {}", e.what());
    return false;
  }
}

// The backend name of every GPU device; none when the probe fails.
std::vector<std::string> probed_backends(const Environment& environment) {
  try {
    return environment.gpu_backends();
  } catch (const std::exception& e) {
    compute_device_logger()->debug("CUDA probe failed ({}) — using CPU", e.what());
    return {};
  }
}

bool has_backend(const Environment& environment, const std::string& backend) {
  const std::vector<std::string> backends = probed_backends(environment);
  return std::find(backends.begin(), backends.end(), backend) != backends.end();
}

// In a packaged build without the runtime no GPU is tried, not even one of another backend.
LoadChoice auto_device(const Environment& environment) {
  if (environment.packaged_build && !packaged_gpu_runtime_ready(environment)) {
    compute_device_logger()->info("Packaged build without verified CUDA libraries — using CPU int8");
    return CPU_INT8;
  }
  // CUDA wins wherever it stands in the list, so {"Vulkan", "CUDA"} gives cuda. Without it the
  // first listed device decides.
  const std::vector<std::string> backends = probed_backends(environment);
  if (std::find(backends.begin(), backends.end(), "CUDA") != backends.end()) {
    compute_device_logger()->info("CUDA GPU detected — using float16");
    return CUDA_FLOAT16;
  }
  if (!backends.empty()) {
    compute_device_logger()->info("{} GPU detected — using float16", backends.front());
    return {ggml_runtime::device_name(backends.front()), "float16"};
  }
  compute_device_logger()->info("No CUDA GPU — using CPU int8");
  return CPU_INT8;
}

}  // namespace

// The probes are handed over as callables and not run here; the cost and any exception come when
// choose calls them.
Environment system_environment() {
  return {build_settings::PACKAGED_BUILD, [] { return gpu_runtime_cache::is_installed(); }, ggml_runtime::gpu_backends};
}

// Other device strings pass through unchanged, and outside a packaged build gpu_accel_enabled is
// not consulted.
std::string resolve_device(const Config& config, bool packaged_build) {
  if (packaged_build && (config.device == "auto" || config.device == "cuda") && !config.gpu_accel_enabled) return "cpu";
  return config.device;
}

std::string resolve_device(const Config& config) { return resolve_device(config, build_settings::PACKAGED_BUILD); }

// Unlike "auto", a "cuda" request never settles for another GPU backend: with only Vulkan present
// it gives the CPU. It also logs its fallback as a warning, since the user named the device.
LoadChoice choose(const std::string& device_request, const Environment& environment) {
  if (device_request == "auto") return auto_device(environment);
  if (device_request == "cuda") {
    if (environment.packaged_build && !packaged_gpu_runtime_ready(environment)) {
      compute_device_logger()->warn("Device 'cuda' requested, but this packaged build has no verified CUDA libraries — using CPU int8");
      return CPU_INT8;
    }
    // Asked for by name, a missing GPU would fail every dictation; the CPU is slower, not broken.
    if (!has_backend(environment, "CUDA")) {
      compute_device_logger()->warn("Device 'cuda' requested, but no CUDA GPU is available — using CPU int8");
      return CPU_INT8;
    }
    return CUDA_FLOAT16;
  }
  // The comparisons above are case-sensitive, so "CUDA" ends up here as well.
  return CPU_INT8;
}

}  // namespace talvix::compute_device
