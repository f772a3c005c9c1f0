#pragma once
// The live analyser's view of one audio block: a Hann window, a real FFT of CHUNK_SIZE points
// and the mean magnitude of N_BARS logarithmically spaced bands from F_MIN to F_MAX.

#include <array>
#include <memory>
#include <utility>

#include "core/audio/recorder.h"
#include "core/audio/spectrum_frame.h"

namespace talvix {

// Bins lo <= k < hi of each band, bin k standing for k * SAMPLE_RATE / CHUNK_SIZE Hz; lowest
// band first.
using BandTable = std::array<std::pair<int, int>, recorder::N_BARS>;
BandTable spectrum_band_table();

// Owns the window, the band table, the FFT plan and its buffers, all made once. One thread at
// a time may call `analyse`.
class SpectrumAnalyser {
 public:
  SpectrumAnalyser();
  ~SpectrumAnalyser();
  SpectrumAnalyser(const SpectrumAnalyser&) = delete;
  SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

  // `block` holds CHUNK_SIZE samples. The magnitudes are unscaled: a full-scale sine at a bin
  // centre gives about CHUNK_SIZE / 4 in its band, silence gives 0.
  SpectrumFrame analyse(const float* block);

 private:
  struct Fft;
  std::array<float, recorder::CHUNK_SIZE> window_;
  BandTable bands_;
  std::unique_ptr<Fft> fft_;
};

}  // namespace talvix
