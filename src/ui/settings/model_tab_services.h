#pragma once
// What the Model tab asks of the rest of the program: the model cache and its downloads, the
// GPU runtime download and the machine's GPUs. Each is a replaceable function; a
// default-constructed ModelTabServices is the real program's.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/build_settings.h"
#include "core/speech/ggml_runtime.h"
#include "core/speech/gpu/cuda_installer.h"
#include "core/speech/gpu/gpu_runtime_cache.h"
#include "ui/settings/settings_choices.h"

namespace talvix::ui {

enum class CachedModel {
  None,
  Ready,          // a whisper.cpp file of the size is in the cache
  FasterWhisper,  // only a faster-whisper download is: usable, converted once when first loaded
};

namespace model_services {

CachedModel cached_model(const std::string& size);
// The file a CPU load of the size would download (q8_0, q5_0 for large-v3), unless a usable
// copy of it is here already.
void download_cpu_model(const std::string& size, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                        std::stop_token stop);

}  // namespace model_services

struct ModelTabServices {
  // (bytes so far, bytes in all or 0 while unknown)
  using ByteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

  // A few file checks: asked on the UI thread.
  std::function<CachedModel(const std::string& size)> cached_model = model_services::cached_model;
  std::function<bool()> gpu_runtime_installed = [] { return gpu_runtime_cache::is_installed(); };

  // The rest block, some for minutes, and run on the tab's threads. Downloads throw
  // DownloadCancelled once `stop` is requested and std::runtime_error, with a text for the
  // user, when they fail.
  std::function<void(const std::string& size, const ByteProgress& progress, std::stop_token stop)> download_model =
      model_services::download_cpu_model;
  std::function<void(const cuda_installer::Progress& progress, std::stop_token stop)> install_gpu_runtime =
      [](const cuda_installer::Progress& progress, std::stop_token stop) { cuda_installer::install(progress, stop); };
  std::function<void()> uninstall_gpu_runtime = gpu_runtime_cache::uninstall;
  std::function<std::optional<std::string>()> probe_gpu_name = cuda_installer::probe_gpu_name;
  // The GPU backends ggml can run on here ("Vulkan", "CUDA").
  std::function<std::vector<std::string>()> gpu_backends = ggml_runtime::gpu_backends;
  // Whether ggml's CUDA backend is installed, so that the CUDA runtime download can make it work.
  std::function<bool()> cuda_backend_installed = [] { return ggml_runtime::backend_library_installed("cuda"); };

  bool show_gpu_section = gpu_accel_ui_supported(build_settings::PACKAGED_BUILD, THIS_PLATFORM);
};

}  // namespace talvix::ui
