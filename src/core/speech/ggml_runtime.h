#pragma once
// The process-wide side of whisper.cpp and ggml: their log lines are routed into ours (DEBUG,
// errors at WARNING) and the compute backends (CPU variants, CUDA, Vulkan, ...) are loaded once.

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace talvix::ggml_runtime {

// Routes the log and loads the backends, once. whisper.cpp aborts the process when it is asked
// to load a model before any backend is loaded.
void load_backends();

// While one lives, the runtime's errors on this thread after a stop request through `stop` (a
// stopped transcription fails by design) are logged as debug lines, not as warnings.
class StopAwareLogging {
 public:
  explicit StopAwareLogging(const std::stop_token& stop);
  ~StopAwareLogging();
  StopAwareLogging(const StopAwareLogging&) = delete;
  StopAwareLogging& operator=(const StopAwareLogging&) = delete;
};

// While one lives, the runtime's lines on this thread are dropped, errors excepted: a detector
// that runs thirty times a second would otherwise fill the log.
class QuietLogging {
 public:
  QuietLogging();
  ~QuietLogging();
  QuietLogging(const QuietLogging&) = delete;
  QuietLogging& operator=(const QuietLogging&) = delete;
};

// Backend names ("CUDA", "Vulkan", ...) of the GPU devices ggml can use, in ggml's order, which
// is also how whisper.cpp numbers GPU devices.
std::vector<std::string> gpu_backends();

// whisper.cpp's number for the first GPU of a device ("cuda", "vulkan"): its position among
// the GPU devices. Throws std::runtime_error when ggml has no such GPU.
int gpu_index(const std::string& device);

// Whether the library of ggml's backend `name` ("cuda") is in a directory ggml loads backends
// from (the directories of the backends it loaded, the program's, the working directory),
// whether or not it loaded: a CUDA backend still waiting for the CUDA runtime counts.
bool backend_library_installed(const std::string& name);
// The same for the given directories.
bool _backend_library_in(const std::string& name, const std::vector<std::filesystem::path>& dirs);

// The device name a load choice uses for a backend: its name in lower case ("cuda", "vulkan").
std::string device_name(const std::string& backend);

}  // namespace talvix::ggml_runtime
