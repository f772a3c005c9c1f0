#pragma once
// whisper.cpp's encoder works on a 30 s window however short the recording, so a sentence of
// five seconds costs almost as much as one of thirty. A window fitted to the recording, with a
// margin, costs a fraction; over bench_accuracy's sentences (3-12 s, several voices and speeds)
// the words were as good as with the whole window. Shorter recordings keep the whole window:
// with a fitted one the model repeated a short sentence.

#include <cstddef>

namespace talvix::encoder_window {

// Encoder frames (20 ms each) for `samples` samples at 16 kHz: the recording and 3 s more, in
// steps of 64 frames; 0, meaning the whole window, for recordings under 3 s and for those whose
// fitted window would reach the whole one.
int frames_for(std::size_t samples);

}  // namespace talvix::encoder_window
