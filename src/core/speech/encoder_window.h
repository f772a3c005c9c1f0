#pragma once
// whisper.cpp's encoder works on a 30 s window however short the recording, so a sentence of
// five seconds costs almost as much as one of thirty. A window fitted to the recording, with a
// margin, costs a fraction, but the model was trained on whole windows only: over
// bench_accuracy's sentences (3-12 s, several voices and speeds) it got more words wrong with a
// fitted window than with the whole one, and repeated a sentence, so the program keeps the whole
// window (WhisperSettings::fit_encoder_window) and the benchmark measures this rule against it.
// Recordings under 3 s keep the whole window even here: with a fitted one the model repeated
// short sentences.

#include <cstddef>

namespace talvix::encoder_window {

// Encoder frames (20 ms each) for `samples` samples at 16 kHz: the recording and 3 s more, in
// steps of 64 frames; 0, meaning the whole window, for recordings under 3 s and for those whose
// fitted window would reach the whole one.
int frames_for(std::size_t samples);

}  // namespace talvix::encoder_window
