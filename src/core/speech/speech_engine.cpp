/*
 * Tries to build the ONNX Runtime model and turns a std::exception from its constructor into a
 * warning and a null pointer, so the caller tests the result instead of catching. Without ONNX
 * Runtime compiled in, the answer is null from the start.
 */
#include "core/speech/speech_engine.h"

#include <mutex>

#include "core/base/log.h"

#ifdef TALVIX_HAVE_ONNXRUNTIME
#include "core/speech/onnx/onnx_whisper_model.h"
#endif

namespace talvix::speech_engine {
namespace {

auto speech_engine_logger() { return log::get("talvix.core.transcriber"); }

}  // namespace

std::unique_ptr<SpeechModel> onnx_model(const std::filesystem::path& model_file,
                                        const std::optional<std::filesystem::path>& vad_model) {
#ifdef TALVIX_HAVE_ONNXRUNTIME
  try {
    return std::make_unique<OnnxWhisperModel>(model_file, vad_model);
  } catch (const std::exception& e) {
    speech_engine_logger()->warn("ONNX Runtime cannot run the model ({}) — using whisper.cpp", e.what());
    return nullptr;
  }
#else
  (void)model_file;
  (void)vad_model;
  // Logged once per process however many models are loaded, unlike the warning above, which
  // repeats at each failed load.
  static std::once_flag once;
  std::call_once(once, [] { speech_engine_logger()->info("This build has no ONNX Runtime — transcribing with whisper.cpp"); });
  return nullptr;
#endif
}

}  // namespace talvix::speech_engine
