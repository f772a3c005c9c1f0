#include "core/pause_detector.h"

#include <algorithm>
#include <cmath>

namespace talvix {

PauseDetector::PauseDetector(PauseSettings settings, int sample_rate)
    : settings_(settings), sample_rate_(sample_rate) {}

std::size_t PauseDetector::samples_of(std::chrono::milliseconds duration) const {
  return static_cast<std::size_t>(duration.count()) * static_cast<std::size_t>(sample_rate_) / 1000;
}

PauseDetector::Step PauseDetector::feed(std::span<const float> block) {
  if (block.empty()) return {};
  double energy = 0.0;
  for (const float sample : block) energy += static_cast<double>(sample) * sample;
  const double level_db = std::max(10.0 * std::log10(energy / static_cast<double>(block.size()) + 1e-12),
                                   settings_.lowest_floor_db);

  const double floor = floor_db_.value_or(level_db);
  const bool loud = level_db > floor + settings_.speech_above_floor_db;
  const double block_seconds = static_cast<double>(block.size()) / sample_rate_;
  floor_db_ = std::min(level_db, floor + settings_.floor_rise_db_per_second * block_seconds);
  position_ += block.size();
  loud_run_ = loud ? loud_run_ + block.size() : 0;

  Step step;
  step.speech = loud_run_ >= samples_of(settings_.shortest_speech);

  if (step.speech) {
    speech_end_ = position_;
    pause_reported_ = false;
  } else if (speech_end_ && !pause_reported_ && position_ - *speech_end_ >= samples_of(settings_.pause)) {
    pause_reported_ = true;
    step.pause_cut = *speech_end_ + samples_of(settings_.margin);
  }
  return step;
}

}  // namespace talvix
