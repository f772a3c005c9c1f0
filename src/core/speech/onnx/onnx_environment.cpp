#include "core/speech/onnx/onnx_environment.h"

#include <cstdio>

#include "core/base/log.h"
#include "core/speech/onnx/onnx_graph.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace talvix::onnx {
namespace {

// Through the program's own loggers, on standard error: spdlog's default logger would write on
// standard output, into the transcript talvix-transcribe prints there.
void log(void*, OrtLoggingLevel severity, const char*, const char*, const char* code_location, const char* message) {
  const auto level = severity >= ORT_LOGGING_LEVEL_ERROR ? spdlog::level::err : spdlog::level::warn;
  talvix::log::get("talvix.core.speech.onnx")->log(level, "ONNX Runtime: {} ({})", message, code_location);
}

// Debian's library registers its operator schemas a second time with the ONNX library it links
// and the ONNX library reports each clash on standard error: hundreds of harmless lines.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStandardError() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

Ort::Env& environment() {
  static Ort::Env env = [] {
    const QuietStandardError quiet;
    Ort::Env made(ORT_LOGGING_LEVEL_WARNING, "talvix", log, nullptr);
    // The schemas are registered when the first model is loaded, so a trivial one is loaded here.
    Graph graph("schemas");
    graph.input("x", ElementType::Float, {std::int64_t{1}});
    graph.output("y", ElementType::Float, {std::int64_t{1}});
    graph.node_with_outputs("", "Identity", {"x"}, {"y"});
    const auto model = graph.model(17);
    const Ort::Session session(made, model.data(), model.size(), Ort::SessionOptions());
    return made;
  }();
  return env;
}

}  // namespace talvix::onnx
