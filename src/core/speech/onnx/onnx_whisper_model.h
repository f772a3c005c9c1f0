#pragma once
// A Whisper model on ONNX Runtime: the network built from a whisper.cpp model file, decoded as
// faster-whisper decodes (decoding/transcription.h), with the Silero filter in front when its
// model is at hand.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/speech/decoding/vocabulary.h"
#include "core/speech/onnx/onnx_network.h"
#include "core/speech/speech_model.h"
#include "core/speech/speech_stretches.h"
#include "core/speech/whisper_model_file.h"

namespace talvix {

class OnnxWhisperModel final : public SpeechModel {
 public:
  // Throws when the file is no usable model or ONNX Runtime refuses it; without a loadable
  // voice-activity model it transcribes without the filter.
  OnnxWhisperModel(const std::filesystem::path& model_file, const std::optional<std::filesystem::path>& vad_model,
                   const onnx::NetworkOptions& options = {});

  std::vector<std::string> transcribe(std::span<const float> audio, const std::optional<std::string>& language,
                                      bool translate, std::stop_token stop) override;
  std::string engine() const override { return "ONNX Runtime"; }

 private:
  OnnxWhisperModel(const std::filesystem::path& model_file, whisper_model_file::Contents contents,
                   const std::optional<std::filesystem::path>& vad_model, const onnx::NetworkOptions& options);

  whisper::Vocabulary vocabulary_;
  onnx::OnnxNetwork network_;
  std::unique_ptr<SpeechStretches> speech_filter_;
};

}  // namespace talvix
