#include "core/speech/silero_voice_activity.h"

#include <stdexcept>
#include <vector>

#include <whisper.h>

#include "core/speech/ggml_runtime.h"

namespace talvix {
namespace {

constexpr std::size_t WINDOW = 512;  // 32 ms at 16 kHz, what the model judges at a time

class SileroVoiceActivity final : public VoiceActivity {
 public:
  explicit SileroVoiceActivity(const std::filesystem::path& model_file) {
    ggml_runtime::load_backends();
    whisper_vad_context_params params = whisper_vad_default_context_params();
    // Live audio needs a window every 32 ms, a fraction of a millisecond's work on one core.
    params.n_threads = 1;
    params.use_gpu = false;
    const ggml_runtime::QuietLogging quiet;
    context_ = whisper_vad_init_from_file_with_params(model_file.string().c_str(), params);
    if (!context_) throw std::runtime_error("cannot load the voice-activity model " + model_file.string());
    whisper_vad_reset_state(context_);  // a new context's state is not necessarily zero
  }
  ~SileroVoiceActivity() override { whisper_vad_free(context_); }
  SileroVoiceActivity(const SileroVoiceActivity&) = delete;
  SileroVoiceActivity& operator=(const SileroVoiceActivity&) = delete;

  std::size_t window() const override { return WINDOW; }

  std::vector<float> feed(std::span<const float> samples) override {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::vector<float> probabilities;
    const ggml_runtime::QuietLogging quiet;
    std::size_t at = 0;
    for (; at + WINDOW <= pending_.size(); at += WINDOW) {
      // The model carries its state from one window to the next, as over a whole recording.
      if (!whisper_vad_detect_speech_no_reset(context_, pending_.data() + at, static_cast<int>(WINDOW)) ||
          whisper_vad_n_probs(context_) < 1) {
        throw std::runtime_error("the voice-activity model failed");
      }
      probabilities.push_back(whisper_vad_probs(context_)[whisper_vad_n_probs(context_) - 1]);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return probabilities;
  }

 private:
  whisper_vad_context* context_ = nullptr;
  std::vector<float> pending_;  // samples short of a whole window
};

}  // namespace

std::unique_ptr<VoiceActivity> silero_voice_activity(const std::filesystem::path& model_file) {
  return std::make_unique<SileroVoiceActivity>(model_file);
}

}  // namespace talvix
