#pragma once
// A Whisper model on whisper.cpp: beam search with 5 beams, the transcribe or translate task,
// language detection when no language is given, and the Silero voice-activity filter when its
// model is available (stretches without speech are dropped before decoding).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/speech/cpu_threads.h"
#include "core/speech/speech_model.h"

struct whisper_context;

namespace talvix {

struct WhisperSettings {
  std::filesystem::path model_file;
  std::string device = "cpu";                      // or a ggml GPU backend in lower case ("cuda", "vulkan")
  std::optional<std::filesystem::path> vad_model;  // no value: no voice-activity filter
  int threads = cpu_threads::usable_cores();
  bool flash_attention = true;
  bool fit_encoder_window = false;  // encoder_window.h: fewer words right, so only measured
};

class WhisperModel final : public SpeechModel {
 public:
  // Checks and loads the model file; throws std::runtime_error when it cannot be used.
  explicit WhisperModel(WhisperSettings settings);
  ~WhisperModel() override;
  WhisperModel(const WhisperModel&) = delete;
  WhisperModel& operator=(const WhisperModel&) = delete;

  std::vector<std::string> transcribe(std::span<const float> audio, const std::optional<std::string>& language,
                                      bool translate, std::stop_token stop) override;
  std::string engine() const override { return "whisper.cpp"; }

 private:
  WhisperSettings settings_;
  whisper_context* context_ = nullptr;
};

}  // namespace talvix
