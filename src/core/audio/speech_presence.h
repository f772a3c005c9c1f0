#pragma once
// Whether a finished recording holds speech at all, told by loudness alone. Whisper models make
// words out of silence ("you", "Thank you."), so a recording in which nothing was louder than
// its own background is not transcribed.

#include <span>

#include "core/audio/pause_detector.h"

namespace talvix {

// True when some stretch of `audio`, at least `settings.shortest_speech` long, is louder than the
// recording's quietest part by `settings.speech_above_floor_db`. The whole recording is known,
// so its quietest part is the background, however the speech is placed in it.
bool holds_speech(std::span<const float> audio, int sample_rate = 16000, const PauseSettings& settings = {});

}  // namespace talvix
