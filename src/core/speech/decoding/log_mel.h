#pragma once
// Whisper's input: log-mel features of 16 kHz audio, computed as faster-whisper computes them
// (the numbers the reference engine feeds its encoder), and the 30 s windows the encoder takes.

#include <span>
#include <vector>

namespace talvix::whisper {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int N_FFT = 400;
inline constexpr int FFT_BINS = N_FFT / 2 + 1;
inline constexpr int HOP_LENGTH = 160;  // samples per frame: 10 ms
inline constexpr int WINDOW_FRAMES = 3000;  // 30 s

// The Slaney-scale mel filter bank with area normalisation (librosa's defaults, as Whisper
// was trained): n_mels rows of FFT_BINS weights.
std::vector<float> mel_filters(int n_mels);

struct LogMel {
  int n_mels = 0;
  int frames = 0;
  std::vector<float> values;  // n_mels rows of `frames` values

  // Frames [start, start + count) as the encoder takes them: n_mels rows of WINDOW_FRAMES, the
  // frames past `count` zero (faster-whisper pads the features, not the audio).
  std::vector<float> window(int start, int count) const;
};

// One frame per 10 ms of audio and one more, from a 400-point FFT (periodic Hann window,
// centred frames with reflected edges) of the audio followed by 10 ms of silence; log10 of
// the mel energies, floored 8 below the recording's loudest, scaled by (x + 4) / 4.
LogMel log_mel(std::span<const float> audio, int n_mels);

}  // namespace talvix::whisper
