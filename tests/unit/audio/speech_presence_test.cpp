/*
 * Checks holds_speech against short recordings synthesised at 16 kHz, each paired with the answer
 * it must give. Chained calls append stretches of noise, with or without a 220 Hz sine on top, to
 * one sample buffer. The finished buffer then goes to the detector in a single call, together with
 * the rate.
 */
#include "core/audio/speech_presence.h"

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvix {
namespace {

constexpr int RATE = 16000;

// Recordings built piece by piece: a hiss of some level, or a voice-like tone over it.
class Recording {
 public:
  Recording& hiss(double seconds, float level) { return add(seconds, level, 0.0F); }
  Recording& tone(double seconds, float level, float hiss_level) { return add(seconds, hiss_level, level); }
  const std::vector<float>& samples() const { return samples_; }

 private:
  Recording& add(double seconds, float hiss_level, float tone_level) {
    std::uniform_real_distribution<float> spread(-1.0F, 1.0F);
    const auto count = static_cast<std::size_t>(seconds * RATE);
    for (std::size_t i = 0; i < count; ++i) {
      // The phase follows the sample's place in the whole recording, not in the piece, so two
      // tones in a row join without a jump.
      const double phase = 2.0 * std::numbers::pi * 220.0 * static_cast<double>(samples_.size()) / RATE;
      samples_.push_back(hiss_level * spread(noise_) + tone_level * static_cast<float>(std::sin(phase)));
    }
    return *this;
  }
  // The fixed seed gives every recording the same noise sequence from run to run.
  std::minstd_rand noise_{7};
  std::vector<float> samples_;
};

TEST(SpeechPresenceTest, TellsRecordingsWithSpeechFromThoseWithout) {
  struct Case {
    const char* name;
    Recording recording;
    bool speech;
  };
  // Loudness alone does not decide these cases: the click at 0.2 is the loudest piece and is no
  // speech, while the quiet microphone's 0.005 is. The click lasts 320 samples and the last case
  // only 160.
  const std::vector<Case> cases = {
      {"digital silence", Recording().hiss(2.0, 0.0F), false},
      {"a room's hiss", Recording().hiss(3.0, 0.003F), false},
      {"a hum that grows slowly", Recording().hiss(1.0, 0.002F).hiss(1.0, 0.003F).hiss(1.0, 0.004F), false},
      {"a keystroke's click in the hiss", Recording().hiss(1.0, 0.003F).tone(0.02, 0.2F, 0.003F).hiss(1.0, 0.003F),
       false},
      {"words after a pause", Recording().hiss(0.5, 0.003F).tone(0.6, 0.1F, 0.003F).hiss(0.3, 0.003F), true},
      {"words from the first moment to the last", Recording().tone(0.8, 0.1F, 0.003F).hiss(0.05, 0.003F), true},
      {"a quiet microphone", Recording().hiss(0.5, 0.0003F).tone(0.5, 0.005F, 0.0003F).hiss(0.5, 0.0003F), true},
      {"less than a block", Recording().tone(0.01, 0.1F, 0.0F), false},
  };
  for (const Case& c : cases) EXPECT_EQ(holds_speech(c.recording.samples(), RATE), c.speech) << c.name;
}

}  // namespace
}  // namespace talvix
