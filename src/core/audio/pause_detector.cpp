/*
 * Finds pauses by counting samples. Each block goes to the voice model or, without one, to the
 * noise-floor test; speech moves speech_end_ forward and rearms the report, and a long enough
 * distance from there to position_ yields one cut.
 */
#include "core/audio/pause_detector.h"

#include <algorithm>
#include <cmath>

namespace talvix {

double block_level_db(std::span<const float> block, double lowest_db) {
  double energy = 0.0;
  for (const float sample : block) energy += static_cast<double>(sample) * sample;
  // The small term keeps the logarithm finite for pure silence. An empty block would divide by
  // zero; feed() returns before that.
  return std::max(10.0 * std::log10(energy / static_cast<double>(block.size()) + 1e-12), lowest_db);
}

PauseDetector::PauseDetector(PauseSettings settings, int sample_rate, std::unique_ptr<VoiceActivity> voice)
    : settings_(settings), sample_rate_(sample_rate), voice_(std::move(voice)) {}

std::size_t PauseDetector::samples_of(std::chrono::milliseconds duration) const {
  return static_cast<std::size_t>(duration.count()) * static_cast<std::size_t>(sample_rate_) / 1000;
}

bool PauseDetector::louder_than_floor(std::span<const float> block) {
  const double level_db = block_level_db(block, settings_.lowest_floor_db);
  const double floor = floor_db_.value_or(level_db);
  const double block_seconds = static_cast<double>(block.size()) / sample_rate_;
  // At 3 dB per second, a 16 ms block lifts the floor by at most 0.048 dB.
  floor_db_ = std::min(level_db, floor + settings_.floor_rise_db_per_second * block_seconds);
  return level_db > floor + settings_.speech_above_floor_db;
}

void PauseDetector::speech_until(std::size_t end) {
  speech_end_ = end;
  pause_reported_ = false;
}

PauseDetector::Step PauseDetector::feed(std::span<const float> block) {
  if (block.empty()) return {};
  Step step;
  if (voice_) {
    for (const float probability : voice_->feed(block)) {
      judged_ += voice_->window();
      if (probability < settings_.speech_probability) continue;
      speech_until(judged_);
      step.speech = true;
    }
  } else {
    // A single quiet block resets the run.
    loud_run_ = louder_than_floor(block) ? loud_run_ + block.size() : 0;
    if (loud_run_ >= samples_of(settings_.shortest_speech)) {
      speech_until(position_ + block.size());
      step.speech = true;
    }
  }
  position_ += block.size();
  const auto pause = voice_ ? settings_.model_pause : settings_.pause;
  // By energy at 16 kHz, speech ending at sample 16000 is reported at 17280 (80 ms) with a cut at
  // 19200 (200 ms margin).
  if (!step.speech && speech_end_ && !pause_reported_ && position_ - *speech_end_ >= samples_of(pause)) {
    pause_reported_ = true;
    step.pause_cut = *speech_end_ + samples_of(settings_.margin);
  }
  return step;
}

}  // namespace talvix
