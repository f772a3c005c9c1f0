#include "core/speech/ggml_runtime.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <ggml-backend.h>
#include <whisper.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "core/base/log.h"

namespace talvix::ggml_runtime {
namespace {

namespace fs = std::filesystem;

auto ggml_runtime_logger() { return log::get("talvix.core.whisper"); }

// ggml names a backend's library after it, with an optional variant: libggml-cuda.so,
// libggml-cpu-haswell.so; ggml-cuda.dll on Windows.
#if defined(_WIN32)
constexpr const char* LIBRARY_PREFIX = "ggml-";
constexpr const char* LIBRARY_SUFFIX = ".dll";
#else
constexpr const char* LIBRARY_PREFIX = "libggml-";
constexpr const char* LIBRARY_SUFFIX = ".so";
#endif

// The file a backend's registration record lives in: its library, or the program itself when
// ggml was linked in with its backends.
std::optional<fs::path> library_of(ggml_backend_reg_t reg) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(reg), &module)) {
    return std::nullopt;
  }
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(module, buffer, static_cast<DWORD>(std::size(buffer)));
  if (length == 0) return std::nullopt;
  return fs::path(std::wstring(buffer, length));
#else
  Dl_info info{};
  if (!dladdr(reg, &info) || !info.dli_fname) return std::nullopt;
  return fs::path(info.dli_fname);
#endif
}

// Where ggml looked for backends: its backend directory and the program's directory show up
// as the homes of the backends it loaded from there (the CPU backend always loads); it also
// looks in the working directory.
std::vector<fs::path> backend_dirs() {
  load_backends();
  std::vector<fs::path> dirs;
  for (size_t i = 0; i < ggml_backend_reg_count(); ++i) {
    if (auto library = library_of(ggml_backend_reg_get(i))) dirs.push_back(library->parent_path());
  }
  std::error_code error;
  if (auto working = fs::current_path(error); !error) dirs.push_back(working);
  return dirs;
}

// The stop token of the transcription running on this thread, while one runs.
thread_local const std::stop_token* running_stop = nullptr;
// Whether this thread's lines are dropped, and the level of the line it is writing then.
thread_local bool quiet = false;
thread_local ggml_log_level quiet_line_level = GGML_LOG_LEVEL_INFO;

// Both libraries write lines in pieces; a line is logged once it is complete. An error of a
// transcription that was asked to stop is what stopping it means, not a fault worth a warning.
void on_log(ggml_log_level level, const char* text, void*) {
  if (quiet) {
    if (level != GGML_LOG_LEVEL_CONT) quiet_line_level = level;
    if (quiet_line_level != GGML_LOG_LEVEL_ERROR) return;
  }
  static std::mutex mutex;
  static std::string line;
  static ggml_log_level line_level = GGML_LOG_LEVEL_INFO;
  std::lock_guard lock(mutex);
  if (level != GGML_LOG_LEVEL_CONT) line_level = level;
  for (const char* c = text; *c; ++c) {
    if (*c != '\n') {
      line += *c;
      continue;
    }
    const bool stopped = running_stop && running_stop->stop_requested();
    if (line_level == GGML_LOG_LEVEL_ERROR && !stopped) ggml_runtime_logger()->warn("{}", line);
    else ggml_runtime_logger()->debug("{}", line);
    line.clear();
  }
}

}  // namespace

StopAwareLogging::StopAwareLogging(const std::stop_token& stop) { running_stop = &stop; }
StopAwareLogging::~StopAwareLogging() { running_stop = nullptr; }

QuietLogging::QuietLogging() { quiet = true; }
QuietLogging::~QuietLogging() { quiet = false; }

std::string device_name(const std::string& backend) {
  std::string name = backend;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

void load_backends() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(on_log, nullptr);
    ggml_log_set(on_log, nullptr);
    ggml_backend_load_all();
  });
}

std::vector<std::string> gpu_backends() {
  load_backends();
  std::vector<std::string> backends;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    const auto type = ggml_backend_dev_type(device);
    if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) {
      backends.emplace_back(ggml_backend_reg_name(ggml_backend_dev_backend_reg(device)));
    }
  }
  return backends;
}

bool backend_library_installed(const std::string& name) { return _backend_library_in(name, backend_dirs()); }

bool _backend_library_in(const std::string& name, const std::vector<fs::path>& dirs) {
  const std::string stem = LIBRARY_PREFIX + name;
  for (const fs::path& dir : dirs) {
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      const std::string file = it->path().filename().string();
      if (file.size() > stem.size() && file.starts_with(stem) && file.ends_with(LIBRARY_SUFFIX) &&
          (file[stem.size()] == '.' || file[stem.size()] == '-')) {
        return true;
      }
    }
  }
  return false;
}

int gpu_index(const std::string& device) {
  const std::vector<std::string> backends = gpu_backends();
  for (size_t i = 0; i < backends.size(); ++i) {
    if (device_name(backends[i]) == device) return static_cast<int>(i);
  }
  throw std::runtime_error("no " + device + " GPU is available to whisper.cpp");
}

}  // namespace talvix::ggml_runtime
