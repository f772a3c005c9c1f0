#pragma once
// A loaded speech model as the transcriber uses it; whisper_model.h has the real one, tests
// put their own in its place.

#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace talvix {

// A transcription that ended early because its caller asked it to stop.
class TranscriptionStopped : public std::runtime_error {
 public:
  TranscriptionStopped() : std::runtime_error("transcription stopped") {}
};

class SpeechModel {
 public:
  virtual ~SpeechModel() = default;
  // The texts of the segments of 16 kHz mono samples, as the model produced them.
  // `language` is a language code, or no value to detect it. A stop request through `stop`
  // ends the work within one step of the model and throws TranscriptionStopped. Throws on
  // failure. One call at a time.
  virtual std::vector<std::string> transcribe(std::span<const float> audio, const std::optional<std::string>& language,
                                              bool translate, std::stop_token stop) = 0;
  // What runs the model, for the log ("whisper.cpp", "ONNX Runtime").
  virtual std::string engine() const { return "a test model"; }
};

}  // namespace talvix
