/*
 * Runs the voice-activity model over a whole recording and copies the samples it marks as speech
 * into one contiguous buffer. The context is loaded once by the constructor and reused by each
 * speech_of() call, which passes the detection settings anew. The result keeps no record of where
 * its stretches came from, so times within it do not match times in the recording.
 */
#include "core/speech/speech_stretches.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/speech/ggml_runtime.h"
#include "core/speech/transcriber.h"

namespace talvix {

// A pause shorter than 2 s does not end a stretch, and no stretch is dropped for being short or
// split for being long. The 400 ms of padding keeps soft word beginnings and endings.
whisper_vad_params faster_whisper_vad_params() {
  whisper_vad_params params = whisper_vad_default_params();
  params.threshold = 0.5F;
  params.min_speech_duration_ms = 0;
  params.min_silence_duration_ms = 2000;
  params.max_speech_duration_s = FLT_MAX;
  params.speech_pad_ms = 400;
  return params;
}

SpeechStretches::SpeechStretches(const std::filesystem::path& model_file) {
  ggml_runtime::load_backends();
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.use_gpu = false;
  const ggml_runtime::QuietLogging quiet;
  context_ = whisper_vad_init_from_file_with_params(model_file.string().c_str(), params);
  if (!context_) throw std::runtime_error("cannot load the voice-activity model " + model_file.string());
}

SpeechStretches::~SpeechStretches() { whisper_vad_free(context_); }

std::vector<float> SpeechStretches::speech_of(std::span<const float> audio) {
  // whisper.cpp counts samples in an int, so the cast below would overflow beyond about 37 hours
  // at 16 kHz.
  if (audio.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::invalid_argument("recording too long");
  const ggml_runtime::QuietLogging quiet;
  const std::unique_ptr<whisper_vad_segments, decltype(&whisper_vad_free_segments)> stretches(
      whisper_vad_segments_from_samples(context_, faster_whisper_vad_params(), audio.data(), static_cast<int>(audio.size())),
      whisper_vad_free_segments);
  if (!stretches) throw std::runtime_error("the voice-activity model failed");
  std::vector<float> speech;
  // The model gives the stretches' ends in hundredths of a second.
  const auto sample_at = [&](float centiseconds) {
    // 150 hundredths become 150 · 16000 / 100 = sample 24000. Clamping keeps an end that lies past
    // the recording from giving an iterator beyond the audio.
    const double at = std::round(static_cast<double>(centiseconds) * SAMPLE_RATE / 100.0);
    return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(audio.size())));
  };
  for (int i = 0; i < whisper_vad_segments_n_segments(stretches.get()); ++i) {
    const std::size_t from = sample_at(whisper_vad_segments_get_segment_t0(stretches.get(), i));
    const std::size_t to = sample_at(whisper_vad_segments_get_segment_t1(stretches.get(), i));
    // Ends that round or clamp to the same sample add nothing.
    if (to > from) speech.insert(speech.end(), audio.begin() + static_cast<std::ptrdiff_t>(from), audio.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return speech;
}

}  // namespace talvix
