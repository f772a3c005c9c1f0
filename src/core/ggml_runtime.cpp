#include "core/ggml_runtime.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include <ggml-backend.h>
#include <whisper.h>

#include "core/log.h"

namespace talvix::ggml_runtime {
namespace {

auto logger() { return log::get("talvix.core.whisper"); }

// Both libraries write lines in pieces; a line is logged once it is complete.
void on_log(ggml_log_level level, const char* text, void*) {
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
    if (line_level == GGML_LOG_LEVEL_ERROR) logger()->warn("{}", line);
    else logger()->debug("{}", line);
    line.clear();
  }
}

}  // namespace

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

int gpu_index(const std::string& device) {
  const std::vector<std::string> backends = gpu_backends();
  for (size_t i = 0; i < backends.size(); ++i) {
    if (device_name(backends[i]) == device) return static_cast<int>(i);
  }
  throw std::runtime_error("no " + device + " GPU is available to whisper.cpp");
}

}  // namespace talvix::ggml_runtime
