/*
 * Checks the log-mel spectrogram on synthetic audio whose result can be predicted: silence for the
 * frame count, pure tones for the row and the dynamic range, and a short clip for cutting out a
 * padded window. The expected row of a tone is derived from the filter bank itself through row_of,
 * so no row numbers are written down.
 */
#include "core/speech/decoding/log_mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvix::whisper {
namespace {

std::vector<float> tone(double hz, int samples) {
  std::vector<float> audio(static_cast<size_t>(samples));
  for (int n = 0; n < samples; ++n) audio[n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * n / SAMPLE_RATE));
  return audio;
}

// Values are stored mel row by mel row, so neighbours in time are adjacent in memory.
float at(const LogMel& mel, int m, int t) { return mel.values[static_cast<size_t>(m) * mel.frames + t]; }

// The mel row whose filter weighs this frequency most.
int row_of(double hz, int n_mels) {
  const std::vector<float> filters = mel_filters(n_mels);
  // The transform's bins lie SAMPLE_RATE / N_FFT apart. With 400 points at 16 kHz that is 40 Hz,
  // which puts 440, 1000 and 3000 Hz exactly on bins 11, 25 and 75.
  const int bin = static_cast<int>(std::lround(hz * N_FFT / SAMPLE_RATE));
  int best = 0;
  for (int m = 1; m < n_mels; ++m) {
    if (filters[static_cast<size_t>(m) * FFT_BINS + bin] > filters[static_cast<size_t>(best) * FFT_BINS + bin]) best = m;
  }
  return best;
}

TEST(LogMel, HasOneFramePerHopAndOneMore) {
  struct Case {
    int samples;
    int frames;
  };
  // The count is samples / 160 rounded down, plus one: 159 samples still give one frame, 160 give
  // two, and empty audio gives one.
  for (const auto& c : {Case{0, 1}, Case{159, 1}, Case{160, 2}, Case{16000, 101}, Case{480000, 3001}}) {
    const LogMel mel = log_mel(std::vector<float>(static_cast<size_t>(c.samples), 0.0F), 80);
    EXPECT_EQ(mel.frames, c.frames) << c.samples << " samples";
    EXPECT_EQ(mel.values.size(), static_cast<size_t>(80) * c.frames);
  }
}

TEST(LogMel, PutsAToneInItsMelRowAndFloorsTheRestEightDecadesDown) {
  for (const int n_mels : {80, 128}) {
    for (const double hz : {440.0, 1000.0, 3000.0}) {
      const LogMel mel = log_mel(tone(hz, SAMPLE_RATE), n_mels);
      // The middle frame lies well inside the tone, away from the edges of the clip.
      const int middle = mel.frames / 2;
      int loudest = 0;
      for (int m = 1; m < n_mels; ++m) {
        if (at(mel, m, middle) > at(mel, loudest, middle)) loudest = m;
      }
      EXPECT_EQ(loudest, row_of(hz, n_mels)) << hz << " Hz, " << n_mels << " mels";
      const auto [low, high] = std::minmax_element(mel.values.begin(), mel.values.end());
      EXPECT_NEAR(*high - *low, 2.0F, 1e-4F) << "log10 floored 8 below the peak, then divided by 4";
    }
  }
}

TEST(LogMel, WindowTakesTheFramesAskedForAndPadsWithZeros) {
  const LogMel mel = log_mel(tone(1000.0, SAMPLE_RATE), 80);  // 101 frames
  const std::vector<float> window = mel.window(40, 100);  // only 61 are left
  ASSERT_EQ(window.size(), static_cast<size_t>(80) * WINDOW_FRAMES);
  // The first, a middle and the last row together show that the rows of the window are
  // WINDOW_FRAMES apart, not mel.frames. Frames 40 to 100 fill columns 0 to 60, so padding begins
  // at 61.
  for (const int m : {0, 25, 79}) {
    const float* row = window.data() + static_cast<size_t>(m) * WINDOW_FRAMES;
    EXPECT_EQ(row[0], at(mel, m, 40));
    EXPECT_EQ(row[60], at(mel, m, 100));
    EXPECT_TRUE(std::all_of(row + 61, row + WINDOW_FRAMES, [](float v) { return v == 0.0F; })) << "row " << m;
  }
}

}  // namespace
}  // namespace talvix::whisper
