/*
 * Turns audio samples into text segments by chaining an optional speech filter, the network and
 * the vocabulary. Construction inspects the model file once and feeds both vocabulary and network
 * from that result. Each transcription narrows the audio to its speech, decodes it, then keeps or
 * drops the segments as a whole.
 */
#include "core/speech/onnx/onnx_whisper_model.h"

#include "core/base/log.h"
#include "core/speech/decoding/transcription.h"
#include "core/speech/whisper_model_file.h"

namespace talvix {
namespace {

auto onnx_whisper_model_logger() { return log::get("talvix.core.transcriber"); }

// Null means no filtering. This runs in the constructor's initialiser list, where an escaping
// exception would discard the network already built.
std::unique_ptr<SpeechStretches> speech_filter(const std::optional<std::filesystem::path>& vad_model) {
  if (!vad_model) return nullptr;
  try {
    return std::make_unique<SpeechStretches>(*vad_model);
  } catch (const std::exception& e) {
    onnx_whisper_model_logger()->warn("{} — transcribing without voice-activity filtering", e.what());
    return nullptr;
  }
}

}  // namespace

OnnxWhisperModel::OnnxWhisperModel(const std::filesystem::path& model_file,
                                   const std::optional<std::filesystem::path>& vad_model,
                                   const onnx::NetworkOptions& options)
    : OnnxWhisperModel(model_file, whisper_model_file::inspect(model_file), vad_model, options) {}

// Members initialise in declaration order, so the vocabulary reads the contents before the network
// takes them by move; declaring the network first would break this.
OnnxWhisperModel::OnnxWhisperModel(const std::filesystem::path& model_file, whisper_model_file::Contents contents,
                                   const std::optional<std::filesystem::path>& vad_model,
                                   const onnx::NetworkOptions& options)
    : vocabulary_(contents.header.n_vocab, contents.vocabulary),
      network_(model_file, std::move(contents), options),
      speech_filter_(speech_filter(vad_model)) {}

std::vector<std::string> OnnxWhisperModel::transcribe(std::span<const float> audio,
                                                      const std::optional<std::string>& language, bool translate,
                                                      std::stop_token stop) {
  // Owns the filtered samples that the audio span points to below, so it must outlive the
  // decoding.
  std::vector<float> speech;
  if (speech_filter_) {
    speech = speech_filter_->speech_of(audio);
    audio = speech;
  }
  if (audio.empty()) return {};
  const whisper::Options options;
  const whisper::Transcription transcription =
      whisper::transcribe(network_, vocabulary_, audio, language, translate, options, stop);
  std::vector<std::string> segments;
  // One segment at or below the threshold keeps them all: at a threshold of 0.6, probabilities 0.9
  // and 0.5 keep both, 0.9 and 0.7 drop both.
  bool all_without_speech = !transcription.segments.empty();
  for (const whisper::Segment& segment : transcription.segments) {
    segments.push_back(segment.text);
    all_without_speech = all_without_speech && segment.no_speech_prob > options.no_speech_threshold;
  }
  // Text the model itself doubts was spoken is what it makes of silence and noise ("you").
  if (all_without_speech) return {};
  return segments;
}

}  // namespace talvix
