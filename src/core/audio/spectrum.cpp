/*
 * Turns one block of samples into band magnitudes. The constructor prepares a window, a band table
 * and an FFT plan; `analyse` then windows the block into the plan's input buffer, runs the plan
 * and averages the bin magnitudes of each band. Those buffers are overwritten by each call, so
 * calls on one analyser must not overlap.
 */
#include "core/audio/spectrum.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include <fftw3.h>

#include "core/audio/fftw_planner.h"

namespace talvix {
namespace {

// A real input of 1024 points has 513 distinct bins, 0 to 512; the rest would mirror them.
constexpr int N_BINS = recorder::CHUNK_SIZE / 2 + 1;
constexpr double BIN_HZ = static_cast<double>(recorder::SAMPLE_RATE) / recorder::CHUNK_SIZE;

}  // namespace

struct SpectrumAnalyser::Fft {
  Fft()
      : in(fftwf_alloc_real(recorder::CHUNK_SIZE)), out(fftwf_alloc_complex(N_BINS)) {
    // FFTW lets threads run plans at the same time but not create or destroy them, hence the
    // shared lock here and in the destructor.
    std::lock_guard lock(fftw_planner_mutex());
    plan = fftwf_plan_dft_r2c_1d(recorder::CHUNK_SIZE, in, out, FFTW_ESTIMATE);
  }
  ~Fft() {
    std::lock_guard lock(fftw_planner_mutex());
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;

  float* in;
  fftwf_complex* out;
  fftwf_plan plan;
};

BandTable spectrum_band_table() {
  std::array<int, recorder::N_BARS + 1> edge_bins{};
  for (int j = 0; j <= recorder::N_BARS; ++j) {
    // Edges grow by a constant factor: edge 0 is 80 Hz, 5.12 bins of 15.625 Hz, so bin 5; edge 30
    // is 8000 Hz, bin 512. The clamp keeps out bin 0, the constant offset.
    const double edge_hz =
        recorder::F_MIN * std::pow(recorder::F_MAX / recorder::F_MIN, static_cast<double>(j) / recorder::N_BARS);
    // Ties round to even, as the reference table was made.
    edge_bins[j] = std::clamp(static_cast<int>(std::nearbyint(edge_hz / BIN_HZ)), 1, N_BINS - 1);
  }
  BandTable bands;
  for (int i = 0; i < recorder::N_BARS; ++i) {
    // Two edges rounded to the same bin would give an empty band and a division by zero in
    // `analyse`, so a band spans at least one bin.
    bands[i] = {edge_bins[i], std::max(edge_bins[i] + 1, edge_bins[i + 1])};
  }
  return bands;
}

SpectrumAnalyser::SpectrumAnalyser() : bands_(spectrum_band_table()), fft_(std::make_unique<Fft>()) {
  // Symmetric Hann window: both ends are zero.
  for (int n = 0; n < recorder::CHUNK_SIZE; ++n) {
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (recorder::CHUNK_SIZE - 1)));
  }
}

SpectrumAnalyser::~SpectrumAnalyser() = default;

SpectrumFrame SpectrumAnalyser::analyse(const float* block) {
  for (int n = 0; n < recorder::CHUNK_SIZE; ++n) fft_->in[n] = block[n] * window_[n];
  fftwf_execute(fft_->plan);
  SpectrumFrame frame{};
  for (int i = 0; i < recorder::N_BARS; ++i) {
    const auto [lo, hi] = bands_[i];
    float sum = 0.0F;
    for (int k = lo; k < hi; ++k) sum += std::sqrt(fft_->out[k][0] * fft_->out[k][0] + fft_->out[k][1] * fft_->out[k][1]);
    frame[i] = sum / static_cast<float>(hi - lo);
  }
  return frame;
}

}  // namespace talvix
