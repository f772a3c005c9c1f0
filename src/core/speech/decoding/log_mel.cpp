/*
 * Turns audio samples into normalised log-mel features and cuts fixed-size windows from them.
 * log_mel takes overlapping frames of the padded audio, weights them with a Hann window, passes
 * them through one Fft object, sums the power spectrum under the filters from mel_filters and
 * takes logarithms. A second pass then scales all values against the loudest one, so no value is
 * final until every frame has been computed. LogMel::window works on that finished result.
 */
#include "core/speech/decoding/log_mel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>

#include <fftw3.h>

#include "core/audio/fftw_planner.h"

namespace talvix::whisper {
namespace {

// One real-input FFT of N_FFT points, planned once per recording.
class Fft {
 public:
  Fft() : in_(fftwf_alloc_real(N_FFT)), out_(fftwf_alloc_complex(FFT_BINS)) {
    // FFTW's planner is not thread-safe, so making and destroying plans share one mutex. Executing
    // a plan needs no lock, and power() takes none.
    std::lock_guard lock(fftw_planner_mutex());
    plan_ = fftwf_plan_dft_r2c_1d(N_FFT, in_, out_, FFTW_ESTIMATE);
  }
  ~Fft() {
    std::lock_guard lock(fftw_planner_mutex());
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
  }
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;

  float* input() { return in_; }
  // |X(k)|² of the input, bin by bin.
  void power(std::span<float> result) {
    fftwf_execute(plan_);
    for (int k = 0; k < FFT_BINS; ++k) result[k] = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
  }

 private:
  float* in_;
  fftwf_complex* out_;
  fftwf_plan plan_;
};

// numpy's "reflect" padding: the edge sample is not repeated, and a signal shorter than the
// padding is reflected back and forth.
std::ptrdiff_t reflected(std::ptrdiff_t i, std::ptrdiff_t length) {
  // With one sample the mirror below would swap i and -i forever. Otherwise, for length 5, both -2
  // and 6 land on sample 2.
  if (length == 1) return 0;
  while (i < 0 || i >= length) i = i < 0 ? -i : 2 * (length - 1) - i;
  return i;
}

}  // namespace

std::vector<float> mel_filters(int n_mels) {
  const double log_step = std::log(6.4) / 27.0;
  // Linear up to 1000 Hz, which is 15 mels, then logarithmic with 27 mels for each factor of 6.4:
  // 6400 Hz is 42 mels. mel_to_hz is the exact inverse and must change with it.
  const auto hz_to_mel = [&](double f) { return f < 1000.0 ? f / (200.0 / 3.0) : 15.0 + std::log(f / 1000.0) / log_step; };
  const auto mel_to_hz = [&](double m) { return m < 15.0 ? m * (200.0 / 3.0) : 1000.0 * std::exp((m - 15.0) * log_step); };

  // Filter m rises from point m to m + 1 and falls to m + 2, so n_mels triangles need two points
  // more than there are filters.
  std::vector<double> points(static_cast<size_t>(n_mels) + 2);
  const double top = hz_to_mel(SAMPLE_RATE / 2.0);
  for (size_t i = 0; i < points.size(); ++i) points[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(n_mels + 1));

  std::vector<float> filters(static_cast<size_t>(n_mels) * FFT_BINS);
  for (int m = 0; m < n_mels; ++m) {
    const double lower = points[m], centre = points[m + 1], upper = points[m + 2];
    // A triangle of this height has an area of 1 over its width in hertz, so wide filters at high
    // frequencies do not outweigh narrow ones.
    const double normalisation = 2.0 / (upper - lower);
    for (int k = 0; k < FFT_BINS; ++k) {
      const double f = static_cast<double>(SAMPLE_RATE) / N_FFT * k;
      const double weight = std::max(0.0, std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre)));
      filters[static_cast<size_t>(m) * FFT_BINS + k] = static_cast<float>(weight * normalisation);
    }
  }
  return filters;
}

std::vector<float> LogMel::window(int start, int count) const {
  std::vector<float> result(static_cast<size_t>(n_mels) * WINDOW_FRAMES, 0.0F);
  // With 3500 frames, start 3000 and count 3000, 500 frames are copied and the remaining 2500
  // columns stay zero.
  const int taken = std::clamp(std::min(count, frames - start), 0, WINDOW_FRAMES);
  for (int m = 0; m < n_mels; ++m) {
    const auto row = values.begin() + static_cast<std::ptrdiff_t>(m) * frames + start;
    std::copy(row, row + taken, result.begin() + static_cast<std::ptrdiff_t>(m) * WINDOW_FRAMES);
  }
  return result;
}

LogMel log_mel(std::span<const float> audio, int n_mels) {
  // The audio is followed by one hop of silence; the STFT's last frame is dropped.
  const auto padded_length = static_cast<std::ptrdiff_t>(audio.size()) + HOP_LENGTH;
  const auto sample = [&](std::ptrdiff_t i) {
    const std::ptrdiff_t j = reflected(i, padded_length);
    return j < static_cast<std::ptrdiff_t>(audio.size()) ? audio[static_cast<size_t>(j)] : 0.0F;
  };

  // 16000 samples give 16160 / 160 = 101 frames, and empty audio still gives one.
  LogMel mel{n_mels, static_cast<int>(padded_length / HOP_LENGTH), {}};
  mel.values.resize(static_cast<size_t>(n_mels) * static_cast<size_t>(mel.frames));

  std::vector<float> hann(N_FFT);
  for (int n = 0; n < N_FFT; ++n) hann[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / N_FFT));
  const std::vector<float> filters = mel_filters(n_mels);
  // Each filter is a triangle over a few of the 201 bins: its sum runs over those alone, which
  // leaves out only terms that are exactly zero and keeps the order of the others.
  std::vector<std::pair<int, int>> spans(static_cast<size_t>(n_mels));
  for (int m = 0; m < n_mels; ++m) {
    const float* filter = filters.data() + static_cast<size_t>(m) * FFT_BINS;
    // A filter with no weight in any bin ends with first equal to end, so its energy stays 0.
    int first = 0, end = FFT_BINS;
    while (first < end && filter[first] == 0.0F) ++first;
    while (end > first && filter[end - 1] == 0.0F) --end;
    spans[m] = {first, end};
  }

  Fft fft;
  std::vector<float> power(FFT_BINS);
  float loudest = -std::numeric_limits<float>::infinity();
  for (int t = 0; t < mel.frames; ++t) {
    // Frame t is centred on sample 160t: frame 0 starts at -200, and its left half is read through
    // reflected().
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(t) * HOP_LENGTH - N_FFT / 2;
    for (int n = 0; n < N_FFT; ++n) fft.input()[n] = sample(first + n) * hann[n];
    fft.power(power);
    for (int m = 0; m < n_mels; ++m) {
      float energy = 0.0F;
      for (int k = spans[m].first; k < spans[m].second; ++k) energy += filters[static_cast<size_t>(m) * FFT_BINS + k] * power[k];
      // The lower bound keeps log10 away from zero, so pure silence gives -10.
      const float value = std::log10(std::max(energy, 1e-10F));
      mel.values[static_cast<size_t>(m) * mel.frames + t] = value;
      loudest = std::max(loudest, value);
    }
  }
  // If the loudest value is 0, the floor is -8 and the results run from -1 to 1. The span is never
  // wider than 2, but its position moves with the recording's level.
  for (float& value : mel.values) value = (std::max(value, loudest - 8.0F) + 4.0F) / 4.0F;
  return mel;
}

}  // namespace talvix::whisper
