#pragma once
// A loaded speech model as the transcriber uses it; whisper_model.h has the real one, tests
// put their own in its place.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace talvix {

class SpeechModel {
 public:
  virtual ~SpeechModel() = default;
  // The texts of the segments of 16 kHz mono samples, as the model produced them.
  // `language` is a language code, or no value to detect it. Throws on failure.
  virtual std::vector<std::string> transcribe(std::span<const float> audio, const std::optional<std::string>& language,
                                              bool translate) = 0;
};

}  // namespace talvix
