#pragma once
// Follows live audio block by block and says where the speech ended once a pause has followed
// it. Speech is told from silence by energy against a noise floor that adapts to the
// microphone: it starts at the first block's level, drops at once to a quieter block and climbs
// slowly otherwise, so a background hum is silence while words stay louder than it. Loud audio
// is speech once it lasts, so a click or a knock neither ends a pause nor abandons the text made
// during it. A recording that starts with speech finds its floor in the first gap between
// words; until then nothing counts as speech, which at worst delays a cut, never shortens one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace talvix {

struct PauseSettings {
  // Silence after speech that counts as a pause. Short, so that the background transcription is
  // done by the time the user reaches the stop key (about 0.8 s after the last word); a gap
  // between words that starts one costs only that attempt, abandoned at the next word. Judged
  // in the pieces the capture delivers (16 ms), so the end of the speech is found within one.
  // Shorter, many more of the gaps within sentences start attempts that the next word throws
  // away: at 64 ms, twice the processor time.
  std::chrono::milliseconds pause{80};
  // Silence kept after the speech in a cut, so that a fading last sound is not clipped and the
  // cut ends about where the recording would: the length of the silence after the words changes
  // what the model hears. Longer than the pause, so a cut ends in silence not yet heard, which
  // costs no waiting.
  std::chrono::milliseconds margin{200};
  // How far above the noise floor a block's level must be to hold speech.
  double speech_above_floor_db = 12.0;
  // How long loud audio must last to be speech: a keystroke's click is over well within it, the
  // shortest word is not.
  std::chrono::milliseconds shortest_speech{48};
  // How fast the floor climbs towards louder blocks.
  double floor_rise_db_per_second = 3.0;
  // The floor never goes below this: digital silence would otherwise make any hiss speech.
  double lowest_floor_db = -70.0;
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

  explicit PauseDetector(PauseSettings settings = {}, int sample_rate = 16000);

  Step feed(std::span<const float> block);
  // Samples fed so far.
  std::size_t position() const { return position_; }

 private:
  std::size_t samples_of(std::chrono::milliseconds duration) const;

  PauseSettings settings_;
  int sample_rate_;
  std::optional<double> floor_db_;  // none before the first block
  std::size_t position_ = 0;
  std::size_t loud_run_ = 0;  // samples of loud audio in a row up to `position_`
  std::optional<std::size_t> speech_end_;  // where the last block with speech ended
  bool pause_reported_ = false;
};

}  // namespace talvix
