#pragma once
// Follows live audio block by block and says where the speech ended once a pause has followed
// it. With a voice-activity model (whisper.cpp's Silero detector), speech is what the model
// hears as speech, window by window, so most other sounds are not. Without one, speech is told
// from silence by energy against a noise floor that adapts to the microphone: it starts at the
// first block's level, drops at once to a quieter block and climbs slowly otherwise, so a
// background hum is silence while words stay louder than it; a recording that starts with
// speech finds its floor in the first gap between words, and until then nothing counts as
// speech, which at worst delays a cut, never shortens one; and loud audio is speech only once it
// lasts, so a click or a knock (which the model does not take for speech either) neither ends a
// pause nor abandons the text made during it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace talvix {

struct PauseSettings {
  // Silence after speech that counts as a pause. Short, so that the background transcription is
  // done by the time the user reaches the stop key (about 0.8 s after the last word); a gap
  // between words that starts one costs only that attempt, abandoned at the next word. Judged
  // in the pieces the capture delivers (16 ms), so the end of the speech is found within one.
  // Shorter, many more of the gaps within sentences start attempts that the next word throws
  // away: at 64 ms, twice the processor time.
  std::chrono::milliseconds pause{80};
  // The same with a voice-activity model, after the last window it heard speech in. Its
  // probability fades for about 0.1 s after the last word, which is most of the wait; two
  // windows, so that one window of doubt within a word is no pause.
  std::chrono::milliseconds model_pause{64};
  // Silence kept after the speech in a cut, so that a fading last sound is not clipped and the
  // cut ends about where the recording would: the length of the silence after the words changes
  // what the model hears. Longer than the pause, so a cut ends in silence not yet heard, which
  // costs no waiting.
  std::chrono::milliseconds margin{200};
  // How likely a voice-activity model's window must hold speech to count as speech.
  float speech_probability = 0.5F;
  // Without a model: how far above the noise floor a block's level must be to hold speech.
  double speech_above_floor_db = 12.0;
  // Without a model: how long loud audio must last to be speech. A keystroke's click is over well
  // within it, the shortest word is not.
  std::chrono::milliseconds shortest_speech{48};
  // How fast the floor climbs towards louder blocks.
  double floor_rise_db_per_second = 3.0;
  // The floor never goes below this: digital silence would otherwise make any hiss speech.
  double lowest_floor_db = -70.0;
};

// The loudness of one block of samples in dB of full scale, no lower than `lowest_db`.
double block_level_db(std::span<const float> block, double lowest_db);

// Tells speech from other sound with a model, a fixed window of live audio at a time.
class VoiceActivity {
 public:
  virtual ~VoiceActivity() = default;
  // Samples per window.
  virtual std::size_t window() const = 0;
  // Takes the next samples and returns, for each window they completed, how likely it holds
  // speech (0 to 1). Throws std::runtime_error when the model fails.
  virtual std::vector<float> feed(std::span<const float> samples) = 0;
};

class PauseDetector {
 public:
  struct Step {
    bool speech = false;
    // Once per pause, on the block that completes it: how many samples from the start of the
    // audio the cut keeps (the speech and the margin after it). It may reach past the samples
    // fed so far; the part not yet heard is taken as silence.
    std::optional<std::size_t> pause_cut;
  };

  // Without `voice`, by energy.
  explicit PauseDetector(PauseSettings settings = {}, int sample_rate = 16000,
                         std::unique_ptr<VoiceActivity> voice = nullptr);

  Step feed(std::span<const float> block);
  // Samples fed so far.
  std::size_t position() const { return position_; }

 private:
  std::size_t samples_of(std::chrono::milliseconds duration) const;
  // Whether the block's energy stands out from the noise floor, which it then updates.
  bool louder_than_floor(std::span<const float> block);
  // Speech went on up to sample `end`.
  void speech_until(std::size_t end);

  PauseSettings settings_;
  int sample_rate_;
  std::unique_ptr<VoiceActivity> voice_;
  std::size_t judged_ = 0;  // samples the model has judged
  std::optional<double> floor_db_;  // none before the first block
  std::size_t position_ = 0;
  std::size_t loud_run_ = 0;  // without a model: samples of loud audio in a row up to `position_`
  std::optional<std::size_t> speech_end_;  // where the last speech ended
  bool pause_reported_ = false;
};

}  // namespace talvix
