#pragma once
// The Silero model's view of a whole recording: where the speech is, with faster-whisper's
// settings, which are gentle on the pauses within a dictation. whisper.cpp applies them inside
// its own transcription; the ONNX Runtime engine keeps only the stretches of speech before
// decoding, as faster-whisper does.

#include <filesystem>
#include <span>
#include <vector>

#include <whisper.h>

namespace talvix {

whisper_vad_params faster_whisper_vad_params();

class SpeechStretches {
 public:
  // Throws std::runtime_error when the model cannot be loaded.
  explicit SpeechStretches(const std::filesystem::path& model_file);
  ~SpeechStretches();
  SpeechStretches(const SpeechStretches&) = delete;
  SpeechStretches& operator=(const SpeechStretches&) = delete;

  // The stretches of `audio` that hold speech, one after the other; nothing when none does.
  // Throws std::runtime_error when the model fails. One call at a time.
  std::vector<float> speech_of(std::span<const float> audio);

 private:
  whisper_vad_context* context_ = nullptr;
};

}  // namespace talvix
